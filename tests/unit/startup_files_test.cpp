/*
 * Tests how the host picks startup files from command-line arguments, queues them for the page,
 * and answers a window's close request. The fixture moves the process into a temporary folder and
 * builds regular files, a folder and links there, so relative arguments resolve against it. The
 * queue tests check three things: one "lumenbrook:open-files" event carries the kept names,
 * "take_pending_open_files" hands them over exactly once, and a failed emit still leaves them
 * queued.
 */
#include "host/startup_files.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lumenbrook;
using namespace lumenbrook::host;
using lumenbrook::testing::FakeApp;

namespace {

class StartupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The old working folder is saved before the change so TearDown can restore it; later
        // tests would otherwise run inside a removed folder.
        m_old_cwd = fs::current_path();
        fs::current_path(m_dir.path());
        std::ofstream("a.png") << "a";
        std::ofstream("b.png") << "b";
        std::ofstream("-dash.png") << "d";
        fs::create_directory("photos");
        // The three links cover a link to a regular file, a link to a folder and a link whose
        // target does not exist.
        fs::create_symlink("a.png", "link-to-file");
        fs::create_symlink("photos", "link-to-folder");
        fs::create_symlink("missing", "broken-link");
    }
    void TearDown() override { fs::current_path(m_old_cwd); }

    lumenbrook::testing::TempDir m_dir;
    fs::path m_old_cwd;
};

TEST_F(StartupFiles, FilterKeepsExistingRegularFilesInCommandLineOrder) {
    // Of these, only "a.png", "b.png", the repeated "a.png" and "link-to-file" pass: options, the
    // folder, missing names, dangling or folder links, "-dash.png" and the last name are dropped,
    // and duplicates keep their places.
    std::vector<std::string> args{"a.png", "-x", "photos", "missing.png", "b.png", "a.png", "-dash.png", "-",
                                  "link-to-file", "link-to-folder", "broken-link", "\xff\xfe.png"};
    EXPECT_EQ(host::collect_startup_file_args(args),
              (std::vector<std::string>{"a.png", "b.png", "a.png", "link-to-file"}));
}

TEST_F(StartupFiles, QueueEmitsOnceAndDrainsOnce) {
    FakeApp app;
    ASSERT_TRUE(host::queue_startup_files(app, {"a.png", "-x", "b.png"}).has_value());
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].first, "lumenbrook:open-files");
    EXPECT_EQ(app.emitted[0].second, nlohmann::json({"a.png", "b.png"}));

    EXPECT_EQ(lumenbrook::testing::invoke(app, "take_pending_open_files").json(), nlohmann::json({"a.png", "b.png"}));
    // The second take answers an empty array because the first one drained the queue.
    EXPECT_EQ(lumenbrook::testing::invoke(app, "take_pending_open_files").json(), nlohmann::json::array());
}

TEST_F(StartupFiles, NothingPassingSendsNoEventAndAFailedEmitKeepsTheQueue) {
    FakeApp app;
    // An empty argument list is still a success but emits nothing.
    ASSERT_TRUE(host::queue_startup_files(app, {}).has_value());
    EXPECT_TRUE(app.emitted.empty());

    app.emit_error = "no listener";
    // The emit fails, yet the call succeeds and the name stays queued for the page to take.
    ASSERT_TRUE(host::queue_startup_files(app, {"b.png"}).has_value());
    EXPECT_EQ(lumenbrook::testing::invoke(app, "take_pending_open_files").json(), nlohmann::json({"b.png"}));
}

TEST(CloseRequest, KeepsTheWindowOnlyWhenTheQuitRequestWasHandedOver) {
    FakeApp app;
    shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested, "main"};
    // Each close request of "main" is prevented and emits "lumenbrook:quit-requested" with an
    // empty object, so two requests give two events.
    host::handle_window_event(app, close);
    EXPECT_TRUE(close.close_prevented);
    host::handle_window_event(app, close);
    ASSERT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(app.emitted[1], (std::pair<std::string, nlohmann::json>{"lumenbrook:quit-requested", nlohmann::json::object()}));

    app.emit_error = "gone";
    shell::WindowEvent failing{shell::WindowEvent::Kind::CloseRequested, "main"};
    // When the quit event cannot be emitted, the close goes ahead.
    host::handle_window_event(app, failing);
    EXPECT_FALSE(failing.close_prevented);

    app.emit_error.reset();
    app.windows.clear();
    shell::WindowEvent no_main{shell::WindowEvent::Kind::CloseRequested, "main"};
    // With no windows left, the request is not prevented and no third event is sent.
    host::handle_window_event(app, no_main);
    EXPECT_FALSE(no_main.close_prevented);
    EXPECT_EQ(app.emitted.size(), 2u);
}

}  // namespace
