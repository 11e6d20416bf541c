/*
 * Checks that font folders are cut down to those not nested in another folder of the list, keeping
 * first-seen order and dropping repeats, both for a literal list and for the folders read from a
 * fontconfig file named by FONTCONFIG_FILE.
 */
#include "platform/linux/font_folders.hpp"
#include "support/environment_guard.hpp"
#include "support/fontconfig_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace lumenbrook;
using namespace lumenbrook::platform::linux;
using lumenbrook::testing::ScopedEnv;
using lumenbrook::testing::TempDir;
using lumenbrook::testing::write_fontconfig;

namespace {

TEST(FontFolders, FontconfigFoldersKeepOnlyTheTopLevelOnesInConfigurationOrder) {
    // "/" contains every other entry, so it alone survives even though it comes last.
    EXPECT_EQ(platform::linux::top_level_folders({"/b", "/a/sub", "/a", "/ab", "/c/", "/c/d", "/b", "/"}),
              (std::vector<std::string>{"/"}));
    // "/a/sub" goes under "/a", "/c/d" under "/c/", and the second "/b" as a repeat, while "/ab"
    // stays because a shared name prefix is not a parent folder.
    EXPECT_EQ(platform::linux::top_level_folders({"/b", "/a/sub", "/a", "/ab", "/c/", "/c/d", "/b"}),
              (std::vector<std::string>{"/b", "/a", "/ab", "/c/"}));

    TempDir dir;
    fs::create_directories(dir.path() / "z" / "inner");
    fs::create_directories(dir.path() / "a");
    const std::string z = (dir.path() / "z").string(), a = (dir.path() / "a").string();
    ScopedEnv config("FONTCONFIG_FILE", write_fontconfig(dir.path(), {z, z + "/inner", a}));
    // The written file lists z, z/inner and a, so the nested z/inner drops out.
    EXPECT_EQ(platform::linux::configured_font_folders(), (std::vector<std::string>{z, a}));
}

}  // namespace
