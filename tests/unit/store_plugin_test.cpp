/*
 * Tests the store plug-in, which keeps named JSON stores in files of one application folder and
 * serves them both to the page, as "plugin:store|<operation>" calls, and to the host, as shared
 * Store objects. The fixture gives each test a temporary folder and a plug-in whose folder
 * resolver returns "app.lumenbrook" inside it. Its page helper builds a call on a fake app and
 * returns the captured answer. The tests cover each operation's answer, auto-save timing, saves at
 * destruction or finish, and loading of broken, linked or special files. They also cover merging
 * when several processes save one file, and whether processes killed while saving leave a whole
 * file.
 */
#include "host/host_config.hpp"
#include "shell/plugins/store_plugin.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumenbrook::shell::plugins {
namespace {

using namespace std::chrono_literals;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeAnswer;
using Json = nlohmann::json;
namespace fs = std::filesystem;

using lumenbrook::testing::read_text;

// Waits until the file holds JSON for which `done` holds; false after 5 s.
bool wait_for_file(const fs::path& file, const std::function<bool(const Json&)>& done) {
    // Polls every 5 ms until the deadline passes.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        // Parsing without exceptions turns text that is not whole JSON into a discarded value,
        // which counts as not done, so a file caught in the middle of a write only delays the
        // check.
        Json content = Json::parse(read_text(file), nullptr, false);
        if (!content.is_discarded() && done(content)) return true;
    }
    return false;
}

class TheStorePlugin : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path() / "app.lumenbrook"; }
    fs::path settings_file() const { return folder() / "settings.json"; }
    std::unique_ptr<shell::plugins::StorePlugin> make_plugin() {
        // The resolver always returns folder(); tests that write the store file before loading
        // create the folder themselves.
        return std::make_unique<shell::plugins::StorePlugin>([this] { return std::expected<fs::path, std::string>(folder()); });
    }

    // A call of the page: "plugin:store|<operation>".
    CapturedAnswer page(StorePlugin& plugin, std::string operation, Json args) {
        std::shared_ptr<CapturedAnswer> out;
        PluginCall call = lumenbrook::testing::make_plugin_call(m_app, std::move(operation), std::move(args), out);
        plugin.invoke(std::move(call));
        // The answer is read right after invoke returns, so the operation must have answered
        // synchronously by then.
        return *out;
    }

    lumenbrook::testing::TempDir m_temp;
    lumenbrook::testing::FakeApp m_app;
};

TEST_F(TheStorePlugin, PageAndHostShareOneStorePerFileName) {
    auto plugin = make_plugin();
    // Before either side loads the store, get_store answers null; once "set" has made it exist, it
    // answers the file name.
    EXPECT_EQ(page(*plugin, "get_store", {{"path", "settings.json"}}).text, "null");
    EXPECT_EQ(page(*plugin, "set", {{"path", "settings.json"}, {"key", "theme"}, {"value", "dark"}}).text, "null");
    auto host = plugin->load("settings.json").value();
    EXPECT_EQ(host->get("theme"), Json("dark"));
    host->set("filesystem", {{"lastOpenDirectory", "/pictures"}});
    // "./settings.json" names the same store as "settings.json", so the page sees the change the
    // host just made.
    EXPECT_EQ(page(*plugin, "get", {{"path", "./settings.json"}, {"key", "filesystem"}}).json(),
              Json({{"lastOpenDirectory", "/pictures"}}));
    EXPECT_EQ(page(*plugin, "get_store", {{"path", "settings.json"}}).text, "\"settings.json\"");
    // Loading a name again gives the very object already shared; another file name gives a
    // different one.
    EXPECT_EQ(plugin->load("settings.json").value(), host);
    EXPECT_NE(plugin->load("other.json").value(), host);
}

