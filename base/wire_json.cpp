/*
 * Writes JSON for the wire. Strings are escaped by hand after invalid UTF-8 becomes U+FFFD, and
 * whole values go through the library's dump in replace mode. The writer formats numbers with
 * std::to_chars and passes the digits to literal.
 */
#include "base/wire_json.hpp"

#include "base/utf8.hpp"

#include <charconv>

namespace lumenbrook {
namespace {

// The inside of the quotes for UTF-8 text; runs that need no escape are
// copied whole.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up, other than the quote and the backslash, stay in the pending run;
        // this includes every byte of a multibyte character.
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    // Appends the tail after the last escaped byte; with no escapes this copies the whole text.
    out.append(text, run);
}

}  // namespace

void append_wire_string(std::string& out, std::string_view text) {
    out += '"';
    if (is_valid_utf8(text))
        append_escaped(out, text);
    else
        append_escaped(out, utf8_lossy(text));
    out += '"';
}

std::string wire_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_wire_string(out, text);
    return out;
}

// Values are written by the library itself, whose replacing mode follows the
// same rules for strings as append_wire_string.
std::string wire_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string wire_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WireJsonWriter::optional_string(const std::optional<std::string>& text) {
    if (text)
        string(*text);
    else
        null();
}

void WireJsonWriter::integer(std::uint64_t value) {
    char buffer[24];
    // A 64-bit unsigned value has at most 20 digits, so 24 bytes always suffice.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    literal(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

void WireJsonWriter::number(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    literal(text);
    // to_chars writes the shortest text that reads back the same, so 3.0 comes out as "3" and
    // becomes "3.0", while "1e+20" contains an e and is kept.
    if (text.find_first_of(".e") == std::string_view::npos) m_out += ".0";
}

}  // namespace lumenbrook
