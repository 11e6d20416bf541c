/*
 * Tests sidebar plugin discovery. Each subfolder of the plugins folder is expected to hold a
 * plugin.json, which is read under a size ceiling, parsed in object or array form, validated, and
 * resolved to canonical entry and icon paths inside the folder. Folders that fail are skipped with
 * one log line each, duplicate ids keep the first folder listed, and the rest are sorted by name.
 * The DiscoveryCommand fixture points XDG_DATA_HOME at a temporary folder, so the app command
 * creates and reads its own plugins folder and writes its skip lines to standard error.
 */
#include "base/os_error.hpp"
#include "host/sidebar_plugins.hpp"
#include "platform/linux/xdg_base_folders.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using nlohmann::json;

namespace {

// nlohmann::json keeps object keys sorted, so dump() of this manifest and of each manifest_with
// result has a fixed layout. The line and column numbers in the expected parse errors depend on
// that layout, and adding a key here shifts them.
const json VALID_MANIFEST = {{"id", "brushes"}, {"name", "Brushes"}, {"version", "1.2"}, {"entry", "index.html"},
                             {"icon", "icon.png"},  {"width", 320},       {"height", 480}};

void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A plugin folder with its manifest text and the two files it names by default.
fs::path make_plugin(const fs::path& plugins, const std::string& folder, const std::string& manifest_text) {
    fs::path dir = plugins / folder;
    fs::create_directories(dir);
    write(dir / "plugin.json", manifest_text);
    write(dir / "index.html", "<p>page</p>");
    write(dir / "icon.png", "png");
    return dir;
}

json manifest_with(const json& changes) {
    json manifest = VALID_MANIFEST;
    for (const auto& [key, value] : changes.items()) {
        // A discarded value marks a key for removal, since null is a value a manifest can hold.
        if (value.is_discarded()) manifest.erase(key);
        else manifest[key] = value;
    }
    return manifest;
}

struct Discovery {
    std::vector<lumenbrook::host::DiscoveredSidebarPlugin> plugins;
    std::string log;
};

Discovery discover(const fs::path& plugins) {
    std::ostringstream log;
    // The fixed app version 0.9.7 is what the minAppVersion cases are compared against.
    auto found = lumenbrook::host::discover_sidebar_plugins(plugins.string(), "0.9.7", log);
    EXPECT_TRUE(found.has_value()) << found.error();
    // On failure the test goes on with no plugins, so the remaining expectations still report.
    return {found.value_or(std::vector<lumenbrook::host::DiscoveredSidebarPlugin>{}), log.str()};
}

std::string canonical_text(const fs::path& path) { return fs::canonical(path).string(); }

class SidebarPlugins : public ::testing::Test {
protected:
    lumenbrook::testing::TempDir m_dir;
};

TEST_F(SidebarPlugins, EachFolderCheckGivesItsMessage) {
    const json discarded = json(json::value_t::discarded);
    struct Case {
        std::string manifest;
        std::string message;  // after "LumenBrook: skipping plugin folder p: "
    };
    const std::string unsafe = "unsafe relative path: ";
    // The array form needs nine elements: eight is too short, and ten leaves trailing characters.
    // For [] the length error is reported before the trailing x is reached. Entry paths that are
    // absolute, climb out, use a backslash or drive prefix, begin with ./, are . alone or hold ..
    // are refused as unsafe; names that pass are then checked for being a file and for staying
    // inside the folder once links are followed.
    const std::vector<Case> cases = {
        {manifest_with({{"icon", discarded}}).dump(), "invalid plugin.json: missing field `icon` at line 1 column 95"},
        {R"({"id":"a","id":"b"})", "invalid plugin.json: duplicate field `id` at line 1 column 14"},
        {"\xEF\xBB\xBF" + VALID_MANIFEST.dump(), "invalid plugin.json: expected value at line 1 column 1"},
        {manifest_with({{"width", 300.0}}).dump(),
         "invalid plugin.json: invalid type: floating point `300.0`, expected u32 at line 1 column 114"},
        {R"(["a","b","c","d","e",1,2,null])",
         "invalid plugin.json: invalid length 8, expected struct SidebarPluginManifest with 9 elements at line 1 column 30"},
        {R"(["a","b","c","d","e",1,2,null,null,1])", "invalid plugin.json: trailing characters at line 1 column 36"},
        {"[]x", "invalid plugin.json: invalid length 0, expected struct SidebarPluginManifest with 9 elements at line 1 column 2"},
        {"5", "invalid plugin.json: invalid type: integer `5`, expected struct SidebarPluginManifest at line 1 column 1"},
        {manifest_with({{"id", std::string(65, 'a')}}).dump(),
         "invalid plugin id \"" + std::string(65, 'a') + "\" (use 1-64 chars: letters, digits, -, _)"},
        {manifest_with({{"id", ""}}).dump(), "invalid plugin id \"\" (use 1-64 chars: letters, digits, -, _)"},
        {manifest_with({{"id", "a b"}}).dump(), "invalid plugin id \"a b\" (use 1-64 chars: letters, digits, -, _)"},
        {manifest_with({{"id", "a.b"}}).dump(), "invalid plugin id \"a.b\" (use 1-64 chars: letters, digits, -, _)"},
        {manifest_with({{"id", "caf\xC3\xA9"}}).dump(), "invalid plugin id \"caf\xC3\xA9\" (use 1-64 chars: letters, digits, -, _)"},
        {manifest_with({{"id", "a\tb"}}).dump(), "invalid plugin id \"a\\tb\" (use 1-64 chars: letters, digits, -, _)"},
        {manifest_with({{"name", " \t "}}).dump(), "manifest.name must be non-empty"},
        {manifest_with({{"name", "\xE3\x80\x80\xC2\xA0\n"}}).dump(), "manifest.name must be non-empty"},
        {manifest_with({{"width", 0}}).dump(), "manifest width and height must be greater than zero"},
        {manifest_with({{"height", 0}}).dump(), "manifest width and height must be greater than zero"},
        {manifest_with({{"minAppVersion", "0.9.8"}}).dump(), "requires app version 0.9.8 (current 0.9.7)"},
        {manifest_with({{"minAppVersion", " 0.10"}}).dump(), "requires app version  0.10 (current 0.9.7)"},
        {manifest_with({{"entry", "../index.html"}}).dump(), unsafe + "../index.html"},
        {manifest_with({{"entry", "pages\\index.html"}}).dump(), unsafe + "pages\\index.html"},
        {manifest_with({{"entry", "/etc/passwd"}}).dump(), unsafe + "/etc/passwd"},
        {manifest_with({{"entry", "C:index.html"}}).dump(), unsafe + "C:index.html"},
        {manifest_with({{"entry", "./index.html"}}).dump(), unsafe + "./index.html"},
        {manifest_with({{"entry", "."}}).dump(), unsafe + "."},
        {manifest_with({{"entry", "pages/../index.html"}}).dump(), unsafe + "pages/../index.html"},
        {manifest_with({{"entry", ""}}).dump(), unsafe},
        {manifest_with({{"entry", "pages"}}).dump(), "not a file: pages"},
        {manifest_with({{"entry", "pages/."}}).dump(), "not a file: pages/."},
        {manifest_with({{"entry", "missing.html"}}).dump(),
         "file not found (missing.html): " + lumenbrook::os_error_text(ENOENT)},
        {manifest_with({{"entry", "outside.html"}}).dump(), "path escapes plugin dir: outside.html"},
        {manifest_with({{"entry", "sibling.html"}}).dump(), "path escapes plugin dir: sibling.html"},
        {manifest_with({{"icon", "../icon.png"}}).dump(), unsafe + "../icon.png"},
    };
    // Each case gets a fresh plugins folder, so one case's links and files cannot affect another.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        fs::path plugins = m_dir.path() / ("case" + std::to_string(i));
        fs::path dir = make_plugin(plugins, "p", cases[i].manifest);
        fs::create_directories(dir / "pages");
        write(m_dir.path() / "outside.html", "out");
        write(plugins / "p-other" / "file.html", "x");  // a sibling whose name begins with the folder's
        fs::create_symlink(m_dir.path() / "outside.html", dir / "outside.html");
        // sibling.html resolves into p-other, whose path begins with p's when read as text. Its
        // refusal shows that containment is judged by path component, not by string prefix.
        fs::create_symlink(plugins / "p-other" / "file.html", dir / "sibling.html");
        Discovery found = discover(plugins);
        EXPECT_TRUE(found.plugins.empty()) << cases[i].manifest;
        // p-other has no manifest and gives its own line; only p's line matters here.
        std::string line = "LumenBrook: skipping plugin folder p: " + cases[i].message + "\n";
        EXPECT_NE(found.log.find(line), std::string::npos) << cases[i].manifest << "\n" << found.log;
    }
}