TEST_F(TheStorePlugin, AnswersEachPageOperation) {
    auto plugin = make_plugin();
    const Json store = {{"path", "prefs.json"}};
    auto with = [&](Json extra) {
        Json args = store;
        args.update(extra);
        return args;
    };
    // The defaults hold zoom 1 and auto-save is off, so the file changes only through the "save"
    // step below.
    ASSERT_EQ(page(*plugin, "load", with({{"options", {{"defaults", {{"zoom", 1}}}, {"autoSave", false}}}})).text,
              "\"prefs.json\"");
    struct Step {
        std::string operation;
        Json args;
        std::string answer;
    };
    // The steps run in order, and each one's answer depends on the state the earlier ones left.
    // For example, "set" without a value stores null, yet "has" still answers true. The three keys
    // then list in key order: empty, panel, zoom. "reload" brings back the saved panel plus the
    // default zoom, and "reset" leaves only the defaults.
    const Step steps[] = {
        {"keys", store, R"(["zoom"])"},
        {"set", with({{"key", "panel"}, {"value", {{"open", true}}}}), "null"},
        {"set", with({{"key", "empty"}}), "null"},
        {"get", with({{"key", "panel"}}), R"({"open":true})"},
        {"get", with({{"key", "missing"}}), "null"},
        {"has", with({{"key", "empty"}}), "true"},
        {"has", with({{"key", "missing"}}), "false"},
        {"length", store, "3"},
        {"entries", store, R"([["empty",null],["panel",{"open":true}],["zoom",1]])"},
        {"values", store, R"([null,{"open":true},1])"},
        {"delete", with({{"key", "empty"}}), "true"},
        {"delete", with({{"key", "empty"}}), "false"},
        {"save", store, "null"},
        {"clear", store, "null"},
        {"length", store, "0"},
        {"reload", store, "null"},
        {"keys", store, R"(["panel","zoom"])"},
        {"reset", store, "null"},
        {"entries", store, R"([["zoom",1]])"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation + " " + step.args.dump());
        auto got = page(*plugin, step.operation, step.args);
        // Every answer, even null or false, is JSON rather than a failure.
        EXPECT_EQ(got.kind, CapturedAnswer::Kind::Json) << got.text;
        EXPECT_EQ(got.text, step.answer);
    }
    // Saved explicitly only: the file holds what "save" wrote, the changed
    // keys; the defaults come back with every load.
    EXPECT_EQ(Json::parse(read_text(folder() / "prefs.json")), Json({{"panel", {{"open", true}}}}));

    // The arguments here are a missing path, a path leaving the folder, an absolute path, an empty
    // path and a key that is not a string; each makes "get" fail.
    for (const Json& bad : {Json{{"key", "k"}}, Json{{"path", "../escape.json"}}, Json{{"path", "/etc/x.json"}},
                            Json{{"path", ""}}, Json{{"path", "prefs.json"}, {"key", 5}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(page(*plugin, "get", bad).kind, CapturedAnswer::Kind::Failure);
    }
}

// The permission set the application is built with grants exactly the
// operations the plug-in serves, and each of them is one the plug-in answers
// rather than refuses as unknown.
TEST_F(TheStorePlugin, ServesExactlyTheOperationsTheConfigurationGrants) {
    std::set<std::string_view> granted;
    // Only the permissions granted to the "store" plug-in are compared.
    for (const Permission& permission : lumenbrook::host::host_config().permissions)
        if (permission.plugin == "store") granted.insert(permission.operation);
    const std::set<std::string_view> served(StorePlugin::OPERATIONS.begin(), StorePlugin::OPERATIONS.end());
    // A duplicate in OPERATIONS would shrink the set, so equal sizes show each operation is listed
    // once.
    EXPECT_EQ(served.size(), StorePlugin::OPERATIONS.size());
    EXPECT_EQ(granted, served);

    auto plugin = make_plugin();
    for (std::string_view operation : StorePlugin::OPERATIONS) {
        // Every operation gets the same arguments: the union of what any of them takes.
        auto got = page(*plugin, std::string(operation), {{"path", "granted.json"}, {"key", "k"}, {"value", 1}});
        EXPECT_EQ(got.kind, CapturedAnswer::Kind::Json) << operation << ": " << got.text;
    }
    // An operation that is not listed fails with a message naming it.
    EXPECT_EQ(page(*plugin, "drop", {{"path", "granted.json"}, {"key", "k"}}).message(), "unknown store operation drop");
}

TEST_F(TheStorePlugin, AutoSaveFollowsABurstOfChangesAndDestructionSavesWhatIsPending) {
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    // Two hundred changes come in a burst; the wait then shows the auto-save ends up writing the
    // last value, 199.
    for (int i = 0; i < 200; ++i) store->set("counter", i);
    EXPECT_TRUE(wait_for_file(settings_file(), [](const Json& content) { return content.value("counter", -1) == 199; }));

    // A change whose auto-save is not due yet is saved when the store goes.
    store->set("counter", 500);
    store.reset();
    plugin.reset();
    // The store and then the plug-in are destroyed, and the pending 500 is in the file at once,
    // without waiting for an auto-save.
    EXPECT_EQ(Json::parse(read_text(settings_file()))["counter"], 500);
}

TEST_F(TheStorePlugin, SavePendingWritesAChangeBeforeItsAutoSaveIsDue) {
    // The program ends without destroying its plug-ins, so it asks for this
    // save explicitly.
    auto plugin = make_plugin();
    // With a 60 s auto-save delay, only save_pending can have written "dark" by the time the file
    // is read.
    auto store = plugin->load("settings.json", {Json::object(), std::chrono::milliseconds(60000)}).value();
    store->set("theme", "dark");
    plugin->save_pending();
    EXPECT_EQ(Json::parse(read_text(settings_file()))["theme"], "dark");
}

TEST_F(TheStorePlugin, UpdatesOfOneValueFromManyThreadsKeepEveryMember) {
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    std::vector<std::jthread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                store->update("filesystem", [&](Json& value) {
                    // The first update to run finds no object yet and starts one.
                    if (!value.is_object()) value = Json::object();
                    value["key" + std::to_string(t) + "-" + std::to_string(i)] = i;
                });
        });
    // Clearing the vector joins every jthread before the count is read.
    writers.clear();
    EXPECT_EQ(store->get("filesystem")->size(), 400u);
}

