#pragma once

#include "platform/font_database.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The system font listing: a font database that walks font folders and reads
// each face's names and style from its OpenType tables, and the answer of
// list_system_fonts built from it.
namespace lumenbrook::host {

// One installed font face as list_system_fonts answers it.
struct SystemFontInfo {
    std::string family;
    std::string style;  // "Regular", "Italic" or "Oblique"
    std::optional<std::string> postscript_name;
    std::optional<std::string> path;  // UTF-8 text
};

enum class FontStyle { Normal, Italic, Oblique };

// One face as the database records it.
struct FontFace {
    std::optional<std::string> family;  // the first of the face's family names
    FontStyle style = FontStyle::Normal;
    std::string postscript_name;
    std::optional<std::string> path;  // the file's path as the walk built it (bytes)
};

// Names and style of a face from its raw tables; nothing for a face that the
// database leaves out (no family name, or no PostScript name or a first
// PostScript name record that does not decode).
std::optional<FontFace> describe_face(const platform::SfntFaceTables& tables);

// How many faces a font file of `file_size` bytes that begins with `head`
// holds: the font count of a collection header, otherwise one. Counts beyond
// what the file or the face reader can address are cut off, since such faces
// could not be loaded anyway.
std::uint32_t font_file_face_count(std::span<const std::uint8_t> head, std::uint64_t file_size);

// True when a file name's extension is one of the font types the walk reads.
bool is_font_file_name(std::string_view name);

// A font database for one listing, reading faces with `reader`; faces stay
// in load order.
class SystemFontDatabase {
public:
    explicit SystemFontDatabase(platform::FontFaceReader& reader) : m_reader(reader) {}

    // Loads the fonts of `folder` and of its subfolders, entries in the order
    // the system lists them, descending into a subfolder when met. Folders
    // and files that cannot be read are skipped without a message.
    void load_fonts_dir(const std::string& folder);
    // Loads every readable face of the font file at `path`, in index order.
    void load_font_file(const std::string& path);

    const std::vector<FontFace>& faces() const { return m_faces; }
    std::vector<FontFace> take_faces() { return std::move(m_faces); }

private:
    struct FolderId {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const FolderId&) const = default;
    };
    void walk(const std::string& folder, std::vector<FolderId>& open_folders);

    platform::FontFaceReader& m_reader;
    platform::SfntFaceTables m_tables;
    std::vector<FontFace> m_faces;
};

// The listing's records, one per face in database order.
std::vector<SystemFontInfo> system_font_infos(std::vector<FontFace> faces);

// The JSON array of the records, members in the record's order.
std::string system_fonts_json(const std::vector<SystemFontInfo>& fonts);

// The whole listing over `folders` (in that order), read with `reader`, as
// list_system_fonts answers it.
std::string list_fonts_in_folders_json(platform::FontFaceReader& reader, const std::vector<std::string>& folders);

// The font database of list_system_fonts, managed by the application. Without
// one the command fails with "the font database is not set up": it never
// picks the system's fonts by itself.
struct ManagedFontDatabase {
    std::shared_ptr<platform::FontDatabase> database;
};

}  // namespace lumenbrook::host
