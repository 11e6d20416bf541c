/*
 * Tests the user-resource commands that the fake app runs through `invoke`, and the host's
 * data-folder lookup, against a temporary XDG data home. Each test gets a fresh fixture: a temp
 * directory, XDG_DATA_HOME pointed at it, and an app with XDG base folders registered. The
 * commands are `user_resource_path`, `list_user_resources`, `delete_user_resource` and the two
 * `ensure_` commands. The tests check which names are refused, where the folders come from, which
 * system error text comes back, how listings are filtered and sorted, and that deleting a missing
 * file counts as done.
 */
#include "base/os_error.hpp"
#include "host/app_paths.hpp"
#include "platform/linux/xdg_base_folders.hpp"
#include "support/environment_guard.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using lumenbrook::testing::ScopedEnv;
using nlohmann::json;

namespace {

class UserResources : public ::testing::Test {
protected:
    // Matches what `application_data_directory` returns: the data home followed by
    // `app.lumenbrook`, as the HOME fallback in the environment test also shows.
    fs::path app_dir() const { return m_data.path() / "app.lumenbrook"; }
    fs::path resources() const { return app_dir() / "resources"; }
    static void write(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

    lumenbrook::testing::TempDir m_data;
    // Members are initialised in declaration order, so `m_data` must come before this guard, and
    // `m_app` before `m_folders`, because each initialiser uses the earlier member.
    ScopedEnv m_xdg{"XDG_DATA_HOME", m_data.path().string()};
    FakeApp m_app;
    // Kept as a raw pointer so the tests can call host functions such as
    // `application_data_directory` directly, with the same folders the app's commands use.
    const lumenbrook::platform::BaseFolders* m_folders =
        m_app.manage<lumenbrook::platform::ManagedBaseFolders>(lumenbrook::platform::linux::make_xdg_base_folders()).folders.get();
};

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// One table drives both outcomes: an empty `refusal` expects the unnormalised path
// `resources()/name`, anything else expects that exact quoted text after `invalid resource name `.
TEST_F(UserResources, ChecksResourceNamesByEachRuleInOrder) {
    struct Case {
        std::string name;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {repeat("a", 120), ""},
        {repeat("\xF0\x9F\x98\x80", 120), ""},
        {repeat("a", 121), "\"" + repeat("a", 121) + "\""},
        {"", "\"\""},
        {".", "\".\""},
        {"..", "\"..\""},
        {"...", "\"...\""},
        {"a..b", ""},
        {".abr", ""},
        {"a/b", "\"a/b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a<b", "\"a<b\""},
        {"a>b", "\"a>b\""},
        {"a:b", "\"a:b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a|b", "\"a|b\""},
        {"a?b", "\"a?b\""},
        {"a*b", "\"a*b\""},
        {"a\tb", "\"a\\tb\""},
        {"a\x01\xCC\x81" "b", "\"a\\u{1}\\u{301}b\""},
        {"a\x7f" "b", ""},
        {"a\xC2\xA0" "b", ""},
        {"it's", ""},
        {"set.", "\"set.\""},
        {"set ", "\"set \""},
        {" set", "\" set\""},
        {"con", "\"con\""},
        {"Con.abr", "\"Con.abr\""},
        {"nul.tar.gz", "\"nul.tar.gz\""},
        {"lpt9.pat", "\"lpt9.pat\""},
        {"COM0", ""},
        {"LPT0", ""},
        {"COM10", ""},
        {"COM\xC2\xB9", ""},
        {"aux-set.abr", ""},
        {"con-brushes.abr", ""},
        {"CON .abr", ""},
    };
    for (const auto& c : cases) {
        auto answer = invoke(m_app, "user_resource_path", {{"name", c.name}});
        if (c.refusal.empty()) {
            ASSERT_EQ(answer.kind, lumenbrook::testing::CapturedAnswer::Kind::Json) << c.name << ": " << answer.text;
            EXPECT_EQ(answer.json(), (resources() / c.name).string()) << c.name;
        } else {
            ASSERT_EQ(answer.kind, lumenbrook::testing::CapturedAnswer::Kind::Failure) << c.name;
            EXPECT_EQ(answer.message(), "invalid resource name " + c.refusal);
        }
    }
    // The path is answered without the file being created.
    EXPECT_TRUE(fs::is_directory(resources()));
    // The folder exists even though nothing wrote it, so answering a path creates `resources` but
    // never a file.
    EXPECT_TRUE(fs::is_empty(resources()));
}

TEST_F(UserResources, FolderLookUpFollowsTheEnvironment) {
    lumenbrook::testing::TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    const std::string from_home = (home.path() / ".local/share/app.lumenbrook").string();
    // An empty, relative or non-UTF-8 XDG_DATA_HOME is passed over, and the lookup falls back to
    // HOME plus `.local/share`.
    for (const char* unusable : {"", "relative/data", "/tmp/\xff"}) {
        ScopedEnv xdg("XDG_DATA_HOME", std::string(unusable));
        EXPECT_EQ(lumenbrook::host::application_data_directory(m_folders), from_home) << unusable;
    }
    // The trailing slash is dropped, so the plugins path equals `app_dir()/plugins` with no
    // doubled separator.
    ScopedEnv slash("XDG_DATA_HOME", m_data.path().string() + "/");
    EXPECT_EQ(lumenbrook::host::plugins_directory(m_folders), (app_dir() / "plugins").string());

    ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    // With neither variable set, every command fails with the same `unknown path` text.
    EXPECT_EQ(invoke(m_app, "ensure_resources_directory").message(), "unknown path");
    EXPECT_EQ(invoke(m_app, "list_user_resources").message(), "unknown path");
    EXPECT_EQ(invoke(m_app, "user_resource_path", {{"name", "a.abr"}}).message(), "unknown path");
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "a.abr"}}).message(), "unknown path");
    // The name is checked before the folder is looked up, so a bad name is refused by name even
    // when no folder can be known.
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "con"}}).message(), "invalid resource name \"con\"");

    // An application that manages no base folders knows no data folder,
    // whatever the environment says.
    ScopedEnv xdg("XDG_DATA_HOME", m_data.path().string());
    // This app has no managed base folders, so XDG_DATA_HOME, set just above, is ignored.
    FakeApp bare;
    EXPECT_EQ(invoke(bare, "ensure_resources_directory").message(), "unknown path");
    EXPECT_EQ(lumenbrook::host::application_data_directory(nullptr).error(), "unknown path");
}

