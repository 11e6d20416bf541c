/*
 * Tests the host dialog commands end to end. Each call is dispatched as the shell would, with a
 * fake dialog backend and a store plug-in rooted in a temporary data folder. A WaitableAnswer lets
 * the test block until the asynchronous reply arrives after it has fired a dialog callback. The
 * tests cover argument checking, the title, filters and start folder each command derives, and how
 * picks become answers. They also cover how a pick's folder is remembered under the filesystem
 * member of settings.json, including when that file is stale, malformed, unreadable or unwritable,
 * and the fallback order for the default folder.
 */
#include "host/command_table.hpp"
#include "host/dialogs.hpp"
#include "host/host_config.hpp"
#include "shell/plugins/store_plugin.hpp"
#include "support/environment_guard.hpp"
#include "support/fake_app.hpp"
#include "support/fake_dialog_backend.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace lumenbrook::host {
namespace {

using namespace std::chrono_literals;
using shell::plugins::FilePick;
using testing::CapturedAnswer;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using testing::FakeDialogBackend;
using testing::WAIT_LIMIT;

// An answer channel that a test can wait on.
class WaitableAnswer : public shell::AnswerChannel {
public:
    // Shared between the channel, which the command owns and may destroy, and the test, so the
    // answer stays readable after the call is gone.
    struct Box {
        std::mutex mutex;
        std::condition_variable ready;
        CapturedAnswer answer;

        // The answer, once it has come (an empty answer after WAIT_LIMIT).
        CapturedAnswer wait() {
            std::unique_lock lock(mutex);
            // Waits until at least one answer is recorded or WAIT_LIMIT passes; on timeout answers
            // is still 0 and the copy returned is a default CapturedAnswer.
            ready.wait_for(lock, WAIT_LIMIT, [&] { return answer.answers > 0; });
            return answer;
        }
        bool answered() {
            std::lock_guard lock(mutex);
            return answer.answers > 0;
        }
    };
    explicit WaitableAnswer(std::shared_ptr<Box> box) : m_box(std::move(box)) {}
    void succeed_json(std::string text) override { record(CapturedAnswer::Kind::Json, std::move(text)); }
    void succeed_bytes(UniqueFd, shell::wire::BytesForm) override { record(CapturedAnswer::Kind::Binary, ""); }
    void fail(std::string text) override { record(CapturedAnswer::Kind::Failure, std::move(text)); }

private:
    // Every reply path lands here, so answers counts replies; the lock is released before
    // notify_all so a woken waiter does not block on it.
    void record(CapturedAnswer::Kind kind, std::string text) {
        {
            std::lock_guard lock(m_box->mutex);
            m_box->answer.kind = kind;
            m_box->answer.text = std::move(text);
            ++m_box->answer.answers;
        }
        m_box->ready.notify_all();
    }
    std::shared_ptr<Box> m_box;
};

using lumenbrook::testing::EnvironmentGuard;

class DialogCommands : public ::testing::Test {
protected:
    // HOME points at a fresh empty folder and XDG_PICTURES_DIR is unset, so with no Pictures
    // folder the dialogs start in m_home.
    DialogCommands() {
        fs::create_directories(m_home);
        m_env.set("HOME", m_home.string());
        m_env.set("XDG_PICTURES_DIR", std::nullopt);
        m_env.set("XDG_DATA_HOME", (m_temp.path() / "data").string());
        // The provider reads XDG_DATA_HOME when it is called, which resolves to the same folder
        // that settings_file() names.
        app.manage<shell::plugins::StorePlugin>([] {
            return std::expected<fs::path, std::string>(fs::path(std::getenv("XDG_DATA_HOME")) / "app.lumenbrook");
        });
        auto backend = std::make_unique<FakeDialogBackend>();
        // The raw pointer is kept before ownership moves into the app.
        dialogs = backend.get();
        app.manage<shell::plugins::DialogPlugin>(std::move(backend));
    }

