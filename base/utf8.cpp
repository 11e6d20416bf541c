/*
 * Checks UTF-8 and repairs broken text with one decoder that tests the lead byte and the allowed
 * range of each continuation byte. utf8_lossy returns valid input as it is. Otherwise it replaces
 * each maximal invalid subpart with U+FFFD.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace lumenbrook {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart to replace.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    // With bad at 1, a stray continuation byte or an unusable lead byte (C0, C1, F5 to FF) is
    // replaced alone.
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    // Only the first continuation byte gets a narrowed range: E0 needs A0 to BF, ED 80 to 9F, F0
    // 90 to BF and F4 80 to 8F.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        // Text that ends mid-sequence is replaced as one subpart: for trailing bytes E2 82, k
        // reaches 2, bad becomes 2, and one U+FFFD replaces both bytes.
        if (i + k >= s.size()) { bad = k; return 0; }
        std::uint8_t b = byte(i + k);
        std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) { bad = k; return 0; }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) { ++i; continue; }
        std::size_t n = valid_sequence(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        std::size_t n = valid_sequence(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping `bad` bytes leaves the offending byte unread, so decoding restarts there
            // and it may begin a new character.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace lumenbrook