// Each ensure command creates its folder and gives identical answer text when called again on the
// existing folder.
TEST_F(UserResources, EnsureCommandsCreateTheFoldersAndAnswerTheSamePath) {
    for (const char* command : {"ensure_plugins_directory", "ensure_resources_directory"}) {
        auto first = invoke(m_app, command);
        ASSERT_EQ(first.kind, lumenbrook::testing::CapturedAnswer::Kind::Json) << first.text;
        EXPECT_TRUE(fs::is_directory(first.json().get<std::string>()));
        EXPECT_EQ(invoke(m_app, command).text, first.text);
    }
    EXPECT_EQ(invoke(m_app, "ensure_plugins_directory").json(), (app_dir() / "plugins").string());
}

TEST_F(UserResources, CreationFailuresGiveTheSystemErrorText) {
    fs::create_directories(app_dir());
    // A regular file where the resources folder belongs makes folder creation fail with EEXIST.
    // Listing also tries to create the folder, so it fails the same way.
    write(resources(), "a file in the way");
    EXPECT_EQ(invoke(m_app, "ensure_resources_directory").message(), lumenbrook::os_error_text(EEXIST));
    EXPECT_EQ(invoke(m_app, "list_user_resources").message(), lumenbrook::os_error_text(EEXIST));
    // The file must go before its parent directory, because `fs::remove` does not delete a
    // non-empty directory.
    fs::remove(resources());
    fs::remove(app_dir());
    write(app_dir(), "a file above");
    // With the app folder replaced by a file, answering a path fails with ENOTDIR while the lookup
    // creates the folders.
    EXPECT_EQ(invoke(m_app, "user_resource_path", {{"name", "a.abr"}}).message(), lumenbrook::os_error_text(ENOTDIR));
}

