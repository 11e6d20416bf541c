/*
 * Checks a user resource name by its code-point length, forbidden characters, leading and trailing
 * dots and spaces, and reserved device stems, in that order.
 */
#include "host/resource_name.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace lumenbrook::host {
namespace {

constexpr std::size_t MAX_NAME_CODE_POINTS = 120;

constexpr std::array<std::string_view, 22> RESERVED_DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

std::size_t code_point_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_reserved_stem(std::string_view name) {
    // The stem is everything before the first dot, upper-cased in ASCII only: "con.txt" and "Con"
    // match CON, while "console" does not.
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::find(RESERVED_DEVICE_NAMES.begin(), RESERVED_DEVICE_NAMES.end(), stem) != RESERVED_DEVICE_NAMES.end();
}

}  // namespace

bool is_valid_resource_name(std::string_view name) {
    std::size_t length = code_point_count(name);
    // A count of zero also turns away empty text, so back() and front() below always see at least
    // one byte.
    if (length == 0 || length > MAX_NAME_CODE_POINTS) return false;
    if (name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    if (name.front() == ' ') return false;
    return !is_reserved_stem(name);
}

}  // namespace lumenbrook::host
