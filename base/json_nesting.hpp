#pragma once

#include <concepts>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace lumenbrook {

// How deep arrays and objects may nest in any JSON that comes from outside:
// a call's arguments, a store file and a value the page sets in it, a strict
// record. The outermost value is the first level. Reading, copying and
// writing out a JSON value recurse once per level, so a deeper one is refused
// before it can exhaust the stack. Every reader has the same limit, so that
// whatever one of them takes (a value the page sets) another one reads back
// (the store file it is saved in).
inline constexpr std::size_t MAX_JSON_NESTING = 128;

// Whether `text` nests arrays and objects deeper than `levels`, found in one
// pass over the text without parsing it. Exact for valid JSON; what it says of
// other text does not matter, since the parse refuses that.
bool nests_deeper_than(std::string_view text, std::size_t levels);

// Whether an already parsed value nests arrays and objects deeper than
// `levels`; it looks no deeper than that. (A template only so that a
// std::string, which converts to a JSON value too, picks the text form.)
template <class Json>
    requires std::same_as<Json, nlohmann::json>
bool nests_deeper_than(const Json& value, std::size_t levels) {
    if (!value.is_structured()) return false;
    if (levels == 0) return true;
    for (const Json& item : value)
        if (nests_deeper_than(item, levels - 1)) return true;
    return false;
}

}  // namespace lumenbrook
