#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumenbrook::shell {

// A call's JSON argument text as a value, or the message the call fails with.
// Arguments that nest deeper than MAX_JSON_NESTING (base/json_nesting.hpp)
// are refused before they are parsed.
std::expected<nlohmann::json, std::string> parse_call_arguments(std::string_view text);

}  // namespace lumenbrook::shell
