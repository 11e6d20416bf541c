#pragma once

#include "base/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Reading font faces with FreeType. The font listing decides which tables it
// needs and how to read them; this adapter only opens font files, lets
// FreeType load each face (which is what makes a face readable at all) and
// copies out the raw bytes of the tables asked for.
namespace lumenbrook::platform {

// An open font file. FreeType reads from it on demand, so only the parts
// that loading a face needs are read (mapping each file instead costs more in
// unmapping than the reading itself). Small reads are served from a window
// of the file, since FreeType reads most fields a few bytes at a time.
class FontFile {
public:
    static constexpr std::size_t HEAD_SIZE = 12;  // the size of a collection header

    // Opens the regular file at `path`; nothing when it cannot be opened.
    static std::unique_ptr<FontFile> open(const char* path);

    std::uint64_t size() const { return m_size; }
    // The file's first HEAD_SIZE bytes, fewer when it is shorter.
    std::span<const std::uint8_t> head() const { return {m_head, m_head_size}; }
    // Reads `count` bytes at `offset` whole; false at an error or past the end.
    bool read(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);

private:
    static constexpr std::size_t WINDOW_SIZE = 16 * 1024;

    FontFile(UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
    bool fill_window(std::uint64_t offset);

    UniqueFd m_fd;
    std::uint64_t m_size;
    std::uint8_t m_head[HEAD_SIZE] = {};
    std::size_t m_head_size = 0;
    std::unique_ptr<std::uint8_t[]> m_window = std::make_unique<std::uint8_t[]>(WINDOW_SIZE);
    std::uint64_t m_window_offset = 0;
    std::size_t m_window_size = 0;
};

// The raw tables of one face that the listing reads. A span is empty when the
// face has no such table or it cannot be read. The bytes stay valid until the
// reader loads the next face.
struct SfntFaceTables {
    std::span<const std::uint8_t> name;  // the whole name table
    std::span<const std::uint8_t> os2;   // the first OS2_PREFIX_SIZE bytes of OS/2, fewer when shorter
    std::span<const std::uint8_t> post;  // the first POST_PREFIX_SIZE bytes of post, fewer when shorter
};

inline constexpr std::size_t OS2_PREFIX_SIZE = 64;   // up to and including fsSelection
inline constexpr std::size_t POST_PREFIX_SIZE = 8;   // version and italicAngle

// FreeType reads the bits of a face index above the lowest 16 as a named
// instance, so a collection's faces from this number on cannot be loaded.
inline constexpr std::uint32_t MAX_FACE_COUNT = 0x10000;

// One FreeType library instance for a whole scan; not for use on two threads.
class FontFaceReader {
public:
    FontFaceReader();
    ~FontFaceReader();
    FontFaceReader(const FontFaceReader&) = delete;
    FontFaceReader& operator=(const FontFaceReader&) = delete;

    // Loads face `index` of `file` and fills `tables`. False when FreeType
    // cannot load that face as an sfnt font (a malformed or foreign file, or
    // an index the file does not hold).
    bool read_face(FontFile& file, std::uint32_t index, SfntFaceTables& tables);

private:
    struct Library;
    std::unique_ptr<Library> m_library;
    std::vector<std::uint8_t> m_name;
    std::vector<std::uint8_t> m_os2;
    std::vector<std::uint8_t> m_post;
};

}  // namespace lumenbrook::platform