    // Dispatches the call as the shell would; the answer comes later.
    std::shared_ptr<WaitableAnswer::Box> start(std::string name, Json args) {
        auto box = std::make_shared<WaitableAnswer::Box>();
        shell::HostCommandCall call;
        call.name = std::move(name);
        call.body = std::move(args);
        call.answer = std::make_unique<WaitableAnswer>(box);
        call.app = &app;
        // dispatch_command returns true for a recognised command; the answer itself reaches the
        // box later.
        EXPECT_TRUE(host::dispatch_command(std::move(call)));
        return box;
    }

    fs::path settings_file() const { return m_temp.path() / "data" / "app.lumenbrook" / "settings.json"; }
    Json settings() const {
        std::ifstream in(settings_file());
        // Throws if the file is missing or not JSON, so it is only called where a write is
        // expected.
        return Json::parse(in);
    }
    void write_settings(const Json& content) {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << content.dump();
    }
    fs::path make_folder(const std::string& name) {
        fs::path folder = m_temp.path() / name;
        fs::create_directories(folder);
        return folder;
    }

    // Member order matters: m_home is built from m_temp, and app is destroyed before m_env and
    // m_temp.
    lumenbrook::testing::TempDir m_temp;
    fs::path m_home = m_temp.path() / "home";
    EnvironmentGuard m_env;
    lumenbrook::testing::FakeApp app;
    FakeDialogBackend* dialogs = nullptr;
};

TEST_F(DialogCommands, OpenFilesTitleAndFiltersFollowImagesOnly) {
    struct Case {
        Json args;
        std::string title;
        std::size_t filters;
    };
    const Case cases[] = {
        {Json::object(), "Open", 0},
        {{{"imagesOnly", nullptr}}, "Open", 0},
        {{{"imagesOnly", false}}, "Open", 0},
        {{{"imagesOnly", true}}, "Open Image", 2},
    };
    // shown counts dialogs across the loop, because the backend keeps every dialog shown in the
    // fixture.
    std::size_t shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto answer = start("open_files", c.args);
        auto& dialog = dialogs->wait_for_dialog(++shown);
        const auto& options = *dialog.file_options;
        EXPECT_EQ(options.title, c.title);
        EXPECT_EQ(options.selection, shell::plugins::DialogSelection::SeveralFiles);
        EXPECT_EQ(options.start_folder, m_home);
        ASSERT_EQ(options.filters.size(), c.filters);
        if (c.filters == 2) {
            EXPECT_EQ(options.filters[0].name, "Images");
            // The image filter lists 61 extensions, starting with png and ending with lbm, and is
            // followed by a catch-all filter.
            ASSERT_EQ(options.filters[0].extensions.size(), 61u);
            EXPECT_EQ(options.filters[0].extensions.front(), "png");
            EXPECT_EQ(options.filters[0].extensions[13], "svg");
            EXPECT_EQ(options.filters[0].extensions.back(), "lbm");
            EXPECT_EQ(options.filters[1], (shell::plugins::FileTypeFilter{"All files", {"*"}}));
        }
        // A cancelled open answers an empty array rather than null.
        dialog.files(std::nullopt);
        auto got = answer->wait();
        EXPECT_EQ(got.kind, CapturedAnswer::Kind::Json);
        EXPECT_EQ(got.text, "[]");
    }
    // Cancelling leaves the store file alone.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(DialogCommands, ArgumentErrorsOpenNoDialog) {
    struct Case {
        std::string command;
        Json args;
        std::string message;
    };
    // Messages name the offending key, the command and the type mismatch; a missing key and a null
    // value are reported differently.
    const Case cases[] = {
        {"open_files", {{"imagesOnly", "yes"}},
         "invalid args `imagesOnly` for command `open_files`: invalid type: string \"yes\", expected a boolean"},
        {"open_files", {{"imagesOnly", 1}},
         "invalid args `imagesOnly` for command `open_files`: invalid type: integer `1`, expected a boolean"},
        {"pick_save_path", Json::object(),
         "invalid args `defaultName` for command `pick_save_path`: command pick_save_path missing required key defaultName"},
        {"pick_save_path", {{"defaultName", "a.png"}, {"directoryKey", 3}},
         "invalid args `directoryKey` for command `pick_save_path`: invalid type: integer `3`, expected a string"},
        {"confirm_dialog", {{"message", "Discard?"}},
         "invalid args `title` for command `confirm_dialog`: command confirm_dialog missing required key title"},
        {"confirm_dialog", {{"message", nullptr}, {"title", "t"}},
         "invalid args `message` for command `confirm_dialog`: invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto got = start(c.command, c.args)->wait();
        ASSERT_EQ(got.kind, CapturedAnswer::Kind::Failure);
        EXPECT_EQ(got.message(), c.message);
    }
    // Bad arguments are rejected before any dialog is shown.
    EXPECT_EQ(dialogs->shown(), 0u);
}

TEST_F(DialogCommands, OpenFilesAnswersEntriesAndRemembersTheFirstPicksFolder) {
    fs::path first = make_folder("first"), second = make_folder("second");
    auto answer = start("open_files", {{"imagesOnly", true}});
    // The Url pick is percent-decoded, and the invalid byte in the last path is replaced by
    // U+FFFD, whose entry then gets the name unknown.
    dialogs->wait_for_dialog().files(std::vector<shell::plugins::FilePick>{
        {shell::plugins::FilePick::Kind::LocalPath, (second / "b.png").string()},
        {shell::plugins::FilePick::Kind::Url, "file://" + (first / "with%20blank.png").string()},
        {shell::plugins::FilePick::Kind::LocalPath, (first / "bad\xff.png").string()},
    });
    auto got = answer->wait();
    ASSERT_EQ(got.kind, CapturedAnswer::Kind::Json) << got.text;
    nlohmann::ordered_json expected = nlohmann::ordered_json::array({
        {{"name", "b.png"}, {"path", (second / "b.png").string()}},
        {{"name", "with blank.png"}, {"path", (first / "with blank.png").string()}},
        {{"name", "unknown"}, {"path", (first / "bad\xEF\xBF\xBD.png").string()}},
    });
    EXPECT_EQ(got.text, expected.dump());
    // The file is written before the answer leaves.
    EXPECT_EQ(settings()["filesystem"], Json({{"lastOpenDirectory", second.string()}}));

    // The next dialog starts there.
    auto again = start("open_files", Json::object());
    auto& dialog = dialogs->wait_for_dialog(2);
    EXPECT_EQ(dialog.file_options->start_folder, second);
    dialog.files(std::nullopt);
    again->wait();
}

TEST_F(DialogCommands, UnconvertiblePickFailsAndRemembersNothing) {
    auto answer = start("open_files", Json::object());
    // One pick that cannot become a local path fails the whole call, even though the other pick
    // was valid.
    dialogs->wait_for_dialog().files(std::vector<shell::plugins::FilePick>{
        {shell::plugins::FilePick::Kind::LocalPath, (make_folder("a") / "ok.png").string()},
        {shell::plugins::FilePick::Kind::Url, "sftp://host/picture.png"},
    });
    auto got = answer->wait();
    ASSERT_EQ(got.kind, CapturedAnswer::Kind::Failure);
    EXPECT_THAT(got.message(), ::testing::HasSubstr("sftp://host/picture.png"));
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(DialogCommands, StaleOrMalformedRememberedFoldersAreIgnoredAndReplaced) {
    fs::path gone = m_temp.path() / "gone";
    fs::path file = m_temp.path() / "a-file";
    std::ofstream(file) << "x";
    // With a Pictures folder under HOME, that folder is the start whenever the remembered one is
    // unusable.
    fs::path pictures = make_folder("home/Pictures");
    fs::path picked = make_folder("picked");
    struct Case {
        Json filesystem;
        Json after;  // "filesystem" after a pick in `picked`
    };
    // Each case holds a remembered value that cannot be used: a missing folder, a plain file, a
    // non-string, or a filesystem member that is not an object. The pick replaces only
    // lastOpenDirectory and keeps sibling members, or replaces a non-object with a fresh object.
    const Case cases[] = {
        {{{"lastOpenDirectory", gone.string()}, {"lastExportDirectory", "/x"}},
         {{"lastOpenDirectory", picked.string()}, {"lastExportDirectory", "/x"}}},
        {{{"lastOpenDirectory", file.string()}}, {{"lastOpenDirectory", picked.string()}}},
        {{{"lastOpenDirectory", 7}}, {{"lastOpenDirectory", picked.string()}}},
        {12, {{"lastOpenDirectory", picked.string()}}},
        {Json::array({picked.string()}), {{"lastOpenDirectory", picked.string()}}},
    };
    std::size_t shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filesystem.dump());
        // A fresh store each time, loaded from the file written here.
        app.manage<shell::plugins::StorePlugin>([this] { return std::expected<fs::path, std::string>(settings_file().parent_path()); });
        write_settings({{"filesystem", c.filesystem}, {"theme", "dark"}});
        auto answer = start("open_files", Json::object());
        auto& dialog = dialogs->wait_for_dialog(++shown);
        EXPECT_EQ(dialog.file_options->start_folder, pictures);
        // Reading changed nothing.
        EXPECT_EQ(settings()["filesystem"], c.filesystem);
        dialog.files(std::vector<shell::plugins::FilePick>{{shell::plugins::FilePick::Kind::LocalPath, (picked / "x.png").string()}});
        EXPECT_EQ(answer->wait().kind, CapturedAnswer::Kind::Json);
        // theme survives, so the write merges into the existing document.
        EXPECT_EQ(settings(), Json({{"filesystem", c.after}, {"theme", "dark"}}));
    }
}

