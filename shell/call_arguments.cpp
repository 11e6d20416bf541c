/*
 * Turns a call's argument text into JSON, checking nesting depth before parsing.
 */
#include "shell/call_arguments.hpp"

#include "base/json_nesting.hpp"

namespace lumenbrook::shell {

std::expected<nlohmann::json, std::string> parse_call_arguments(std::string_view text) {
    if (nests_deeper_than(text, MAX_JSON_NESTING))
        return std::unexpected("the call's arguments nest deeper than " + std::to_string(MAX_JSON_NESTING) + " levels");
    // With false, bad input yields a discarded value instead of an exception.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("the call's arguments are not JSON");
    return parsed;
}

}  // namespace lumenbrook::shell
