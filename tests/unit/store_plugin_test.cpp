#include "shell/store_plugin.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumenbrook::shell {
namespace {

using namespace std::chrono_literals;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeAnswer;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds JSON for which `done` holds; false after 5 s.
bool wait_for_file(const fs::path& file, const std::function<bool(const Json&)>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        Json content = Json::parse(read_text(file), nullptr, false);
        if (!content.is_discarded() && done(content)) return true;
    }
    return false;
}

class StorePluginTest : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path() / "app.lumenbrook"; }
    fs::path settings_file() const { return folder() / "settings.json"; }
    std::unique_ptr<StorePlugin> make_plugin() {
        return std::make_unique<StorePlugin>([this] { return std::expected<fs::path, std::string>(folder()); });
    }

    // A call of the page: "plugin:store|<operation>".
    CapturedAnswer page(StorePlugin& plugin, std::string operation, Json args) {
        std::shared_ptr<CapturedAnswer> out;
        PluginCall call = lumenbrook::testing::make_plugin_call(m_app, std::move(operation), std::move(args), out);
        plugin.invoke(std::move(call));
        return *out;
    }

    lumenbrook::testing::TempDir m_temp;
    lumenbrook::testing::FakeApp m_app;
};

TEST_F(StorePluginTest, PageAndHostShareOneStorePerFileName) {
    auto plugin = make_plugin();
    EXPECT_EQ(page(*plugin, "get_store", {{"path", "settings.json"}}).text, "null");
    EXPECT_EQ(page(*plugin, "set", {{"path", "settings.json"}, {"key", "theme"}, {"value", "dark"}}).text, "null");
    auto host = plugin->load("settings.json").value();
    EXPECT_EQ(host->get("theme"), Json("dark"));
    host->set("filesystem", {{"lastOpenDirectory", "/pictures"}});
    EXPECT_EQ(page(*plugin, "get", {{"path", "./settings.json"}, {"key", "filesystem"}}).json(),
              Json({{"lastOpenDirectory", "/pictures"}}));
    EXPECT_EQ(page(*plugin, "get_store", {{"path", "settings.json"}}).text, "\"settings.json\"");
    EXPECT_EQ(plugin->load("settings.json").value(), host);
    EXPECT_NE(plugin->load("other.json").value(), host);
}

TEST_F(StorePluginTest, PageOperations) {
    auto plugin = make_plugin();
    const Json store = {{"path", "prefs.json"}};
    auto with = [&](Json extra) {
        Json args = store;
        args.update(extra);
        return args;
    };
    ASSERT_EQ(page(*plugin, "load", with({{"options", {{"defaults", {{"zoom", 1}}}, {"autoSave", false}}}})).text,
              "\"prefs.json\"");
    struct Step {
        std::string operation;
        Json args;
        std::string answer;
    };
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
        EXPECT_EQ(got.kind, CapturedAnswer::Kind::Json) << got.text;
        EXPECT_EQ(got.text, step.answer);
    }
    // Saved explicitly only: the file holds what "save" wrote.
    EXPECT_EQ(Json::parse(read_text(folder() / "prefs.json")), Json({{"panel", {{"open", true}}}, {"zoom", 1}}));

    for (const Json& bad : {Json{{"key", "k"}}, Json{{"path", "../escape.json"}}, Json{{"path", "/etc/x.json"}},
                            Json{{"path", ""}}, Json{{"path", "prefs.json"}, {"key", 5}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(page(*plugin, "get", bad).kind, CapturedAnswer::Kind::Failure);
    }
}

TEST_F(StorePluginTest, AutoSaveFollowsABurstOfChangesAndDestructionSavesWhatIsPending) {
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    for (int i = 0; i < 200; ++i) store->set("counter", i);
    EXPECT_TRUE(wait_for_file(settings_file(), [](const Json& content) { return content.value("counter", -1) == 199; }));

    // A change whose auto-save is not due yet is saved when the store goes.
    store->set("counter", 500);
    store.reset();
    plugin.reset();
    EXPECT_EQ(Json::parse(read_text(settings_file()))["counter"], 500);
}

TEST_F(StorePluginTest, SavePendingWritesAChangeBeforeItsAutoSaveIsDue) {
    // The program ends without destroying its plug-ins, so it asks for this
    // save explicitly.
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json", {Json::object(), std::chrono::milliseconds(60000)}).value();
    store->set("theme", "dark");
    plugin->save_pending();
    EXPECT_EQ(Json::parse(read_text(settings_file()))["theme"], "dark");
}

TEST_F(StorePluginTest, UpdatesOfOneValueFromManyThreadsKeepEveryMember) {
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    std::vector<std::jthread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                store->update("filesystem", [&](Json& value) {
                    if (!value.is_object()) value = Json::object();
                    value["key" + std::to_string(t) + "-" + std::to_string(i)] = i;
                });
        });
    writers.clear();
    EXPECT_EQ(store->get("filesystem")->size(), 400u);
}