// Gives a levels-deep array, for example "[[[]]]" for 3.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(TheStorePlugin, AFileThatIsNotAJsonObjectIsMovedAsideAndTheStoreStartsEmpty) {
    // Each text is written in turn as the store file, and each must lead to the same recovery.
    const std::string contents[] = {
        "{\"theme\": \"dark\"",
        "[1, 2]",
        "",
        "{\"zoom\": 1e400}",   // numbers the reader cannot hold
        "{\"zoom\": -1e999}",
        "{\"deep\": " + nested_arrays(128) + "}",     // one level deeper than allowed
        "{\"deep\": " + nested_arrays(200000) + "}",  // deep enough to overflow a recursive reader
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        fs::remove_all(folder());
        fs::create_directories(folder());
        std::ofstream(settings_file()) << content;
        auto plugin = make_plugin();
        ::testing::internal::CaptureStderr();
        auto store = plugin->load("settings.json");
        std::string error_output = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store.has_value()) << store.error();
        // The load still succeeds, with an empty store.
        EXPECT_EQ((*store)->length(), 0u);
        EXPECT_THAT(error_output, ::testing::StartsWith("LumenBrook: "));
        // The load reports on exactly one line, starting "LumenBrook: ".
        EXPECT_EQ(std::count(error_output.begin(), error_output.end(), '\n'), 1);

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        // Exactly one copy holds the bytes as written; its path is in the message and
        // settings.json is gone.
        EXPECT_EQ(read_text(aside[0]), content);
        EXPECT_THAT(error_output, ::testing::HasSubstr(aside[0].string()));
        EXPECT_FALSE(fs::exists(settings_file()));

        // The program goes on with the empty store.
        (*store)->set("theme", "light");
        // A save after recovery makes a fresh file holding only the new key.
        ASSERT_TRUE((*store)->save().has_value());
        EXPECT_EQ(Json::parse(read_text(settings_file())), Json({{"theme", "light"}}));
    }
}

