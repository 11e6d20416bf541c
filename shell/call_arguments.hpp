#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumenbrook::shell {

// Arrays and objects in a call's JSON arguments may nest this deep (the
// argument value itself is the first level). Copying and writing out a JSON
// value recurse once per level, so deeper arguments are refused before they
// are parsed.
inline constexpr std::size_t MAX_ARGUMENT_NESTING = 128;

// Whether `text` nests arrays and objects deeper than `limit`, found in one
// pass over the text without parsing it. Exact for valid JSON; what it says of
// other text does not matter, since the parse refuses that.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// A call's JSON argument text as a value, or the message the call fails with.
std::expected<nlohmann::json, std::string> parse_call_arguments(std::string_view text);

}  // namespace lumenbrook::shell
