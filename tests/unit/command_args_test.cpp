/*
 * Checks the refusal messages that command argument parsing gives when a fake application is
 * invoked with a missing key, with a bytes payload where a value is expected, or with a value of
 * the wrong JSON type. Each message names the argument key and the command, then gives the reason.
 */
#include "host/command_args.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using lumenbrook::testing::invoke_binary;

namespace {

// Copies the characters of text into a byte vector, which is the payload form that invoke_binary
// takes.
std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CommandArguments, RefusalsNameTheKeyAndWhatIsWrongWithIt) {
    FakeApp app;
    EXPECT_EQ(invoke(app, "read_file_raw").message(),
              "invalid args `path` for command `read_file_raw`: command read_file_raw missing required key path");
    EXPECT_EQ(invoke_binary(app, "read_file_bytes", as_bytes("x")).message(),
              "invalid args `path` for command `read_file_bytes`: command read_file_bytes expected a value for key "
              "path but the IPC call used a bytes payload");
    EXPECT_EQ(invoke(app, "read_file_base64", {{"path", 5}}).message(),
              "invalid args `path` for command `read_file_base64`: invalid type: integer `5`, expected a string");
    // A JSON null counts as a value of the wrong type, not as a missing key, so its message
    // differs from the first case.
    EXPECT_EQ(invoke(app, "read_file_raw", {{"path", nullptr}}).message(),
              "invalid args `path` for command `read_file_raw`: invalid type: null, expected a string");
    // Numbers are written as the record readers write them.
    EXPECT_EQ(invoke(app, "read_file_raw", {{"path", 1e-7}}).message(),
              "invalid args `path` for command `read_file_raw`: invalid type: floating point `0.0000001`, expected a string");
}

}  // namespace