TEST_F(DialogCommands, PickSaveStartsInTheGivenOrRememberedFolderAndRemembersUnderItsKey) {
    fs::path given = make_folder("given"), remembered = make_folder("remembered"), exports = make_folder("exports");
    fs::path a_file = m_temp.path() / "plain-file";
    std::ofstream(a_file) << "x";
    // The empty-string member is a legal key, used by the directoryKey "" case below.
    write_settings({{"filesystem", {{"lastSaveDirectory", remembered.string()}, {"", exports.string()}}}});
    struct Case {
        Json args;
        fs::path start;
        std::string key;  // the member that the pick replaces
    };
    // A defaultDirectory naming an existing folder wins. A file, a missing path or an empty string
    // falls back to the folder remembered under the key, which is lastSaveDirectory when
    // directoryKey is absent or null. A key with nothing stored falls back to the default folder,
    // here m_home.
    const Case cases[] = {
        {{{"defaultName", "a.png"}, {"defaultDirectory", given.string()}}, given, "lastSaveDirectory"},
        {{{"defaultName", "a.png"}, {"defaultDirectory", a_file.string()}}, remembered, "lastSaveDirectory"},
        {{{"defaultName", "a.png"}, {"defaultDirectory", (m_temp.path() / "missing").string()}}, remembered, "lastSaveDirectory"},
        {{{"defaultName", "a.png"}, {"defaultDirectory", ""}, {"directoryKey", nullptr}}, remembered, "lastSaveDirectory"},
        {{{"defaultName", "a.png"}, {"directoryKey", ""}}, exports, ""},
        {{{"defaultName", "a.png"}, {"directoryKey", "lastExportDirectory"}}, m_home, "lastExportDirectory"},
    };
    std::size_t shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        Json before = settings()["filesystem"];
        auto answer = start("pick_save_path", c.args);
        auto& dialog = dialogs->wait_for_dialog(++shown);
        EXPECT_EQ(dialog.file_options->start_folder, c.start);
        EXPECT_EQ(dialog.file_options->title, "Save");
        EXPECT_EQ(dialog.file_options->suggested_name, "a.png");
        EXPECT_EQ(dialog.file_options->selection, shell::plugins::DialogSelection::SavePath);
        fs::path chosen = make_folder("chosen" + std::to_string(shown)) / "out.png";
        dialog.save(shell::plugins::FilePick{shell::plugins::FilePick::Kind::LocalPath, chosen.string()});
        auto got = answer->wait();
        EXPECT_EQ(got.text, Json(chosen.string()).dump());
        Json expected = before;
        // The pick's parent folder is stored under the case's key, with all other members
        // unchanged.
        expected[c.key] = chosen.parent_path().string();
        EXPECT_EQ(settings()["filesystem"], expected);
        // Restores the file and reloads the store, so every case starts from the same remembered
        // folders.
        write_settings({{"filesystem", before}});
        app.manage<shell::plugins::StorePlugin>([this] { return std::expected<fs::path, std::string>(settings_file().parent_path()); });
    }
}

