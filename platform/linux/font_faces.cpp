#include "platform/linux/font_faces.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumenbrook::platform::linux {

namespace {

// Reads `count` bytes at `offset` whole; false at an error or the file's end.
bool read_at(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t offset) {
    while (count > 0) {
        ssize_t got = pread(fd, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

std::unique_ptr<DiskFontFile> DiskFontFile::open(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    std::unique_ptr<DiskFontFile> file(new DiskFontFile(std::move(fd), static_cast<std::uint64_t>(info.st_size)));
    // The headers and table directory that FreeType reads first are here.
    if (file->fill_window(0)) {
        file->m_head_size = std::min(file->m_window_size, HEAD_SIZE);
        std::memcpy(file->m_head, file->m_window.get(), file->m_head_size);
    }
    return file;
}

bool DiskFontFile::fill_window(std::uint64_t offset) {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW_SIZE, m_size - std::min(offset, m_size)));
    m_window_offset = offset;
    m_window_size = read_at(m_fd.get(), m_window.get(), count, offset) ? count : 0;
    return m_window_size == count;
}

bool DiskFontFile::read(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
    if (offset > m_size || count > m_size - offset) return false;
    if (count >= WINDOW_SIZE) return read_at(m_fd.get(), buffer, count, offset);
    bool inside = offset >= m_window_offset && offset + count <= m_window_offset + m_window_size;
    if (!inside && !fill_window(offset)) return false;
    std::memcpy(buffer, m_window.get() + (offset - m_window_offset), count);
    return true;
}

struct FreeTypeFaceReader::Library {
    FT_Library handle = nullptr;
    ~Library() {
        if (handle) FT_Done_FreeType(handle);
    }
};

namespace {

struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceCloser>;

// FreeType's read callback over a FontFile. A count of 0 asks
// only whether the offset can be reached (0 for yes).
unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    if (count == 0) return offset <= stream->size ? 0 : 1;
    if (offset >= stream->size) return 0;
    count = std::min<unsigned long>(count, stream->size - offset);
    return static_cast<FontFile*>(stream->descriptor.pointer)->read(offset, buffer, count) ? count : 0;
}

// Copies up to `limit` bytes from the start of table `tag` into `buffer`
// (the whole table when `limit` is 0) and answers the bytes read.
std::span<const std::uint8_t> load_table(FT_Face face, FT_ULong tag, std::size_t limit, std::vector<std::uint8_t>& buffer) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
    if (limit != 0) length = std::min<FT_ULong>(length, limit);
    buffer.resize(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, buffer.data(), &length) != 0) return {};
    return {buffer.data(), static_cast<std::size_t>(length)};
}

}  // namespace

FreeTypeFaceReader::FreeTypeFaceReader() : m_library(std::make_unique<Library>()) {
    if (FT_Init_FreeType(&m_library->handle) != 0) m_library->handle = nullptr;
}

FreeTypeFaceReader::~FreeTypeFaceReader() = default;

std::unique_ptr<FontFile> FreeTypeFaceReader::open(const std::string& path) { return DiskFontFile::open(path.c_str()); }

bool FreeTypeFaceReader::read_face(FontFile& file, std::uint32_t index, SfntFaceTables& tables) {
    tables = {};
    if (!m_library->handle || file.size() == 0 || index >= MAX_FACE_COUNT) return false;
    // FreeType keeps the stream for the life of the face; the face is gone
    // before this returns, and the file stays with its owner.
    FT_StreamRec stream{};
    stream.descriptor.pointer = &file;
    stream.size = static_cast<unsigned long>(file.size());
    stream.read = read_stream;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &stream;
    FT_Face raw = nullptr;
    if (FT_Open_Face(m_library->handle, &args, static_cast<FT_Long>(index), &raw) != 0) return false;
    FaceHandle face(raw);
    if (!FT_IS_SFNT(face.get())) return false;
    tables.name = load_table(face.get(), TTAG_name, 0, m_name);
    tables.os2 = load_table(face.get(), TTAG_OS2, OS2_PREFIX_SIZE, m_os2);
    tables.post = load_table(face.get(), TTAG_post, POST_PREFIX_SIZE, m_post);
    return true;
}

}  // namespace lumenbrook::platform::linux
