/*
 * Lists installed font faces by walking font folders, reading each face's raw OpenType tables
 * through a platform face reader and turning them into JSON records. SystemFontDatabase::walk
 * recurses through the folders and hands each regular file with a font name to load_font_file.
 * load_font_file asks the reader for every face index and keeps the faces that describe_face
 * accepts. describe_face takes the family and PostScript names from the name table and the style
 * from the OS/2 and post tables. system_font_infos and system_fonts_json then build the answer of
 * list_system_fonts, which needs a ManagedFontDatabase in the application state.
 */
#include "host/system_fonts.hpp"

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/wire_json.hpp"
#include "host/commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lumenbrook::host {
namespace {

// Platform and encoding IDs as they appear in name records; records of only these three platforms
// are ever decoded.
constexpr std::uint16_t PLATFORM_UNICODE = 0;
constexpr std::uint16_t PLATFORM_MACINTOSH = 1;
constexpr std::uint16_t PLATFORM_WINDOWS = 3;
constexpr std::uint16_t MAC_ENCODING_ROMAN = 0;
constexpr std::uint16_t MAC_LANGUAGE_ENGLISH = 0;
constexpr std::uint16_t WINDOWS_LANGUAGE_US_ENGLISH = 0x0409;

// Name IDs read here: family, PostScript name and typographic family, the last one tried first.
constexpr std::uint16_t NAME_ID_FAMILY = 1;
constexpr std::uint16_t NAME_ID_POSTSCRIPT = 6;
constexpr std::uint16_t NAME_ID_TYPOGRAPHIC_FAMILY = 16;

// Byte offsets in the OS/2 and post tables: the 16-bit fsSelection flags at 62, the 32-bit italic
// angle at 4.
constexpr std::size_t OS2_VERSION_OFFSET = 0;
constexpr std::size_t OS2_FS_SELECTION_OFFSET = 62;
constexpr std::uint16_t FS_SELECTION_ITALIC = 1u << 0;
constexpr std::uint16_t FS_SELECTION_OBLIQUE = 1u << 9;
constexpr std::size_t POST_ITALIC_ANGLE_OFFSET = 4;

// Failure message of list_system_fonts when no database is managed.
constexpr std::string_view NO_FONT_DATABASE = "the font database is not set up";

// Mac OS Roman code points 0x80 to 0xFF (Apple's current table, with the euro
// sign at 0xDB). Written out because it is 128 fixed values, decoded for
// thousands of name records per scan with no converter state.
constexpr char16_t MAC_ROMAN_HIGH[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// No bounds check here; every caller checks the table size first.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

// Writes one code point as UTF-8, e.g. 0xE9 gives 0xC3 0xA9. Callers pass at most 0x10FFFF, so
// four bytes is the longest form.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Strict UTF-16BE: a record of odd length or with an unpaired surrogate does
// not decode (a general converter would replace them instead of refusing).
std::optional<std::string> decode_utf16be(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = be16(bytes, i);
        // A low surrogate with no high one before it ends decoding.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs a full second unit after it; e.g. D83D DE00 combine to
            // 0x1F600, and i then skips both units.
            if (i + 4 > bytes.size()) return std::nullopt;
            char32_t low = be16(bytes, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, unit);
    }
    return out;
}

std::string decode_mac_roman(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Bytes below 0x80 map to themselves; the rest index the table at byte - 0x80.
    for (std::uint8_t byte : bytes) append_utf8(out, byte < 0x80 ? char32_t(byte) : char32_t(MAC_ROMAN_HIGH[byte - 0x80]));
    return out;
}

struct NameRecord {
    std::uint16_t platform_id;
    std::uint16_t encoding_id;
    std::uint16_t language_id;
    std::uint16_t name_id;
    std::optional<std::span<const std::uint8_t>> bytes;  // nothing when the string lies outside the table

    // decode() reads every record that is not Mac Roman as UTF-16BE, so callers filter with these
    // two tests before decoding.
    bool is_unicode_family() const {
        return platform_id == PLATFORM_UNICODE || (platform_id == PLATFORM_WINDOWS && encoding_id <= 1);
    }
    bool is_mac_roman() const { return platform_id == PLATFORM_MACINTOSH && encoding_id == MAC_ENCODING_ROMAN; }

    std::optional<std::string> decode() const {
        if (!bytes) return std::nullopt;
        if (is_mac_roman()) return decode_mac_roman(*bytes);
        return decode_utf16be(*bytes);
    }
};

// The records of a name table in table order; none when its header or its
// record array does not fit in the table.
std::vector<NameRecord> name_records(std::span<const std::uint8_t> table) {
    std::vector<NameRecord> records;
    // The header is format, count and storage offset, three 16-bit values, and each record takes
    // 12 bytes after it, so a count of 3 needs at least 42 bytes.
    if (table.size() < 6) return records;
    std::size_t count = be16(table, 2);
    std::size_t storage = be16(table, 4);
    if (6 + 12 * count > table.size()) return records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = 6 + 12 * i;
        NameRecord record{be16(table, at), be16(table, at + 2), be16(table, at + 4), be16(table, at + 6), std::nullopt};
        std::size_t length = be16(table, at + 8);
        // String offsets count from the storage offset. A string that runs past the table keeps
        // its record but has no bytes, so decode() refuses it.
        std::size_t start = storage + be16(table, at + 10);
        if (start + length <= table.size()) record.bytes = table.subspan(start, length);
        records.push_back(record);
    }
    return records;
}

