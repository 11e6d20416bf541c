#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The system's fonts as the font listing reads them: the folders the system
// keeps its fonts in, and a reader that loads the faces of a font file and
// copies out the raw tables the listing decodes itself. The fontconfig and
// FreeType back end implements it; unit tests may replace it.
namespace lumenbrook::platform {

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

// A collection's faces from this index on cannot be loaded: FreeType reads
// the bits of a face index above the lowest 16 as a named instance.
inline constexpr std::uint32_t MAX_FACE_COUNT = 0x10000;

// An open font file, read on demand.
class FontFile {
public:
    static constexpr std::size_t HEAD_SIZE = 12;  // the size of a collection header

    virtual ~FontFile() = default;
    virtual std::uint64_t size() const = 0;
    // The file's first HEAD_SIZE bytes, fewer when it is shorter.
    virtual std::span<const std::uint8_t> head() const = 0;
    // Reads `count` bytes at `offset` whole; false at an error or past the end.
    virtual bool read(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) = 0;
};

// Reads font files for one listing; not for use on two threads.
class FontFaceReader {
public:
    virtual ~FontFaceReader() = default;
    // Opens the regular file at `path`; nothing when it cannot be opened.
    virtual std::unique_ptr<FontFile> open(const std::string& path) = 0;
    // Loads face `index` of `file` and fills `tables`. False when that face
    // cannot be loaded as an sfnt font (a malformed or foreign file, or an
    // index the file does not hold).
    virtual bool read_face(FontFile& file, std::uint32_t index, SfntFaceTables& tables) = 0;
};

class FontDatabase {
public:
    virtual ~FontDatabase() = default;
    // The configured font folders in configuration order, reduced to the ones
    // that lie inside no other listed folder (walking a folder reaches its
    // subfolders anyway). Read afresh on every call, so a change shows at
    // once; empty when the configuration cannot be loaded.
    virtual std::vector<std::string> font_folders() = 0;
    // A reader for one listing.
    virtual std::unique_ptr<FontFaceReader> face_reader() = 0;
};

}  // namespace lumenbrook::platform
