#include "host/content_sniffer.hpp"

#include <algorithm>
#include <array>

namespace lumenbrook::host {
namespace {

// Our own table rather than a system MIME database, so that an answer never
// depends on what the machine has installed.
struct Signature {
    std::string_view pattern;  // bytes at `offset`
    std::string_view mask;     // empty: every bit counts
    std::size_t offset;
    std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::array SIGNATURES{
    Signature{"\x89PNG\r\n\x1a\n"sv, {}, 0, "image/png"},
    Signature{"\xff\xd8\xff"sv, {}, 0, "image/jpeg"},
    Signature{"GIF87a"sv, {}, 0, "image/gif"},
    Signature{"GIF89a"sv, {}, 0, "image/gif"},
    Signature{"RIFF\0\0\0\0WEBPVP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff\xff\xff"sv, 0, "image/webp"},
    Signature{"RIFF\0\0\0\0WAVE"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, 0, "audio/wav"},
    // "BM" alone starts ordinary words; the two reserved header fields are zero.
    Signature{"BM\0\0\0\0\0\0\0\0"sv, "\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, 0, "image/bmp"},
    Signature{"\0\0\1\0"sv, {}, 0, "image/vnd.microsoft.icon"},
    Signature{"II*\0"sv, {}, 0, "image/tiff"},
    Signature{"MM\0*"sv, {}, 0, "image/tiff"},
    Signature{"%PDF-"sv, {}, 0, "application/pdf"},
    Signature{"PK\x03\x04"sv, {}, 0, "application/zip"},
    Signature{"\x1f\x8b\x08"sv, {}, 0, "application/gzip"},
    Signature{"\0asm"sv, {}, 0, "application/wasm"},
    Signature{"wOFF"sv, {}, 0, "font/woff"},
    Signature{"wOF2"sv, {}, 0, "font/woff2"},
    Signature{"\0\1\0\0\0"sv, {}, 0, "font/ttf"},
    Signature{"OTTO"sv, {}, 0, "font/otf"},
    Signature{"ttcf"sv, {}, 0, "font/collection"},
    // An ISO media file names its major brand after "ftyp": still-image brands
    // first, every other brand is video.
    Signature{"ftypavif"sv, {}, 4, "image/avif"},
    Signature{"ftypavis"sv, {}, 4, "image/avif"},
    Signature{"ftypheic"sv, {}, 4, "image/heic"},
    Signature{"ftypheix"sv, {}, 4, "image/heic"},
    Signature{"ftypmif1"sv, {}, 4, "image/heic"},
    Signature{"ftyp"sv, {}, 4, "video/mp4"},
    Signature{"\x1a\x45\xdf\xa3"sv, {}, 0, "video/webm"},
    Signature{"OggS\0"sv, {}, 0, "application/ogg"},
    Signature{"ID3"sv, {}, 0, "audio/mpeg"},
    // An MPEG audio layer III frame header: the sync bits and the layer bits.
    // (A UTF-16 byte order mark, FF FE, has other layer bits.)
    Signature{"\xff\xe2"sv, "\xff\xe6"sv, 0, "audio/mpeg"},
};

bool matches(std::span<const std::uint8_t> bytes, const Signature& s) {
    if (bytes.size() < s.offset + s.pattern.size()) return false;
    for (std::size_t i = 0; i < s.pattern.size(); ++i) {
        auto mask = s.mask.empty() ? 0xFFU : static_cast<unsigned char>(s.mask[i]);
        if ((bytes[s.offset + i] & mask) != static_cast<unsigned char>(s.pattern[i])) return false;
    }
    return true;
}

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Markup starts, after blank space, with one of these (compared without
// regard to case) followed by a blank or ">"; "<?xml" needs no terminator.
constexpr std::array HTML_OPENINGS{
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv,
    "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv,
};

std::optional<std::string_view> sniff_markup(std::span<const std::uint8_t> bytes) {
    auto start = std::find_if_not(bytes.begin(), bytes.end(), is_blank);
    std::span<const std::uint8_t> rest(start, bytes.end());
    auto starts_with = [&](std::string_view opening) {
        if (rest.size() < opening.size()) return false;
        return std::equal(opening.begin(), opening.end(), rest.begin(), [](char want, std::uint8_t got) {
            return static_cast<unsigned char>(want) == (got >= 'a' && got <= 'z' ? got - 32 : got);
        });
    };
    if (starts_with("<?XML")) return "text/xml";
    for (auto opening : HTML_OPENINGS) {
        if (starts_with(opening) && rest.size() > opening.size() &&
            (rest[opening.size()] == '>' || is_blank(rest[opening.size()])))
            return "text/html";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes) {
    for (const auto& signature : SIGNATURES) {
        if (matches(bytes, signature)) return signature.type;
    }
    return sniff_markup(bytes);
}

}  // namespace lumenbrook::host
