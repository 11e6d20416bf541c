/*
 * Checks that nests_deeper_than measures JSON nesting on the raw text, and that
 * parse_call_arguments refuses arguments nested deeper than MAX_JSON_NESTING with a message of its
 * own.
 */
#include "shell/call_arguments.hpp"

#include "base/json_nesting.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

TEST(CallArguments, NestingIsCountedOnTheTextAndRefusedPast128Levels) {
    auto nested = [](std::size_t levels, std::string_view inner = "") {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    // Objects and arrays count toward one depth. An object holding 127 nested arrays is 128 levels
    // and passes; one holding 128 arrays is 129 levels and is refused. In the last case, an
    // escaped backslash must not hide the closing quote.
    const std::pair<std::string, bool> cases[] = {
        {"{}", false},
        {nested(128), false},
        {nested(129), true},
        {"{\"a\":" + nested(127) + "}", false},
        {"{\"a\":" + nested(128) + "}", true},
        {nested(10000), true},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", false},
        {"[\"\\\\\"," + nested(128) + "]", true},
    };
    // Folds success and each failure into one string, so every case is a single comparison.
    auto failure = [](const std::expected<nlohmann::json, std::string>& parsed) {
        return parsed ? std::string("parsed") : parsed.error();
    };
    for (const auto& [text, deeper] : cases) {
        EXPECT_EQ(nests_deeper_than(text, MAX_JSON_NESTING), deeper) << text.substr(0, 60);
        EXPECT_EQ(failure(parse_call_arguments(text)), deeper ? "the call's arguments nest deeper than 128 levels" : "parsed")
            << text.substr(0, 60);
    }
    // Shallow but invalid text gets the separate not-JSON message.
    EXPECT_EQ(failure(parse_call_arguments("{")), "the call's arguments are not JSON");
}
}  // namespace
}  // namespace lumenbrook::shell