TEST_F(DialogCommands, PickSaveFilterComesFromTheNamesExtension) {
    struct Case {
        std::string name;
        std::optional<shell::plugins::FileTypeFilter> filter;
    };
    // The filter comes from the text after the name's last dot: the name is upper-cased, with ß
    // becoming SS, and the extension is lower-cased. A trailing dot yields an empty filter. A dot
    // only in a folder part, a leading dot, .. or no dot at all give no filter.
    const Case cases[] = {
        {"photo.JPG", shell::plugins::FileTypeFilter{"JPG", {"jpg"}}},
        {"archive.tar.gz", shell::plugins::FileTypeFilter{"GZ", {"gz"}}},
        {"map.Straße", shell::plugins::FileTypeFilter{"STRASSE", {"straße"}}},
        {"photo.", shell::plugins::FileTypeFilter{"", {""}}},
        {"folder.d/plain", std::nullopt},
        {"plain", std::nullopt},
        {".png", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    std::size_t shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = start("pick_save_path", {{"defaultName", c.name}});
        auto& dialog = dialogs->wait_for_dialog(++shown);
        EXPECT_EQ(dialog.file_options->suggested_name, c.name);
        if (c.filter) {
            EXPECT_THAT(dialog.file_options->filters, ::testing::ElementsAre(*c.filter));
        } else {
            EXPECT_THAT(dialog.file_options->filters, ::testing::IsEmpty());
        }
        dialog.save(std::nullopt);
        EXPECT_EQ(answer->wait().text, "null");
    }
    // Cancelled saves write nothing.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(DialogCommands, ConfirmAnswersTheChoice) {
    for (bool choice : {true, false}) {
        auto answer = start("confirm_dialog", {{"message", "Discard changes?"}, {"title", "LumenBrook"}});
        // The first pass shows the first dialog and the second pass the second.
        auto& dialog = dialogs->wait_for_dialog(choice ? 1 : 2);
        const auto& options = *dialog.message_options;
        EXPECT_EQ(options.title, "LumenBrook");
        EXPECT_EQ(options.message, "Discard changes?");
        EXPECT_EQ(options.kind, shell::plugins::MessageKind::Information);
        EXPECT_EQ(options.buttons, shell::plugins::MessageButtons::OkCancel);
        dialog.message(choice);
        EXPECT_EQ(answer->wait().text, choice ? "true" : "false");
    }
}

TEST_F(DialogCommands, DroppedCallbackFailsWithClosedChannel) {
    const std::pair<std::string, Json> calls[] = {
        {"open_files", Json::object()},
        {"pick_save_path", {{"defaultName", "a.png"}}},
        {"confirm_dialog", {{"message", "m"}, {"title", "t"}}},
    };
    std::size_t shown = 0;
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        auto answer = start(name, args);
        // Dropping every callback of the dialog, unanswered.
        auto& dialog = dialogs->wait_for_dialog(++shown);
        // Nulling all three callbacks covers each command, whichever of them its dialog set.
        dialog.files = nullptr;
        dialog.save = nullptr;
        dialog.message = nullptr;
        auto got = answer->wait();
        ASSERT_EQ(got.kind, CapturedAnswer::Kind::Failure);
        // The failure text is the same for every command.
        EXPECT_EQ(got.message(), "receiving on a closed channel");
    }
    // Without any dialog plug-in the call fails the same way.
    lumenbrook::testing::FakeApp bare;
    auto box = std::make_shared<WaitableAnswer::Box>();
    shell::HostCommandCall call;
    call.name = "confirm_dialog";
    call.body = Json{{"message", "m"}, {"title", "t"}};
    call.answer = std::make_unique<WaitableAnswer>(box);
    call.app = &bare;
    host::dispatch_command(std::move(call));
    EXPECT_EQ(box->wait().message(), "receiving on a closed channel");
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(DialogCommands, FailedRememberingIsReportedAndTheAnswerStands) {
    fs::path chosen = make_folder("chosen") / "out.png";
    struct Case {
        std::string command;
        Json args;
        std::string line;
    };
    const Case cases[] = {
        {"open_files", Json::object(), "LumenBrook: failed to persist last open directory: "},
        {"pick_save_path", {{"defaultName", "a.png"}}, "LumenBrook: failed to persist save directory: "},
    };
    // The data folder is a file, so the store cannot be opened.
    fs::create_directories(m_temp.path() / "data");
    // A file stands where the store folder would be created, so persisting the pick fails.
    std::ofstream(m_temp.path() / "data" / "app.lumenbrook") << "in the way";
    std::size_t shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ::testing::internal::CaptureStderr();
        auto answer = start(c.command, c.args);
        auto& dialog = dialogs->wait_for_dialog(++shown);
        EXPECT_EQ(dialog.file_options->start_folder, m_home);
        // Open dialogs set files and save dialogs set save, which tells the two commands apart.
        if (dialog.files)
            dialog.files(std::vector<shell::plugins::FilePick>{{shell::plugins::FilePick::Kind::LocalPath, chosen.string()}});
        else
            dialog.save(shell::plugins::FilePick{FilePick::Kind::LocalPath, chosen.string()});
        auto got = answer->wait();
        std::string error_output = ::testing::internal::GetCapturedStderr();
        // The failed write is only logged to stderr; the pick is still answered.
        EXPECT_EQ(got.kind, CapturedAnswer::Kind::Json);
        EXPECT_THAT(error_output, ::testing::StartsWith(c.line));
        EXPECT_THAT(error_output, ::testing::EndsWith("(os error 20)\n"));
    }
}