// The first family name collected for `name_id`: every decodable record of
// the Unicode platform or of the Windows platform (encodings 0 and 1) in table
// order; when none of them is US English, the first decodable Mac Roman record
// after them; then the first US-English name put first.
std::optional<std::string> first_family_name(const std::vector<NameRecord>& records, std::uint16_t name_id) {
    std::optional<std::string> first;
    for (const NameRecord& record : records) {
        if (record.name_id != name_id || !record.is_unicode_family()) continue;
        std::optional<std::string> text = record.decode();
        if (!text) continue;
        // A Windows US-English record wins at once.
        if (record.platform_id == PLATFORM_WINDOWS && record.language_id == WINDOWS_LANGUAGE_US_ENGLISH) return text;
        if (!first) first = std::move(text);
    }
    for (const NameRecord& record : records) {
        if (record.name_id != name_id || !record.is_mac_roman()) continue;
        std::optional<std::string> text = record.decode();
        if (!text) continue;
        // Only the first decodable Mac Roman record is considered. It is returned when it is
        // English or when no Unicode name was found; otherwise the first Unicode name stands. E.g.
        // a Unicode record in another language plus an English Mac Roman record give the Mac Roman
        // text.
        if (record.language_id == MAC_LANGUAGE_ENGLISH || !first) return text;
        break;
    }
    return first;
}

FontStyle face_style(std::span<const std::uint8_t> os2, std::span<const std::uint8_t> post) {
    if (os2.size() >= OS2_FS_SELECTION_OFFSET + 2) {
        std::uint16_t version = be16(os2, OS2_VERSION_OFFSET);
        std::uint16_t selection = be16(os2, OS2_FS_SELECTION_OFFSET);
        // The italic bit is tested first, so a face with both flags is Italic; the oblique bit
        // counts only from OS/2 version 4.
        if (selection & FS_SELECTION_ITALIC) return FontStyle::Italic;
        if (version >= 4 && (selection & FS_SELECTION_OBLIQUE)) return FontStyle::Oblique;
    }
    // Falls back to the post italic angle when OS/2 is too short or flags neither style: any
    // nonzero angle, of either sign, counts as Italic.
    if (post.size() >= POST_ITALIC_ANGLE_OFFSET + 4 && be32(post, POST_ITALIC_ANGLE_OFFSET) != 0) return FontStyle::Italic;
    return FontStyle::Normal;
}

std::string_view style_text(FontStyle style) {
    switch (style) {
        case FontStyle::Italic: return "Italic";
        case FontStyle::Oblique: return "Oblique";
        // Normal falls out of the switch to "Regular".
        case FontStyle::Normal: break;
    }
    return "Regular";
}

// Lets unique_ptr close the listing with closedir.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::optional<FontFace> describe_face(const platform::SfntFaceTables& tables) {
    std::vector<NameRecord> records = name_records(tables.name);
    FontFace face;
    // The typographic family is preferred and the plain family is the fallback.
    face.family = first_family_name(records, NAME_ID_TYPOGRAPHIC_FAMILY);
    if (!face.family) face.family = first_family_name(records, NAME_ID_FAMILY);
    if (!face.family) return std::nullopt;
    // Only the first PostScript record of a decodable platform is tried; later ones are never
    // looked at.
    auto postscript = std::ranges::find_if(records, [](const NameRecord& record) {
        return record.name_id == NAME_ID_POSTSCRIPT && (record.is_unicode_family() || record.is_mac_roman());
    });
    if (postscript == records.end()) return std::nullopt;
    std::optional<std::string> postscript_name = postscript->decode();
    if (!postscript_name) return std::nullopt;
    face.postscript_name = std::move(*postscript_name);
    face.style = face_style(tables.os2, tables.post);
    return face;
}

std::uint32_t font_file_face_count(std::span<const std::uint8_t> head, std::uint64_t file_size) {
    // Anything not starting with the collection tag "ttcf" counts as one face, as does a head or
    // file shorter than the 12-byte header.
    if (head.size() < 12 || file_size < 12 || std::memcmp(head.data(), "ttcf", 4) != 0) return 1;
    // Each face needs a four-byte offset after the header.
    std::uint64_t addressable = std::min<std::uint64_t>((file_size - 12) / 4, platform::MAX_FACE_COUNT);
    // E.g. a 28-byte file gives (28 - 12) / 4 = 4 addressable faces, so a header count of 10
    // becomes 4; MAX_FACE_COUNT caps it as well.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(be32(head, 8), addressable));
}

