#include "font_faces.hpp"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace lumenbrook::platform {

std::unique_ptr<MappedFontFile> MappedFontFile::open(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto size = static_cast<std::size_t>(info.st_size);
    void* data = nullptr;
    if (size > 0) {
        data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
    }
    ::close(fd);  // the mapping outlives the descriptor
    return std::unique_ptr<MappedFontFile>(new MappedFontFile(static_cast<const std::uint8_t*>(data), size));
}

MappedFontFile::~MappedFontFile() {
    if (m_size > 0) munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

struct FontFaceReader::Library {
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

FontFaceReader::FontFaceReader() : m_library(std::make_unique<Library>()) {
    if (FT_Init_FreeType(&m_library->handle) != 0) m_library->handle = nullptr;
}

FontFaceReader::~FontFaceReader() = default;

bool FontFaceReader::read_face(std::span<const std::uint8_t> file, std::uint32_t index, SfntFaceTables& tables) {
    tables = {};
    if (!m_library->handle || file.empty() || index >= MAX_FACE_COUNT) return false;
    FT_Open_Args args{};
    args.flags = FT_OPEN_MEMORY;
    args.memory_base = file.data();
    args.memory_size = static_cast<FT_Long>(file.size());
    FT_Face raw = nullptr;
    if (FT_Open_Face(m_library->handle, &args, static_cast<FT_Long>(index), &raw) != 0) return false;
    FaceHandle face(raw);
    if (!FT_IS_SFNT(face.get())) return false;
    tables.name = load_table(face.get(), TTAG_name, 0, m_name);
    tables.os2 = load_table(face.get(), TTAG_OS2, OS2_PREFIX_SIZE, m_os2);
    tables.post = load_table(face.get(), TTAG_post, POST_PREFIX_SIZE, m_post);
    return true;
}

}  // namespace lumenbrook::platform