TEST_F(DialogCommands, FailedSaveKeepsTheFolderInMemoryForTheNextSave) {
    // The store is loaded before the folder is blocked, so it exists in memory while its file
    // cannot be written.
    auto store = app.state<shell::plugins::StorePlugin>().load("settings.json").value();
    // The store's folder is replaced by a file, so that saving fails.
    fs::path folder = settings_file().parent_path();
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "in the way";
    fs::path picked = make_folder("picked");
    ::testing::internal::CaptureStderr();
    auto answer = start("open_files", Json::object());
    dialogs->wait_for_dialog().files(std::vector<shell::plugins::FilePick>{{shell::plugins::FilePick::Kind::LocalPath, (picked / "x.png").string()}});
    EXPECT_EQ(answer->wait().kind, CapturedAnswer::Kind::Json);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("LumenBrook: failed to persist last open directory: "));
    // Once the blocking file is gone, saving the same store writes the folder it kept in memory
    // during the failed attempt.
    fs::remove(folder);
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(settings()["filesystem"]["lastOpenDirectory"], picked.string());
}

// A settings file that the JSON reader refuses with any error is moved aside:
// the dialog still shows, the pick is answered and remembered.
TEST_F(DialogCommands, ASettingsFileTheReaderRefusesIsMovedAsideAndThePickIsAnswered) {
    fs::create_directories(settings_file().parent_path());
    // 1e400 is beyond double range, so the reader refuses the file.
    std::ofstream(settings_file()) << R"({"zoom": 1e400})";
    fs::path chosen = make_folder("chosen") / "out.png";
    ::testing::internal::CaptureStderr();
    auto answer = start("pick_save_path", {{"defaultName", "out.png"}});
    dialogs->wait_for_dialog().save(shell::plugins::FilePick{FilePick::Kind::LocalPath, chosen.string()});
    auto got = answer->wait();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("moved it to"));
    EXPECT_EQ(got.text, Json(chosen.string()).dump());
    // The refused content is not merged back: only the new filesystem member is written.
    EXPECT_EQ(settings(), Json({{"filesystem", {{"lastSaveDirectory", chosen.parent_path().string()}}}}));
}

