#include "host/command_table.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;

namespace {

TEST(CommandTable, NamesMatchWholeAndCaseSensitively) {
    FakeApp app;
    for (std::string name : {"Read_file_raw", "read_file_raw ", "plugin:store|get", "", "read_file"})
        EXPECT_EQ(invoke(app, name).message(), "Command " + name + " not found") << name;
}

}  // namespace
