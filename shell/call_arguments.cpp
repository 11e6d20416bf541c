#include "shell/call_arguments.hpp"

namespace lumenbrook::shell {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::expected<nlohmann::json, std::string> parse_call_arguments(std::string_view text) {
    if (nests_deeper_than(text, MAX_ARGUMENT_NESTING))
        return std::unexpected("the call's arguments nest deeper than " + std::to_string(MAX_ARGUMENT_NESTING) + " levels");
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("the call's arguments are not JSON");
    return parsed;
}

}  // namespace lumenbrook::shell
