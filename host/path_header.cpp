/*
 * Checks that a header value is plain ASCII text, then percent-decodes it into UTF-8. Each %XY
 * escape turns two hex digits of either case into one byte, and the decoded bytes as a whole must
 * form valid UTF-8.
 */
#include "host/path_header.hpp"

#include "base/utf8.hpp"

namespace lumenbrook::host {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_header_text(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

std::expected<std::string, std::string> decode_path_header(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // A "%" needs two more characters after it: in "a%4", i is 1 and size minus i is 2, so the
        // call fails.
        if (value.size() - i < 3) return std::unexpected(std::string("truncated percent-escape in path"));
        int high = hex_digit(value[i + 1]);
        int low = hex_digit(value[i + 2]);
        if (high < 0 || low < 0) return std::unexpected("bad percent-escape %" + std::string(value.substr(i + 1, 2)));
        // For example, "%C3%A9" gives the bytes 0xC3 0xA9, which pass the UTF-8 check as "é".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!is_valid_utf8(out)) return std::unexpected(std::string("path is not valid UTF-8"));
    return out;
}

}  // namespace lumenbrook::host