TEST_F(TheStorePlugin, NestingUpToTheLimitLoadsAndThePageCannotSetADeeperValue) {
    fs::create_directories(folder());
    // 127 nested arrays load, one level fewer than the 128 that fail in the previous test.
    std::ofstream(settings_file()) << "{\"deep\": " + nested_arrays(127) + "}";
    auto plugin = make_plugin();
    ASSERT_TRUE(plugin->load("settings.json").has_value());
    EXPECT_EQ(page(*plugin, "has", {{"path", "settings.json"}, {"key", "deep"}}).text, "true");

    auto set_nested = [&](std::size_t levels) {
        return page(*plugin, "set", {{"path", "settings.json"}, {"key", "deep"}, {"value", Json::parse(nested_arrays(levels))}});
    };
    // The page meets the same limit when it sets a value as the file meets at load.
    EXPECT_EQ(set_nested(128).kind, CapturedAnswer::Kind::Failure);
    EXPECT_EQ(set_nested(127).kind, CapturedAnswer::Kind::Json);
    ASSERT_EQ(page(*plugin, "save", {{"path", "settings.json"}}).text, "null");
    // What was written loads again.
    auto again = make_plugin();
    // A new plug-in reads the saved file back, so a value at the limit round-trips.
    EXPECT_EQ(again->load("settings.json").value()->get("deep"), Json::parse(nested_arrays(127)));
}

// Something that is not a regular file where the store file should be fails
// the load at once, and other stores stay usable.
TEST_F(TheStorePlugin, AStoreFileThatIsNotARegularFileFailsWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    // For a failure at the store file itself, the message starts with the store file's path.
    const std::string failed = "failed to read " + settings_file().string() + ": ";
    const Case cases[] = {
        {"a pipe without a writer", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         failed + "not a regular file (a named pipe)"},
        {"a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "failed to read /dev/zero: not a regular file (a character device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make(settings_file());
        auto plugin = make_plugin();
        // Loading on another thread lets the test bound the wait at 5 s.
        auto loaded = std::async(std::launch::async, [&] { return plugin->load("settings.json"); });
        ASSERT_EQ(loaded.wait_for(5s), std::future_status::ready) << "the load waits on the file";
        auto store = loaded.get();
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), c.error);
        // The failed store does not stop other stores of the same plug-in from loading.
        EXPECT_TRUE(plugin->load("other.json").has_value());
    }
}

TEST_F(TheStorePlugin, AStoreFileThatIsALinkKeepsTheLinkAndSavesItsTarget) {
    fs::create_directories(folder());
    fs::create_directories(m_temp.path() / "dotfiles");
    const fs::path target = m_temp.path() / "dotfiles" / "lumenbrook.json";
    std::ofstream(target) << R"({"theme": "dark"})";
    // The link target is relative, resolved from the link's own folder.
    fs::create_symlink("../dotfiles/lumenbrook.json", settings_file());
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    EXPECT_EQ(store->get("theme"), Json("dark"));
    store->set("zoom", 2);
    ASSERT_TRUE(store->save().has_value());
    // The save writes the target through the link and leaves settings.json a link.
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_EQ(Json::parse(read_text(target)), Json({{"theme", "dark"}, {"zoom", 2}}));
}