TEST_F(SidebarPlugins, AcceptsWellFormedManifestsAndBuildsTheirRecords) {
    const json discarded = json(json::value_t::discarded);
    struct Case {
        json changes;
        std::string entry_file;  // relative to the plugin folder, the file entryPath must name
    };
    // Unknown keys, including ones that differ only in case from real fields, are ignored, and
    // null or blank optional fields are accepted.
    const std::vector<Case> cases = {
        {json::object(), "index.html"},
        {{{"themed", nullptr}, {"minAppVersion", nullptr}}, "index.html"},
        {{{"themed", discarded}, {"minAppVersion", "   "}, {"ID", 5}, {"Width", "x"}, {"more", {{"a", {1, 2}}}}}, "index.html"},
        {{{"minAppVersion", "0.9"}, {"themed", true}}, "index.html"},
        {{{"minAppVersion", "0.9.7.0"}}, "index.html"},
        {{{"entry", "pages/main.html"}}, "pages/main.html"},
        {{{"entry", "pages/./main.html"}}, "pages/main.html"},
        {{{"entry", "pages//main.html"}}, "pages/main.html"},
        {{{"entry", "inner-link.html"}}, "pages/main.html"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        fs::path plugins = m_dir.path() / ("case" + std::to_string(i));
        // The folder name starts with a dot, so hidden folders are still candidates.
        fs::path dir = make_plugin(plugins, ".dotted", manifest_with(cases[i].changes).dump());
        write(dir / "pages" / "main.html", "main");
        // A relative link inside the folder is followed, and entryPath names its target.
        fs::create_symlink("pages/main.html", dir / "inner-link.html");
        Discovery found = discover(plugins);
        ASSERT_EQ(found.plugins.size(), 1u) << cases[i].changes.dump() << "\n" << found.log;
        EXPECT_EQ(found.log, "");
        const auto& plugin = found.plugins[0];
        EXPECT_EQ(plugin.id, "brushes");
        EXPECT_EQ(plugin.version, "1.2");
        EXPECT_EQ(plugin.entry_path, canonical_text(dir / cases[i].entry_file));
        EXPECT_EQ(plugin.icon_path, canonical_text(dir / "icon.png"));
        EXPECT_EQ(plugin.width, 320u);
        EXPECT_EQ(plugin.height, 480u);
        // themed counts only when the change set gives it as true; a missing, null or discarded
        // value leaves it false.
        EXPECT_EQ(plugin.themed, cases[i].changes.value("themed", json()) == true);
    }
}

TEST_F(SidebarPlugins, ReadsTheArrayFormOfAManifestAndKeepsTheNameAsWritten) {
    // In array form the fields go by position. The height here is the largest 32-bit unsigned
    // value, and null leaves themed unset.
    auto manifest = lumenbrook::host::read_plugin_manifest(R"(["x","  Name ","v","e","i",1,4294967295,null,"1"])");
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->name, "  Name ");
    EXPECT_EQ(manifest->height, 4294967295u);
    EXPECT_FALSE(manifest->themed.has_value());
    EXPECT_EQ(manifest->min_app_version, std::optional<std::string>("1"));
    EXPECT_EQ(lumenbrook::host::read_plugin_manifest("").error(), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(lumenbrook::host::read_plugin_manifest("{}").error(), "missing field `id` at line 1 column 2");
}

TEST_F(SidebarPlugins, ComparesTheAppVersionWithAManifestsMinimum) {
    // Components are compared as numbers from the left, with a leading + or leading zeros allowed,
    // so 0.10 is above 0.9.7 and 00000000000000000001 is 1. When all earlier components are equal,
    // a component that does not read as a number ends the comparison with the minimum met. That
    // covers letters, a space, an empty or negative part, or a value past 32 bits, which is why
    // 1.beta.2 fails on its 1 while v1 passes.
    const std::vector<std::pair<std::string, bool>> minimums = {
        {"0.9", true},       {"0.9.7", true},   {"0.9.7.0", true}, {"0.9.6", true},   {"0.9.8", false},
        {"0.10", false},     {"1", false},      {"1.beta.2", false}, {"v1", true},    {" 1.0.0", true},
        {"+0.+9.+8", false}, {"0.09.07", true}, {"0..9.7", true},  {"", true},        {"0.4294967296.9", true},
        {"0.9.-8", true},    {"0.9.+", true},   {"00000000000000000001", false},
    };
    for (const auto& [minimum, passes] : minimums)
        EXPECT_EQ(lumenbrook::host::version_at_least("0.9.7", minimum), passes) << minimum;
    EXPECT_TRUE(lumenbrook::host::version_at_least("1.0", "0.99.99"));
    EXPECT_FALSE(lumenbrook::host::version_at_least("0.9.7", "0.9.7.1"));
}

TEST_F(SidebarPlugins, RefusesAMissingPluginFolderAndResolvesALinkedOne) {
    EXPECT_EQ(lumenbrook::host::check_plugin_path((m_dir.path() / "gone").string(), "index.html").error(),
              "plugin dir missing: " + lumenbrook::os_error_text(ENOENT));
    fs::path dir = make_plugin(m_dir.path(), "p", "{}");
    // A plugin folder reached through a link is resolved, and the returned path is the canonical
    // one inside the real folder.
    fs::create_symlink(dir, m_dir.path() / "link-to-p");
    EXPECT_EQ(lumenbrook::host::check_plugin_path((m_dir.path() / "link-to-p").string(), "index.html"),
              canonical_text(dir / "index.html"));
}

TEST_F(SidebarPlugins, FirstValidIdInListingOrderWinsAndNamesSortByBytes) {
    fs::path plugins = m_dir.path() / "plugins";
    make_plugin(plugins, "first", manifest_with({{"id", "dup"}, {"name", "beta"}}).dump());
    make_plugin(plugins, "second", manifest_with({{"id", "dup"}, {"name", "beta"}, {"version", "2"}}).dump());
    // broken is skipped for its zero width, so its id solo does not block third's.
    make_plugin(plugins, "broken", manifest_with({{"id", "solo"}, {"width", 0}}).dump());
    make_plugin(plugins, "third", manifest_with({{"id", "solo"}, {"name", "alpha"}}).dump());
    make_plugin(plugins, "fourth", manifest_with({{"id", "cap"}, {"name", "Alpha"}}).dump());
    write(plugins / "plain-file", "not a candidate");
    fs::create_directories(m_dir.path() / "elsewhere");
    fs::create_symlink(m_dir.path() / "elsewhere", plugins / "link-to-folder");

    // Which of the two "dup" folders the listing yields first decides the winner.
    std::string winner, loser;
    // directory_iterator order is not fixed, so the test lists the folder once itself to learn
    // which dup folder comes first; this relies on the two listings agreeing.
    for (const auto& entry : fs::directory_iterator(plugins)) {
        std::string name = entry.path().filename().string();
        if (name != "first" && name != "second") continue;
        (winner.empty() ? winner : loser) = name;
    }
    Discovery found = discover(plugins);
    ASSERT_EQ(found.plugins.size(), 3u) << found.log;
    // Sorting by bytes puts Alpha before alpha, since upper case sorts first.
    EXPECT_EQ(found.plugins[0].name, "Alpha");
    EXPECT_EQ(found.plugins[1].name, "alpha");
    EXPECT_EQ(found.plugins[1].id, "solo");
    EXPECT_EQ(found.plugins[2].id, "dup");
    EXPECT_EQ(found.plugins[2].version, winner == "first" ? "1.2" : "2");
    EXPECT_NE(found.log.find("LumenBrook: skipping duplicate plugin id \"dup\" in " + (plugins / loser).string() + "\n"),
              std::string::npos)
        << found.log;
    EXPECT_NE(found.log.find("LumenBrook: skipping plugin folder broken: manifest width and height must be greater than zero\n"),
              std::string::npos);
    // Only the duplicate and the broken folder log a line; the plain file and the linked folder
    // are passed over.
    EXPECT_EQ(std::count(found.log.begin(), found.log.end(), '\n'), 2) << "files and links are passed over silently";
}

TEST_F(SidebarPlugins, LogsUnreadableManifestsAndCallsAnUndecodableFolderUnknown) {
    fs::path plugins = m_dir.path() / "plugins";
    fs::create_directories(plugins / "empty");
    // A directory standing at plugin.json is reported with EISDIR rather than treated as missing.
    fs::create_directories(plugins / "folder-manifest" / "plugin.json");
    // A folder name that cannot be decoded is logged as <unknown>, and the path in its message
    // shows a substitute sequence in place of the byte.
    fs::create_directories(plugins / "bad\xff");
    Discovery found = discover(plugins);
    EXPECT_TRUE(found.plugins.empty());
    for (std::string line : {"LumenBrook: skipping plugin folder empty: failed to read " +
                                 (plugins / "empty" / "plugin.json").string() + ": " + lumenbrook::os_error_text(ENOENT),
                             "LumenBrook: skipping plugin folder folder-manifest: failed to read " +
                                 (plugins / "folder-manifest" / "plugin.json").string() + ": " +
                                 lumenbrook::os_error_text(EISDIR),
                             "LumenBrook: skipping plugin folder <unknown>: failed to read " + plugins.string() +
                                 "/bad\xEF\xBF\xBD/plugin.json: " + lumenbrook::os_error_text(ENOENT)})
        EXPECT_NE(found.log.find(line + "\n"), std::string::npos) << line << "\n" << found.log;
}

// Whatever stands at plugin.json, discovery neither waits nor runs out of
// memory: a pipe or a device is refused unread, and a regular manifest is read
// whole up to a ceiling of 64 MiB that no real manifest comes near. A manifest
// of some MiB (icons carried inline) and one of exactly the ceiling are
// listed; one byte more is refused by its size, before it is read.
TEST_F(SidebarPlugins, ManifestsAreReadWholeUpToTheCeilingAndOnlyFromRegularFiles) {
    fs::path plugins = m_dir.path() / "plugins";
    fs::create_directories(plugins / "fifo");
    ASSERT_EQ(::mkfifo((plugins / "fifo" / "plugin.json").c_str(), 0600), 0);
    fs::create_directories(plugins / "zero");
    fs::create_symlink("/dev/zero", plugins / "zero" / "plugin.json");
    // The inline-icons manifest carries 2 MiB of text and must still be listed. ceiling is padded
    // with spaces to exactly 64 MiB and still parses, while over is grown to one byte more by
    // resize_file, which fills with zeros, and is refused by its size.
    const std::size_t ceiling = std::size_t{64} << 20;
    make_plugin(plugins, "inline-icons",
                manifest_with({{"id", "inline"}, {"name", "Inline"}, {"iconData", std::string(2 << 20, 'A')}}).dump());
    std::string manifest = manifest_with({{"id", "ceiling"}, {"name", "Ceiling"}}).dump();
    make_plugin(plugins, "ceiling", manifest + std::string(ceiling - manifest.size(), ' '));
    manifest = manifest_with({{"id", "over"}, {"name", "Over"}}).dump();
    make_plugin(plugins, "over", manifest);
    fs::resize_file(plugins / "over" / "plugin.json", ceiling + 1);

    Discovery found = discover(plugins);
    std::vector<std::string> ids;
    for (const auto& plugin : found.plugins) ids.push_back(plugin.id);
    // Listed plugins come back sorted by name, so Ceiling comes before Inline.
    EXPECT_EQ(ids, (std::vector<std::string>{"ceiling", "inline"})) << found.log;
    for (auto [folder, reason] : {std::pair{"fifo", "not a regular file (a named pipe)"},
                                  {"zero", "not a regular file (a character device)"}, {"over", "larger than 64 MiB"}}) {
        std::string line = std::string("LumenBrook: skipping plugin folder ") + folder + ": failed to read " +
                           (plugins / folder / "plugin.json").string() + ": " + reason + "\n";
        EXPECT_NE(found.log.find(line), std::string::npos) << line << found.log;
    }
}

class DiscoveryCommand : public SidebarPlugins {
protected:
    void SetUp() override {
        // The old value is kept so that TearDown can restore it, or unset the variable if it was
        // unset before.
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_old = old;
        ::setenv("XDG_DATA_HOME", (m_dir.path() / "deep" / "data").c_str(), 1);
        m_app.manage<lumenbrook::platform::ManagedBaseFolders>(lumenbrook::platform::linux::make_xdg_base_folders());
    }
    void TearDown() override {
        if (m_old) ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // The plugins folder the command is expected to use under the data folder.
    fs::path plugins() const { return m_dir.path() / "deep" / "data" / "app.lumenbrook" / "plugins"; }

    std::optional<std::string> m_old;
    FakeApp m_app;
};

TEST_F(DiscoveryCommand, CreatesTheFolderAndAnswersRecordsWithEveryKey) {
    // The first call creates the folder and, finding nothing in it, answers an empty array.
    EXPECT_EQ(invoke(m_app, "discover_sidebar_plugins_command").text, "[]");
    EXPECT_TRUE(fs::is_directory(plugins()));

    fs::path dir = make_plugin(plugins(), "x", manifest_with({{"themed", true}}).dump());
    fs::create_directories(plugins() / "no-manifest");
    ::testing::internal::CaptureStderr();
    auto answer = invoke(m_app, "discover_sidebar_plugins_command");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(answer.kind, lumenbrook::testing::CapturedAnswer::Kind::Json) << answer.text;
    // ordered_json keeps insertion order, so its dump matches the command's key order, with themed
    // last.
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    expected.push_back({{"id", "brushes"},
                        {"name", "Brushes"},
                        {"version", "1.2"},
                        {"entryPath", canonical_text(dir / "index.html")},
                        {"iconPath", canonical_text(dir / "icon.png")},
                        {"width", 320},
                        {"height", 480},
                        {"themed", true}});
    EXPECT_EQ(answer.text, expected.dump());
    // Skip lines from the command go to standard error, one per skipped folder.
    EXPECT_EQ(err, "LumenBrook: skipping plugin folder no-manifest: failed to read " +
                       (plugins() / "no-manifest" / "plugin.json").string() + ": " + lumenbrook::os_error_text(ENOENT) +
                       "\n");
}

TEST_F(DiscoveryCommand, FailsWhenThePluginsFolderCannotBeMade) {
    // A file where the folder belongs makes creation fail with EEXIST, which is given back as the
    // command's failure message.
    write(plugins(), "a file in the way");
    EXPECT_EQ(invoke(m_app, "discover_sidebar_plugins_command").message(), lumenbrook::os_error_text(EEXIST));
    fs::remove(plugins());
    fs::create_directories(plugins());
    fs::permissions(plugins(), fs::perms::none);
    // Permission bits do not stop root, so the EACCES check runs only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(invoke(m_app, "discover_sidebar_plugins_command").message(), lumenbrook::os_error_text(EACCES));
    }
}

}  // namespace
