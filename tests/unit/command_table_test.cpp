/*
 * Checks that command lookup accepts a name only when it equals a known name exactly, including
 * case and trailing spaces. It also checks that dispatching an unknown name returns false and
 * leaves the call's answer in place.
 */
#include "host/command_table.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using lumenbrook::testing::make_call;

namespace {

TEST(CommandTable, NamesMatchWholeAndCaseSensitively) {
    FakeApp app;
    // Each name is refused; the first two differ from read_file_raw only by case or by a trailing
    // space.
    for (std::string name : {"Read_file_raw", "read_file_raw ", "plugin:store|get", "", "read_file"}) {
        EXPECT_EQ(invoke(app, name).message(), "Command " + name + " not found") << name;
        // The call of an unknown name stays with its caller, which fails it.
        std::shared_ptr<CapturedAnswer> out;
        auto call = make_call(app, name, nlohmann::json::object(), out);
        EXPECT_FALSE(lumenbrook::host::dispatch_command(std::move(call)));
        EXPECT_NE(call.answer, nullptr) << name;
    }
}

}  // namespace