// settings.json as a link to the host's own descriptor (a memory file here)
// or memory: the store fails to load, and neither is read or written.
TEST_F(TheStorePlugin, AStoreFileThatLeadsToTheHostsOwnDescriptorsOrMemoryFailsToLoad) {
    const std::string kept = "host memory file";
    // A memory file with known bytes stands for a descriptor the host holds.
    const int memory = ::memfd_create("host-memory", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(::write(memory, kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
    const std::string fd = std::to_string(memory);
    const std::string failed = "failed to follow the link " + settings_file().string() + ": ";
    // The links lead to that descriptor through /proc/self/fd and /proc/thread-self/fd, and to the
    // process's memory through /proc/self/mem; each case expects its own message.
    const std::pair<std::string, std::string> cases[] = {
        {"/proc/self/fd/" + fd, failed + "Too many levels of symbolic links (os error 40)"},
        {"/proc/thread-self/fd/" + fd, failed + "Too many levels of symbolic links (os error 40)"},
        {"/proc/self/mem", failed + "Permission denied (os error 13)"},
    };
    for (const auto& [target, error] : cases) {
        SCOPED_TRACE(target);
        fs::remove_all(folder());
        fs::create_directories(folder());
        fs::create_symlink(target, settings_file());
        auto plugin = make_plugin();
        auto store = plugin->load("settings.json");
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), error);
        // The failed load leaves the link itself in place.
        EXPECT_TRUE(fs::is_symlink(settings_file()));
    }
    char now[64] = {};
    // Reading the memory file from offset 0 gives back exactly the bytes written, so no load read
    // or wrote it.
    EXPECT_EQ(::pread(memory, now, sizeof now, 0), static_cast<ssize_t>(kept.size()));
    EXPECT_EQ(std::string(now), kept);
    ::close(memory);
}

TEST_F(TheStorePlugin, LoadingRemovesTheNewFilesOfInterruptedSaves) {
    fs::create_directories(folder());
    // The first two names are removed as leftovers of this store's interrupted saves. A name with
    // a longer suffix stays, and so does another store's file.
    for (const char* name : {"settings.json.tmp-a1B2c3", "settings.json.tmp-Zz9yX8", "settings.json.tmp-mine.bak", "other.json.tmp-a1B2c3"})
        std::ofstream(folder() / name) << "{";
    auto plugin = make_plugin();
    ASSERT_TRUE(plugin->load("settings.json").has_value());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder())) left.insert(entry.path().filename().string());
    // The lock file the load leaves is not part of the comparison.
    left.erase("settings.json.lock");
    EXPECT_EQ(left, (std::set<std::string>{"settings.json.tmp-mine.bak", "other.json.tmp-a1B2c3"}));
}

// While the process may write no file bigger than a few bytes, saves fail;
// once it may again, the next chance writes what they could not.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limit is kept so lift can restore it.
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { lift(); }
    // Restores the old limit and the old handler; the destructor calls this.
    void lift() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = SIG_DFL;
};

TEST_F(TheStorePlugin, AFailedSaveStaysDueUntilASaveSucceeds) {
    struct Case {
        const char* chance;
        std::function<void(shell::plugins::Store&, shell::plugins::StorePlugin&)> take;
    };
    // Each case is one chance to retry the failed save: a later change, an explicit save, or the
    // plug-in's finish.
    const Case cases[] = {
        {"the next change", [](Store& store, StorePlugin&) { store.set("later", true); }},
        {"an explicit save", [](Store& store, StorePlugin&) { ASSERT_TRUE(store.save().has_value()); }},
        {"the end of the run", [](Store&, StorePlugin& plugin) { plugin.finish(); }},
    };
    // The value is 16384 bytes, so no file holding it fits under the 4096-byte limit.
    const std::string big(16384, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chance);
        fs::remove_all(folder());
        auto plugin = make_plugin();
        // A 20 ms auto-save delay makes the auto-save fall due well within the sleep below.
        auto store = plugin->load("settings.json", {Json::object(), 20ms}).value();
        {
            FileSizeLimit limit(4096);
            ::testing::internal::CaptureStderr();
            store->set("big", big);
            // The auto-save runs while the limit holds and must report the error; the limit is
            // lifted when the block ends.
            std::this_thread::sleep_for(500ms);  // the auto-save runs and fails
            ASSERT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("File too large (os error 27)"));
        }
        c.take(*store, *plugin);
        // Whichever chance was taken, the file finally holds the big value.
        EXPECT_TRUE(wait_for_file(settings_file(), [&](const Json& content) { return content.value("big", "") == big; }));
    }
}

