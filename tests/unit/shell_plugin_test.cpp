/*
 * Drives ShellPlugin's open command with the pattern from the host configuration and a recorder in
 * place of the system opener. It checks which targets the pattern lets through and that only those
 * reach the opener.
 */
#include "host/host_config.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "support/recording_answer.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell::plugins {
namespace {

using lumenbrook::testing::Answer;
using lumenbrook::testing::RecordingAnswer;

TEST(ShellPlugin, OpensOnlyWhatMatchesTheConfiguredPattern) {
    std::vector<std::string> opened;
    shell::plugins::ShellPlugin plugin(host::host_config().shell_open_pattern, [&](const std::string& target) -> std::expected<void, std::string> {
        opened.push_back(target);
        return {};
    });
    // A megabyte of address after the prefix is matched (or refused) in one
    // pass, however long the pattern's trailing ".+" has to run.
    const std::string long_tail(1 << 20, 'a');
    // Six targets here are allowed, and the count after the loop checks that the opener ran for
    // exactly those, so no refused target reached it.
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com", true}, {"http://a.b", true},   {"mailto:ann@example.com", true},
        {"tel:0123", true},            {"mailto:a", false},    {"https://", false},
        {"http://-x.org", false},      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"/home/user/a.png", false},   {" https://example.com", false}, {"HTTPS://example.com", false},
        {"https://" + long_tail, true}, {"tel:1" + std::string(1 << 20, '\n'), false},
        // "." takes no line terminator.
        {"https://a\rb", false}, {"https://a\u2028b", false}, {"tel:1\u00e9", true},
    };
    for (const auto& [target, allowed] : cases) {
        Answer answer;
        plugin.invoke({"open", {{"path", target}}, std::make_unique<RecordingAnswer>(answer), nullptr});
        // Output is cut to a prefix because some targets are a megabyte long.
        EXPECT_EQ(answer.ok, allowed) << target.substr(0, 40) << ": " << answer.text.substr(0, 200);
    }
    EXPECT_EQ(opened.size(), 6u);
}
}  // namespace
}  // namespace lumenbrook::shell::plugins