TEST_F(UserResources, ListingSkipsAllButVisibleRegularFilesAndSortsByBytes) {
    auto empty = invoke(m_app, "list_user_resources");
    EXPECT_EQ(empty.json(), json::array());
    // Listing an absent folder answers an empty array and leaves the folder created.
    ASSERT_TRUE(fs::is_directory(resources()));

    write(resources() / "alpha.grd", "12345");
    write(resources() / "Zeta.grd", "");
    write(resources() / "b\xC3\xA9.pat", "xy");
    write(resources() / "b.pat", "x");
    // Dotfiles, the name that is not UTF-8, the directory and every symlink are left out, even the
    // link to a regular file. Names that the name rules refuse are still listed.
    write(resources() / "has:colon", "1");  // listed although the name rules refuse it
    write(resources() / "q\"uote\\\x01", "12");
    write(resources() / ".hidden", "h");
    write(resources() / "bad\xff.abr", "b");
    fs::create_directory(resources() / "folder");
    fs::create_symlink(resources() / "alpha.grd", resources() / "link-to-file");
    fs::create_symlink(resources() / "folder", resources() / "link-to-folder");
    fs::create_symlink(resources() / "missing", resources() / "broken-link");

    auto listed = invoke(m_app, "list_user_resources");
    ASSERT_EQ(listed.kind, lumenbrook::testing::CapturedAnswer::Kind::Json) << listed.text;
    json expected = json::array();
    // Sorting is by raw bytes: `Zeta` comes before `alpha` because uppercase letters have lower
    // byte values, and `b.pat` comes before the accented name because `.` is below 0xC3.
    for (auto [name, size] : std::vector<std::pair<std::string, int>>{
             {"Zeta.grd", 0}, {"alpha.grd", 5}, {"b.pat", 1}, {"b\xC3\xA9.pat", 2}, {"has:colon", 1}, {"q\"uote\\\x01", 2}})
        expected.push_back({{"name", name}, {"path", (resources() / name).string()}, {"size", size}});
    EXPECT_EQ(listed.json(), expected);
    // Compared as text because `json` equality ignores key order, while the page gets `name`,
    // `path`, `size` in that order.
    EXPECT_NE(listed.text.find(R"({"name":"Zeta.grd","path":)"), std::string::npos) << "keys in order";
    EXPECT_EQ(invoke(m_app, "user_resource_path", {{"name", "alpha.grd"}}).json(), expected[1]["path"]);
}

TEST_F(UserResources, DeleteRemovesFilesAndCountsMissingAsDone) {
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "never.abr"}}).text, "null");
    EXPECT_FALSE(fs::exists(resources())) << "deleting creates no folder";

    fs::create_directories(resources());
    write(resources() / "locked.abr", "data");
    // A read-only file is still removed, because on POSIX unlinking depends on the folder's
    // permissions, not the file's.
    fs::permissions(resources() / "locked.abr", fs::perms::owner_read);
    // Dotfiles are hidden from listings but can still be deleted by name.
    write(resources() / ".abr", "dot");
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "locked.abr"}}).text, "null");
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", ".abr"}}).text, "null");
    EXPECT_FALSE(fs::exists(resources() / "locked.abr"));
    EXPECT_FALSE(fs::exists(resources() / ".abr"));

    // A directory with a resource name is not removed; the command fails with EISDIR.
    fs::create_directory(resources() / "kept.abr");
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "kept.abr"}}).message(), lumenbrook::os_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(resources() / "kept.abr"));

    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "a/b"}}).message(), "invalid resource name \"a/b\"");
    // A missing `name` argument is rejected by argument parsing before any name rule runs.
    EXPECT_EQ(invoke(m_app, "delete_user_resource").message(),
              "invalid args `name` for command `delete_user_resource`: command delete_user_resource missing required key name");
}

TEST_F(UserResources, AResourceFolderAboveAFileCountsAsGone) {
    fs::create_directories(app_dir());
    write(resources(), "not a folder");
    // When a file stands where the resources folder should be, no resource can exist under it, so
    // the delete succeeds with `null`.
    EXPECT_EQ(invoke(m_app, "delete_user_resource", {{"name", "x.abr"}}).text, "null");
}

}  // namespace