// A second running program shares the settings file: each save writes back
// only what its own program changed, over what the file holds then.
TEST_F(TheStorePlugin, TwoProgramsSavingOneFileKeepEachOthersKeys) {
    fs::create_directories(folder());
    std::ofstream(settings_file()) << R"({"old": 1, "theme": "light", "filesystem": {"lastOpenDirectory": "/start"}})";
    shell::plugins::StoreOptions manual;
    // With auto-save off, the file changes only at the explicit saves, so the order of the two
    // processes' writes is fixed.
    manual.auto_save.reset();
    auto plugin = make_plugin();
    auto ours = plugin->load("settings.json", manual).value();

    // The other program loads the same file, waits for our first save, then
    // changes keys of its own and saves.
    int loaded[2], go[2];
    // The pipe loaded tells the parent that the child has loaded; go tells the child that the
    // parent has saved.
    ASSERT_EQ(pipe(loaded), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        shell::plugins::StorePlugin plugin([this] { return std::expected<fs::path, std::string>(folder()); });
        auto theirs = plugin.load("settings.json", manual);
        char byte = 0;
        // Exit code 3 marks a failed load or pipe step, and exit code 4 marks a failed save.
        if (!theirs || write(loaded[1], "l", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
        (*theirs)->set("zoom", 2);
        (*theirs)->update("filesystem", [](Json& folders) { folders["lastSaveDirectory"] = "/theirs"; });
        _exit((*theirs)->save() ? 0 : 4);
    }
    char byte = 0;
    ASSERT_EQ(read(loaded[0], &byte, 1), 1);
    // Our changes: remove old, add language, and set lastOpenDirectory inside filesystem.
    ours->erase("old");
    ours->set("language", "de");
    ours->update("filesystem", [](Json& folders) { folders["lastOpenDirectory"] = "/ours"; });
    ASSERT_TRUE(ours->save().has_value());
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {loaded[0], loaded[1], go[0], go[1]}) close(fd);

    const Json both = {{"theme", "light"}, {"language", "de"}, {"zoom", 2},
                       {"filesystem", {{"lastOpenDirectory", "/ours"}, {"lastSaveDirectory", "/theirs"}}}};
    EXPECT_EQ(Json::parse(read_text(settings_file())), both);
    // Our next save keeps the other program's keys, which this store never read.
    ours->set("theme", "dark");
    ASSERT_TRUE(ours->save().has_value());
    // theme changes to "dark" while every other key of both programs stays.
    Json after = both;
    after["theme"] = "dark";
    EXPECT_EQ(Json::parse(read_text(settings_file())), after);
    // Clearing changes every key: the file becomes what the store holds.
    ours->clear();
    ours->set("only", true);
    ASSERT_TRUE(ours->save().has_value());
    // After clear, the file holds only what the store holds; both programs' other keys are gone.
    EXPECT_EQ(Json::parse(read_text(settings_file())), Json({{"only", true}}));
}

// Another program damages, removes or replaces the file during the run: the
// next save writes everything this program holds, not only its latest
// change, so no key saved earlier is lost at the next start. A file that
// cannot be read is kept aside, as at load; once the file is whole again,
// saves merge with what other programs write.
TEST_F(TheStorePlugin, ASaveAfterTheFileWasDamagedOrRemovedWritesTheWholeStore) {
    struct Case {
        const char* fault;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> kept_aside;  // the content of the file moved aside
    };
    auto replace_with = [](std::string text) {
        // The new text is written beside the file and renamed over it, so the file is replaced,
        // not rewritten in place.
        return [text](const fs::path& file) {
            fs::path other = file.string() + ".other";
            std::ofstream(other) << text;
            fs::rename(other, file);
        };
    };
    const Case cases[] = {
        {"cut short", [](const fs::path& file) { fs::resize_file(file, 10); }, R"({
  "langu)"},
        {"removed", [](const fs::path& file) { fs::remove(file); }, std::nullopt},
        {"replaced by an array", replace_with("[1, 2]"), "[1, 2]"},
        {"replaced by a number", replace_with("7"), "7"},
    };
    shell::plugins::StoreOptions manual;
    manual.auto_save.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove_all(folder());
        fs::create_directories(folder());
        std::ofstream(settings_file()) << R"({"theme": "dark"})";
        auto plugin = make_plugin();
        auto store = plugin->load("settings.json", manual).value();
        store->set("language", "de");
        // This save writes language beside the theme the file already held.
        ASSERT_TRUE(store->save().has_value());
        c.make(settings_file());

        store->set("zoom", 2);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(store->save().has_value());
        std::string error_output = ::testing::internal::GetCapturedStderr();
        // Whatever the fault, the file now holds all three keys, not only the latest change.
        EXPECT_EQ(Json::parse(read_text(settings_file())), Json({{"theme", "dark"}, {"language", "de"}, {"zoom", 2}}));

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) aside.push_back(entry.path());
        // An unreadable file is moved aside with one message line. A removed file leaves no copy
        // and no output.
        if (c.kept_aside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(read_text(aside[0]), *c.kept_aside);
            EXPECT_THAT(error_output, ::testing::StartsWith("LumenBrook: "));
            EXPECT_THAT(error_output, ::testing::HasSubstr(aside[0].string()));
            EXPECT_EQ(std::count(error_output.begin(), error_output.end(), '\n'), 1);
        } else {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(error_output, "");
        }

        // Another program saves a key of its own; this store's next save keeps it.
        Json theirs = Json::parse(read_text(settings_file()));
        theirs["other"] = true;
        // Stands for another program's save; the next save must merge with it again.
        replace_with(theirs.dump())(settings_file());
        store->set("zoom", 3);
        ASSERT_TRUE(store->save().has_value());
        EXPECT_EQ(Json::parse(read_text(settings_file())),
                  Json({{"theme", "dark"}, {"language", "de"}, {"zoom", 3}, {"other", true}}));
    }
}