TEST_F(StorePluginTest, AFileThatIsNotAJsonObjectIsMovedAsideAndTheStoreStartsEmpty) {
    for (const std::string& content : {std::string("{\"theme\": \"dark\""), std::string("[1, 2]"), std::string()}) {
        SCOPED_TRACE(content);
        fs::remove_all(folder());
        fs::create_directories(folder());
        std::ofstream(settings_file()) << content;
        auto plugin = make_plugin();
        ::testing::internal::CaptureStderr();
        auto store = plugin->load("settings.json");
        std::string error_output = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store.has_value()) << store.error();
        EXPECT_EQ((*store)->length(), 0u);
        EXPECT_THAT(error_output, ::testing::StartsWith("LumenBrook: "));
        EXPECT_EQ(std::count(error_output.begin(), error_output.end(), '\n'), 1);

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_text(aside[0]), content);
        EXPECT_THAT(error_output, ::testing::HasSubstr(aside[0].string()));
        EXPECT_FALSE(fs::exists(settings_file()));

        // The program goes on with the empty store.
        (*store)->set("theme", "light");
        ASSERT_TRUE((*store)->save().has_value());
        EXPECT_EQ(Json::parse(read_text(settings_file())), Json({{"theme", "light"}}));
    }
}

TEST_F(StorePluginTest, UnreadableStoreFailsToLoadAndIsRetriedLater) {
    fs::create_directories(settings_file());  // a folder where the file should be
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json");
    ASSERT_FALSE(store.has_value());
    EXPECT_THAT(store.error(), ::testing::HasSubstr("(os error 21)"));
    fs::remove(settings_file());
    EXPECT_TRUE(plugin->load("settings.json").has_value());
}

TEST_F(StorePluginTest, SavingKeepsTheFilesPermissions) {
    auto plugin = make_plugin();
    auto store = plugin->load("settings.json").value();
    ASSERT_TRUE(store->save().has_value());
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    store->set("a", 1);
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(fs::status(settings_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A process killed at any moment of a save leaves the old whole file or the
// new one, never an empty or half-written one.
TEST_F(StorePluginTest, KillingASavingProcessNeverLeavesABrokenFile) {
    {
        auto plugin = make_plugin();
        auto store = plugin->load("settings.json").value();
        store->set("counter", 0);
        ASSERT_TRUE(store->save().has_value());
    }
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 5000);
    std::int64_t last_counter = 0;
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves a changing, sizeable store until it is killed,
            // and says so once its first save is through.
            close(ready[0]);
            StorePlugin plugin([this] { return std::expected<fs::path, std::string>(folder()); });
            StoreOptions manual;
            manual.auto_save.reset();
            auto store = plugin.load("settings.json", manual);
            if (!store) _exit(3);
            std::int64_t counter = (*store)->get("counter").value_or(0).get<std::int64_t>();
            for (;;) {
                ++counter;
                (*store)->set("counter", counter);
                (*store)->set("blob", std::string(static_cast<std::size_t>(counter % 7 + 1) * 8000, 'x'));
                if (!(*store)->save()) _exit(4);
                if (ready[1] >= 0) {
                    (void)!write(ready[1], "s", 1);
                    close(ready[1]);
                    ready[1] = -1;
                }
            }
        }
        close(ready[1]);
        char signal_byte;
        bool saving = read(ready[0], &signal_byte, 1) == 1;
        close(ready[0]);
        // The kill lands anywhere in the stream of saves that follows.
        if (saving) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(saving && WIFSIGNALED(status)) << "the saving child stopped by itself with " << WEXITSTATUS(status);

        std::string text = read_text(settings_file());
        ASSERT_FALSE(text.empty()) << "round " << round;
        Json content = Json::parse(text, nullptr, false);
        ASSERT_FALSE(content.is_discarded()) << "round " << round;
        ASSERT_TRUE(content.is_object());
        std::int64_t counter = content["counter"].get<std::int64_t>();
        ASSERT_GT(counter, last_counter);
        last_counter = counter;
    }
    // Kills came in the middle of saves: each leaves its unfinished new file.
    int interrupted = 0;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("settings.json.tmp-")) ++interrupted;
    EXPECT_GT(interrupted, 0);
    std::printf("%d of 200 kills interrupted a save\n", interrupted);
}

}  // namespace
}  // namespace lumenbrook::shell
