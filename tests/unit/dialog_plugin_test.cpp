/*
 * Exercises the dialog plug-in through its invoke entry point with a fake backend, so no real
 * window is shown. Each call builds a PluginCall whose answer writes into a shared CapturedAnswer.
 * The test then takes the dialog the backend recorded, checks the options the plug-in derived from
 * the JSON arguments, and fires one of the dialog's callbacks to produce the answer. A final test
 * reads the plug-in's page script and checks the operations it routes to against the host's
 * permission set.
 */
#include "host/host_config.hpp"
#include "shell/permission_set.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "support/fake_app.hpp"
#include "support/fake_dialog_backend.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace lumenbrook::shell::plugins {
namespace {

using shell::plugins::FilePick;
using testing::CapturedAnswer;
using testing::FakeDialogBackend;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class DialogPlugin : public ::testing::Test {
protected:
    // The backend is created here and owned by the plug-in, so the static_cast back to the fake
    // type holds for the fixture's lifetime.
    DialogPlugin() : plugin(std::make_unique<FakeDialogBackend>()) {
        dialogs = static_cast<FakeDialogBackend*>(&plugin.backend());
    }
    // Returns the shared capture so the test can read the answer after the plug-in has consumed
    // the call.
    std::shared_ptr<CapturedAnswer> call(std::string operation, Json args) {
        auto out = std::make_shared<CapturedAnswer>();
        shell::PluginCall page_call;
        page_call.operation = std::move(operation);
        page_call.args = std::move(args);
        page_call.answer = std::make_unique<lumenbrook::testing::FakeAnswer>(out);
        plugin.invoke(std::move(page_call));
        return out;
    }
    lumenbrook::testing::TempDir m_temp;
    shell::plugins::DialogPlugin plugin;
    FakeDialogBackend* dialogs = nullptr;
};
TEST_F(DialogPlugin, MessageAndConfirmShowTheNativeBox) {
    auto message = call("message", {{"message", "Saved"}, {"title", "LumenBrook"}, {"kind", "warning"}});
    auto& box = dialogs->wait_for_dialog(1);
    EXPECT_EQ(box.message_options->message, "Saved");
    EXPECT_EQ(box.message_options->title, "LumenBrook");
    EXPECT_EQ(box.message_options->kind, shell::plugins::MessageKind::Warning);
    EXPECT_EQ(box.message_options->buttons, shell::plugins::MessageButtons::Ok);
    // Answering the box makes the plug-in reply with the JSON boolean as text.
    box.message(true);
    EXPECT_EQ(message->text, "true");

    auto confirm = call("confirm", {{"message", "Sure?"}});
    auto& question = dialogs->wait_for_dialog(2);
    EXPECT_EQ(question.message_options->buttons, shell::plugins::MessageButtons::OkCancel);
    question.message(false);
    EXPECT_EQ(confirm->text, "false");

    // A message call without the message key fails instead of showing a box.
    EXPECT_EQ(call("message", {{"title", "no message"}})->kind, CapturedAnswer::Kind::Failure);
}

TEST_F(DialogPlugin, OpenAndSaveAnswerPathsOrNull) {
    fs::path folder = m_temp.path();
    auto several = call("open", {{"multiple", true}, {"defaultPath", folder.string()},
                                 {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}});
    auto& open = dialogs->wait_for_dialog(1);
    EXPECT_EQ(open.file_options->selection, shell::plugins::DialogSelection::SeveralFiles);
    EXPECT_EQ(open.file_options->start_folder, folder);
    EXPECT_THAT(open.file_options->filters, ::testing::ElementsAre(shell::plugins::FileTypeFilter{"Images", {"png", "jpg"}}));
    // With several picks the answer is a JSON array of paths; a single-file dialog answers a bare
    // string instead.
    open.files(std::vector<shell::plugins::FilePick>{{shell::plugins::FilePick::Kind::LocalPath, "/a.png"}, {shell::plugins::FilePick::Kind::LocalPath, "/b.png"}});
    EXPECT_EQ(several->text, R"(["/a.png","/b.png"])");

    auto one = call("open", Json::object());
    auto& single = dialogs->wait_for_dialog(2);
    EXPECT_EQ(single.file_options->selection, shell::plugins::DialogSelection::OneFile);
    single.files(std::vector<shell::plugins::FilePick>{{shell::plugins::FilePick::Kind::LocalPath, "/a.png"}});
    EXPECT_EQ(one->text, R"("/a.png")");

    // The default path is split: its folder becomes the start folder and its file name the
    // suggested name.
    auto save = call("save", {{"defaultPath", (folder / "new.png").string()}});
    auto& saving = dialogs->wait_for_dialog(3);
    EXPECT_EQ(saving.file_options->selection, shell::plugins::DialogSelection::SavePath);
    EXPECT_EQ(saving.file_options->start_folder, folder);
    EXPECT_EQ(saving.file_options->suggested_name, "new.png");
    // A cancelled save answers JSON null.
    saving.save(std::nullopt);
    EXPECT_EQ(save->text, "null");

    // A dialog that cannot be shown still answers the page.
    auto dropped = call("open", Json::object());
    // Assigning nullptr destroys the callback unanswered, which the plug-in turns into a failure.
    dialogs->wait_for_dialog(4).files = nullptr;
    ASSERT_EQ(dropped->kind, CapturedAnswer::Kind::Failure);
    EXPECT_EQ(dropped->message(), "the dialog could not be shown");
}

// The page script sends the page's alert to an operation the permission set
// grants and its confirm to one it refuses.
TEST_F(DialogPlugin, PageScriptOperationsMatchThePermissionSet) {
    auto permissions = shell::PermissionSet::from_config(host::host_config());
    std::string script = plugin.page_script();
    std::map<std::string, std::string> replaced;  // page function -> plug-in operation
    // The lazy [^]*? stops at the first plugin:dialog operation after each assignment, pairing
    // every overridden window function with the operation it forwards to.
    std::regex assignment(R"re(window\.(\w+) = function[^]*?"plugin:dialog\|(\w+)")re");
    for (std::sregex_iterator at(script.begin(), script.end(), assignment), end; at != end; ++at)
        replaced[(*at)[1]] = (*at)[2];
    // Exactly two window functions are replaced; the script is printed on failure to show what was
    // matched.
    ASSERT_EQ(replaced.size(), 2u) << script;
    EXPECT_TRUE(permissions.admits("main", "dialog", replaced.at("alert")));
    EXPECT_FALSE(permissions.admits("main", "dialog", replaced.at("confirm")));
    for (const char* granted : {"message", "open", "save"})
        EXPECT_TRUE(permissions.admits("main", "dialog", granted)) << granted;
}

}  // namespace
}  // namespace lumenbrook::shell::plugins