TEST_F(TheStorePlugin, UnreadableStoreFailsToLoadAndIsRetriedLater) {
    // A folder stands where the store file should be.
    fs::create_directories(settings_file());  // a folder where the file should be
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json");
    ASSERT_FALSE(store.has_value());
    EXPECT_THAT(store.error(), ::testing::HasSubstr("(os error 21)"));
    fs::remove(settings_file());
    // Once the folder is gone the load succeeds, so the earlier failure is not remembered.
    EXPECT_TRUE(plugin->load("settings.json").has_value());
}

TEST_F(TheStorePlugin, SavingKeepsTheFilesPermissions) {
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    // The first save creates the file, so its mode can be set before the second save.
    ASSERT_TRUE(store->save().has_value());
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    store->set("a", 1);
    ASSERT_TRUE(store->save().has_value());
    // The mode set between saves, read and write for the owner plus read for the group, survives
    // the next save.
    EXPECT_EQ(fs::status(settings_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Two programs saving one store file, killed at any moment of their saves,
// leave the old whole file or a new one that holds both programs' keys, never
// an empty or half-written one.
TEST_F(TheStorePlugin, KillingTwoSavingProcessesNeverLeavesABrokenFileOrLosesAKey) {
    {
        // Both counters are seeded at 0 and saved; the plug-in and store go at the end of the
        // block.
        auto plugin = make_plugin();
        auto store = plugin->load("settings.json").value();
        store->set("counter_a", 0);
        store->set("counter_b", 0);
        ASSERT_TRUE(store->save().has_value());
    }
    // A child saves a changing, sizeable key of its own until it is killed,
    // and says so after each of its first two saves. In memory it shares
    // with this process it marks whether it is in the middle of a save.
    auto* in_save = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(in_save, MAP_FAILED);
    auto mark_of = [](const std::string& name) { return name == "a" ? 0 : 1; };
    // Returns the child's id and the read end of its pipe, or -1 if no pipe could be made. The
    // child never returns: it saves until killed, or exits 3 or 4 on a failed load or save.
    auto start_saver = [this, in_save, mark_of](const std::string& name, int& ready_fd) {
        int ready[2];
        if (pipe(ready) != 0) return pid_t(-1);
        pid_t child = fork();
        if (child != 0) {
            close(ready[1]);
            ready_fd = ready[0];
            return child;
        }
        close(ready[0]);
        shell::plugins::StorePlugin plugin([this] { return std::expected<fs::path, std::string>(folder()); });
        shell::plugins::StoreOptions manual;
        manual.auto_save.reset();
        auto store = plugin.load("settings.json", manual);
        if (!store) _exit(3);
        // The counter goes on from what the file holds, so across rounds it only grows.
        std::int64_t counter = (*store)->get("counter_" + name).value_or(0).get<std::int64_t>();
        for (int saves = 1;; ++saves) {
            ++counter;
            (*store)->set("counter_" + name, counter);
            (*store)->set("blob_" + name, std::string(static_cast<std::size_t>(counter % 7 + 1) * 8000, 'x'));
            in_save[mark_of(name)] = 1;
            if (!(*store)->save()) _exit(4);
            in_save[mark_of(name)] = 0;
            // One byte follows each of the first two saves, then the write end closes.
            if (saves <= 2) (void)!write(ready[1], "s", 1);
            if (saves == 2) close(ready[1]);
        }
    };
    // A fixed seed repeats the same kill timings on every run.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> share_of_a_save(0.0, 1.0);
    std::map<std::string, std::int64_t> last_counter{{"a", 0}, {"b", 0}};
    int interrupted = 0;
    for (int round = 0; round < 100; ++round) {
        std::map<std::string, std::pair<pid_t, int>> savers;
        for (const auto& [name, counter] : last_counter) {
            int ready_fd = -1;
            pid_t child = start_saver(name, ready_fd);
            ASSERT_GT(child, 0);
            savers[name] = {child, ready_fd};
        }
        // The time between the first saves and the second ones is how long
        // a save takes in this build on this machine.
        bool saving = true;
        char signal_byte;
        // The first read of each saver waits for its first save. The read comes before saving in
        // the test, so it happens even after an earlier failure.
        for (auto& [name, saver] : savers) saving = read(saver.second, &signal_byte, 1) == 1 && saving;
        auto first_saves = std::chrono::steady_clock::now();
        for (auto& [name, saver] : savers) {
            saving = read(saver.second, &signal_byte, 1) == 1 && saving;
            close(saver.second);
        }
        // The time between first and second saves measures about one save.
        auto save_time = std::chrono::steady_clock::now() - first_saves;
        // The kills land anywhere in the streams of saves that follow.
        if (saving) std::this_thread::sleep_for(save_time * share_of_a_save(random));
        for (auto& [name, saver] : savers) kill(saver.first, SIGKILL);
        for (auto& [name, saver] : savers) {
            int status = 0;
            waitpid(saver.first, &status, 0);
            // A child that exited by itself with 3 or 4 fails the test.
            ASSERT_TRUE(saving && WIFSIGNALED(status))
                << "the saving child " << name << " stopped by itself with " << WEXITSTATUS(status);
            // A kill that came between the marks interrupted a save.
            if (in_save[mark_of(name)] != 0) ++interrupted;
            in_save[mark_of(name)] = 0;
        }

        std::string text = read_text(settings_file());
        // After each round the file must be a whole JSON object.
        ASSERT_FALSE(text.empty()) << "round " << round;
        Json content = Json::parse(text, nullptr, false);
        ASSERT_FALSE(content.is_discarded()) << "round " << round;
        ASSERT_TRUE(content.is_object());
        for (auto& [name, last] : last_counter) {
            ASSERT_TRUE(content.contains("counter_" + name)) << "round " << round << " lost " << name;
            std::int64_t counter = content["counter_" + name].get<std::int64_t>();
            // Each child saved at least twice this round, so both counters must exceed last
            // round's.
            ASSERT_GT(counter, last) << "round " << round;
            last = counter;
        }
        // A kill in the middle of a save leaves no new file, but in the moment
        // between naming it and its rename: then a hidden one of that saver,
        // which the next save removes.
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (name == "settings.json" || name == "settings.json.lock") continue;
            bool of_this_round = false;
            for (const auto& [saver_name, saver] : savers)
                of_this_round = of_this_round ||
                                name.starts_with(".settings.json.lumenbrook-save-" + std::to_string(saver.first) + "-");
            EXPECT_TRUE(of_this_round) << "round " << round << " left " << name;
        }
    }
    munmap(const_cast<int*>(in_save), sizeof(int) * 2);
    // With 100 rounds of two kills each, at least one kill must have interrupted a save, or the
    // run did not test that case.
    EXPECT_GT(interrupted, 0);
    std::printf("%d of 200 kills interrupted a save\n", interrupted);
}

}  // namespace
}  // namespace lumenbrook::shell::plugins
