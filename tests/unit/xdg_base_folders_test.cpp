/*
 * Tests the Linux base-folder lookup built by `make_xdg_base_folders`. An absolute UTF-8 XDG
 * variable wins, then HOME-based defaults apply, and the Pictures entry in `user-dirs.dirs`
 * expands `$HOME`. It also checks that failures name the variable and the reason.
 */
#include "platform/linux/xdg_base_folders.hpp"
#include "shell/core_path.hpp"
#include "support/environment_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lumenbrook::platform::linux {
namespace {

using lumenbrook::testing::EnvironmentGuard;

TEST(XdgBaseFolders, XdgFirstThenHomeThenTheUserDirsFile) {
    lumenbrook::testing::TempDir dir;
    const std::string home = (dir.path() / "home").string();
    std::filesystem::create_directories(home + "/.config");
    // The pictures entry has `$HOME` expanded, while the relative downloads entry is ignored, so
    // Downloads falls back to HOME's default.
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                      << "XDG_DOWNLOAD_DIR=\"relative/not/used\"\n";
    EnvironmentGuard env;
    env.set("HOME", home + "/");
    // Every variable the lookup reads is cleared first, so the host's own environment cannot
    // change the expected paths.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_PICTURES_DIR",
                             "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "TMPDIR"})
        env.set(name, std::nullopt);
    // Trailing slashes are stripped, giving `/var/cache/me`; HOME's trailing slash is stripped the
    // same way.
    env.set("XDG_CACHE_HOME", "/var/cache/me//");
    env.set("XDG_DATA_HOME", "relative");  // not absolute: passed over
    const auto folders = platform::linux::make_xdg_base_folders();

    const std::pair<platform::BaseFolder, std::string> expected[] = {
        {BaseFolder::Data, home + "/.local/share"},   {BaseFolder::Config, home + "/.config"},
        {BaseFolder::Cache, "/var/cache/me"},         {BaseFolder::Home, home},
        {BaseFolder::Pictures, home + "/Bilder"},     {BaseFolder::Documents, home + "/Documents"},
        {BaseFolder::Downloads, home + "/Downloads"}, {BaseFolder::Font, home + "/.local/share/fonts"},
        {BaseFolder::Temp, "/tmp"},
    };
    for (const auto& [folder, path] : expected) {
        auto resolved = folders->resolve(folder);
        ASSERT_TRUE(resolved) << platform::base_folder_name(folder) << ": " << resolved.error();
        EXPECT_EQ(*resolved, path) << platform::base_folder_name(folder);
    }

    // The environment is read on each `resolve` call, so a change after the folders were made
    // still takes effect.
    env.set("XDG_PICTURES_DIR", "/srv/pictures");
    EXPECT_EQ(folders->resolve(BaseFolder::Pictures).value(), "/srv/pictures");
    // `..` is collapsed lexically: `thumbs/../a.png` under the cache folder gives
    // `/var/cache/me/a.png`.
    EXPECT_EQ(shell::path_operation("resolve_directory", {{"directory", "cache"}, {"path", "thumbs/../a.png"}}, folders.get()).value(),
              "/var/cache/me/a.png");
}

TEST(XdgBaseFolders, AFolderThatCannotBeKnownSaysWhy) {
    const auto folders = platform::linux::make_xdg_base_folders();
    EnvironmentGuard env;
    env.set("HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(folders->resolve(BaseFolder::Font).error(),
              "the font folder cannot be known: XDG_DATA_HOME is not set and HOME does not name an absolute UTF-8 folder");
    // A HOME that is not UTF-8 gives the same reason as an unset one.
    env.set("HOME", "/home/\xff");
    EXPECT_EQ(folders->resolve(BaseFolder::Documents).error(),
              "the documents folder cannot be known: XDG_DOCUMENTS_DIR is not set and HOME does not name an absolute UTF-8 folder");
}

}  // namespace
}  // namespace lumenbrook::platform::linux