bool is_font_file_name(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // Only all-lower or all-upper extensions match, so "a.Ttf" and "font." are refused.
    if (dot == std::string_view::npos || dot == 0) return false;  // ".ttf" is a name without extension
    std::string_view extension = name.substr(dot + 1);
    for (std::string_view known : {"ttf", "ttc", "otf", "otc", "TTF", "TTC", "OTF", "OTC"})
        if (extension == known) return true;
    return false;
}

void SystemFontDatabase::load_fonts_dir(const std::string& folder) {
    std::vector<FolderId> open_folders;
    // Each top-level folder starts with an empty stack of open folders.
    walk(folder, open_folders);
}

void SystemFontDatabase::walk(const std::string& folder, std::vector<FolderId>& open_folders) {
    // The folder is identified by device and inode of the open descriptor, so the ID belongs to
    // the folder actually listed.
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return;
    // A symbolic link back to a folder that is being walked would never end.
    FolderId id{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    // open_folders holds only the current chain of ancestors, so only a loop back into an ancestor
    // is cut; the same folder reached through two sibling links is walked each time.
    if (std::ranges::find(open_folders, id) != open_folders.end()) return;
    // Until fdopendir succeeds, UniqueFd still owns the descriptor and closes it on every early
    // return.
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd.get()));
    if (!dir) return;
    fd.release();  // the listing closes it
    open_folders.push_back(id);
    // One path buffer is reused: each entry cuts it back to the folder prefix before adding its
    // name.
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    const std::size_t base = path.size();
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        path.resize(base);
        path += name;
        unsigned char type = entry->d_type;
        // Links and untyped entries are resolved with stat, which follows links; a broken link
        // fails stat and is skipped. A link to a font file is judged by the link's own name.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat target {};
            if (stat(path.c_str(), &target) != 0) continue;
            type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) walk(path, open_folders);
        else if (type == DT_REG && is_font_file_name(name)) load_font_file(path);
    }
    // Popped so that sibling entries may enter this folder again through other links.
    open_folders.pop_back();
}

void SystemFontDatabase::load_font_file(const std::string& path) {
    auto file = m_reader.open(path);
    if (!file) return;
    std::uint32_t count = font_file_face_count(file->head(), file->size());
    for (std::uint32_t index = 0; index < count; ++index) {
        // m_tables is reused for every face; read_face fills it, and a face it cannot read is
        // skipped without ending the file.
        if (!m_reader.read_face(*file, index, m_tables)) continue;
        if (std::optional<FontFace> face = describe_face(m_tables)) {
            // The walk's byte path is stored unchecked; system_font_infos makes it UTF-8.
            face->path = path;
            m_faces.push_back(std::move(*face));
        }
    }
}

std::vector<SystemFontInfo> system_font_infos(std::vector<FontFace> faces) {
    std::vector<SystemFontInfo> infos;
    infos.reserve(faces.size());
    for (FontFace& face : faces) {
        std::optional<std::string> path;
        // A path that is not valid UTF-8 is converted with utf8_lossy so the JSON carries text.
        if (face.path) path = is_valid_utf8(*face.path) ? std::move(*face.path) : utf8_lossy(*face.path);
        // A face without a family is listed as "Unknown"; faces from describe_face always have
        // one.
        infos.push_back({face.family ? std::move(*face.family) : std::string("Unknown"), std::string(style_text(face.style)),
                         std::move(face.postscript_name), std::move(path)});
    }
    return infos;
}

std::string system_fonts_json(const std::vector<SystemFontInfo>& fonts) {
    WireJsonWriter out(2 + fonts.size() * 160);
    out.begin_array();
    for (const SystemFontInfo& font : fonts) {
        out.begin_object();
        out.key("family"), out.string(font.family);
        out.key("style"), out.string(font.style);
        out.key("postscript_name"), out.optional_string(font.postscript_name);
        out.key("path"), out.optional_string(font.path);
        out.end_object();
    }
    out.end_array();
    return out.take();
}

std::string list_fonts_in_folders_json(platform::FontFaceReader& reader, const std::vector<std::string>& folders) {
    SystemFontDatabase database(reader);
    // All folders load into one database in the given order, so faces keep folder order, then walk
    // order.
    for (const std::string& folder : folders) database.load_fonts_dir(folder);
    return system_fonts_json(system_font_infos(database.take_faces()));
}

void list_system_fonts(HostCommandCall&& call) {
    // A call without an app, or an app without a ManagedFontDatabase or with an empty one, fails
    // with NO_FONT_DATABASE.
    auto* managed = call.app != nullptr ? call.app->try_state<ManagedFontDatabase>() : nullptr;
    if (managed == nullptr || !managed->database) return call.fail_message(NO_FONT_DATABASE);
    std::vector<std::string> folders = managed->database->font_folders();
    // Each call builds a fresh SystemFontDatabase over the managed reader, so every call scans the
    // folders again.
    call.answer_json(list_fonts_in_folders_json(*managed->database->face_reader(), folders));
}

}  // namespace lumenbrook::host
