#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Reading font faces with FreeType. The font listing decides which tables it
// needs and how to read them; this adapter only maps font files, lets
// FreeType load each face (which is what makes a face readable at all) and
// copies out the raw bytes of the tables asked for.
namespace lumenbrook::platform {

// A font file mapped read-only into memory for as long as the object lives.
class MappedFontFile {
public:
    // Maps the regular file at `path`; nothing when it cannot be opened or
    // mapped. An empty file maps to no bytes.
    static std::unique_ptr<MappedFontFile> open(const char* path);
    ~MappedFontFile();
    MappedFontFile(const MappedFontFile&) = delete;
    MappedFontFile& operator=(const MappedFontFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    MappedFontFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    const std::uint8_t* m_data;
    std::size_t m_size;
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

    // Loads face `index` of the font file held in `file` and fills `tables`.
    // False when FreeType cannot load that face as an sfnt font (a malformed
    // or foreign file, or an index the file does not hold).
    bool read_face(std::span<const std::uint8_t> file, std::uint32_t index, SfntFaceTables& tables);

private:
    struct Library;
    std::unique_ptr<Library> m_library;
    std::vector<std::uint8_t> m_name;
    std::vector<std::uint8_t> m_os2;
    std::vector<std::uint8_t> m_post;
};

}  // namespace lumenbrook::platform