TEST_F(DialogCommands, DialogsStayOpenTogetherAndAnswerInTheirOwnOrder) {
    // Several dialogs open at once, answered last first: each answer must
    // arrive while the dialogs before it are still open.
    constexpr std::size_t count = 6;
    std::vector<std::shared_ptr<WaitableAnswer::Box>> answers;
    for (std::size_t i = 0; i < count; ++i) {
        answers.push_back(start("confirm_dialog", {{"message", std::to_string(i)}, {"title", "t"}}));
        // Waiting here keeps the dialogs numbered in the order the calls were started.
        dialogs->wait_for_dialog(i + 1);
    }
    // Counts down from count - 1 to 0, so the newest dialog is answered first.
    for (std::size_t i = count; i-- > 0;) {
        auto& dialog = dialogs->wait_for_dialog(i + 1);
        EXPECT_EQ(dialog.message_options->message, std::to_string(i));
        dialog.message(i % 2 == 0);
        EXPECT_EQ(answers[i]->wait().text, i % 2 == 0 ? "true" : "false");
        // No earlier call is answered early, so replies are not queued behind one another.
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(answers[j]->answered());
    }
}

TEST_F(DialogCommands, DefaultDirectoryFallsBackInOrder) {
    fs::path pictures_env = make_folder("xdg-pictures");
    fs::path home_pictures = make_folder("home/Pictures");
    fs::path bare_home = make_folder("bare-home");
    struct Case {
        std::optional<std::string> xdg_pictures;
        std::optional<std::string> home;
        fs::path expected;
    };
    // The order is an existing XDG_PICTURES_DIR, then HOME/Pictures, then HOME, then "/". A
    // missing path or a value with an invalid byte is skipped, and an unusable HOME leads straight
    // to "/".
    const Case cases[] = {
        {pictures_env.string(), m_home.string(), pictures_env},
        {(m_temp.path() / "missing").string(), m_home.string(), home_pictures},
        {"\xff", m_home.string(), home_pictures},
        {std::nullopt, bare_home.string(), bare_home},
        {std::nullopt, (m_temp.path() / "missing-home").string(), "/"},
        {pictures_env.string(), std::nullopt, pictures_env},
        {std::nullopt, std::nullopt, "/"},
        {std::nullopt, "\xff", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.string());
        m_env.set("XDG_PICTURES_DIR", c.xdg_pictures);
        m_env.set("HOME", c.home);
        EXPECT_EQ(host::default_dialog_directory(), c.expected);
    }

    // An empty HOME tries "Pictures" in the working folder.
    fs::path before = fs::current_path();
    // The working folder matters because an empty HOME joins to the relative path Pictures.
    fs::current_path(m_temp.path() / "home");
    m_env.set("XDG_PICTURES_DIR", std::nullopt);
    m_env.set("HOME", "");
    EXPECT_EQ(host::default_dialog_directory(), "Pictures");
    // bare-home has no Pictures, and the empty HOME itself is not used, so the result is "/".
    fs::current_path(bare_home);
    EXPECT_EQ(host::default_dialog_directory(), "/");
    // Restores the working folder for later tests.
    fs::current_path(before);
}

}  // namespace
}  // namespace lumenbrook::host
