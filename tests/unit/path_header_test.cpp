/*
 * Checks decode_path_header, which turns percent-escapes into bytes and requires the result to be
 * valid UTF-8. Also checks is_header_text, which accepts printable ASCII and tab but rejects
 * non-ASCII bytes and newlines.
 */
#include "host/path_header.hpp"

#include <gtest/gtest.h>

using namespace lumenbrook;
using namespace lumenbrook::host;

namespace {

// A plus stays a plus rather than a space, and hex digits match in either case. An escape that
// decodes to a lone UTF-8 lead byte, such as %C3, passes escape parsing and fails only at the
// UTF-8 check.
TEST(PathHeader, DecodesPercentEscapesToUtf8AndRefusesBrokenOnes) {
    struct Case {
        std::string input;
        std::string decoded_or_error;
        bool ok;
    };
    const std::vector<Case> cases{
        {"C%3A%5Ctmp%5Ca.png", "C:\\tmp\\a.png", true},
        {"a+b.png", "a+b.png", true},
        {"%25", "%", true},
        {"%C3%A9", "\xC3\xA9", true},
        {"%c3%A9", "\xC3\xA9", true},
        {"a\tb", "a\tb", true},
        {"", "", true},
        {"abc%", "truncated percent-escape in path", false},
        {"abc%4", "truncated percent-escape in path", false},
        {"%zz", "bad percent-escape %zz", false},
        {"%-1", "bad percent-escape %-1", false},
        {"%+A", "bad percent-escape %+A", false},
        {"%C3", "path is not valid UTF-8", false},
    };
    for (const Case& c : cases) {
        auto result = host::decode_path_header(c.input);
        ASSERT_EQ(result.has_value(), c.ok) << c.input;
        EXPECT_EQ(c.ok ? *result : result.error(), c.decoded_or_error) << c.input;
    }
    EXPECT_TRUE(host::is_header_text("a\tb ~"));
    EXPECT_FALSE(host::is_header_text("caf\xC3\xA9"));
    EXPECT_FALSE(host::is_header_text("a\nb"));
}

}  // namespace
