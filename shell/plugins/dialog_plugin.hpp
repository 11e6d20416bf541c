#pragma once

#include "shell/plugin.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenbrook::shell::plugins {

// A filter of a file dialog: a display name and extensions without their dot;
// the extension "*" stands for any file.
struct FileTypeFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileTypeFilter&) const = default;
};

enum class DialogSelection { SeveralFiles, OneFile, SavePath };

// What a file dialog is shown with. An empty start folder leaves the choice to
// the dialog. No parent window is ever given.
struct FileDialogOptions {
    std::string title;
    std::filesystem::path start_folder;
    std::optional<std::string> suggested_name;
    std::vector<FileTypeFilter> filters;
    DialogSelection selection = DialogSelection::SeveralFiles;
};

enum class MessageKind { Information, Warning, Error };
enum class MessageButtons { Ok, OkCancel };

struct MessageBoxOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Information;
    MessageButtons buttons = MessageButtons::OkCancel;
};

// One pick of a file dialog as the dialog reports it: a local path, or a URL
// (what a desktop portal may answer for a file it cannot name locally), which
// the receiver converts and which may fail to convert.
struct FilePick {
    enum class Kind { LocalPath, Url };
    Kind kind = Kind::LocalPath;
    std::string value;
    bool operator==(const FilePick&) const = default;
};

// Completion callbacks: called at most once, on any thread. No value means
// the dialog was cancelled. A dialog that cannot be shown destroys its
// callback without calling it.
using FilePicksCallback = std::move_only_function<void(std::optional<std::vector<FilePick>>)>;
using FilePickCallback = std::move_only_function<void(std::optional<FilePick>)>;
using MessageCallback = std::move_only_function<void(bool confirmed)>;

// The native half of the dialog plug-in: shows each dialog without blocking
// the caller or the event loop. May be called from any thread.
class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    // selection SeveralFiles or OneFile.
    virtual void pick_files(FileDialogOptions options, FilePicksCallback done) = 0;
    // selection SavePath.
    virtual void pick_save_path(FileDialogOptions options, FilePickCallback done) = 0;
    // The callback receives true for OK (or Yes) and false otherwise.
    virtual void show_message(MessageBoxOptions options, MessageCallback done) = 0;
};

// The dialog plug-in: the host's commands reach the backend through it, and
// the page reaches it as "plugin:dialog|<operation>". It is registered (and
// looked up as managed state) under this type, whatever the backend.
//
// The page's operations and their arguments (every member optional unless
// said otherwise):
//   message {message: string (required), title: string,
//            kind: "info" | "warning" | "error", buttons: "ok" | "okCancel"}
//       -> true for OK, false otherwise. Defaults: kind "info", buttons "ok".
//   confirm {message: string (required), title: string, kind}
//       -> like message with buttons "okCancel".
//   open {title: string, defaultPath: string (a folder to start in),
//         multiple: boolean, filters: [{name: string, extensions: [string]}]}
//       -> an array of paths when multiple, else one path; null when cancelled.
//   save {title: string, defaultPath: string (a folder, or a path whose last
//         component becomes the suggested name), filters}
//       -> the chosen path, or null when cancelled.
// A pick that is not a local path answers its URL text. A dialog that cannot
// be shown fails the call with "the dialog could not be shown".
class DialogPlugin : public Plugin {
public:
    explicit DialogPlugin(std::unique_ptr<DialogBackend> backend) : m_backend(std::move(backend)) {}

    std::string_view name() const override { return "dialog"; }
    DialogBackend& backend() { return *m_backend; }

    // Replaces the page's alert with the native message box and its confirm
    // with this plug-in's confirm operation, both titled with the page's
    // title. Both answer a Promise instead of blocking the page.
    //
    // The replaced confirm is always refused, with "plugin:dialog|confirm not
    // allowed by the permission set of this page": the page asks its
    // OK/Cancel questions through the host command confirm_dialog, which no
    // permission set restricts, so the permission set of host.conf.json
    // grants this plug-in message, open and save and leaves confirm out, and
    // a second road to the same box stays closed. Confirm is replaced all the
    // same so that a stray confirm() rejects at once instead of stopping the
    // page's script in the web view's own box.
    std::string page_script() const override {
        return R"JS((function () {
  const invoke = window.__HOST__.core.invoke;
  const text = (message) => String(message === undefined ? "" : message);
  window.alert = function (message) {
    return invoke("plugin:dialog|message", { message: text(message), title: document.title });
  };
  window.confirm = function (message) {
    return invoke("plugin:dialog|confirm", { message: text(message), title: document.title });
  };
})();
)JS";
    }

    void invoke(PluginCall call) override {
        const nlohmann::json& args = call.args;
        if (!args.is_object()) return call.fail_message("dialog arguments must be an object");
        if (call.operation == "message" || call.operation == "confirm") return show_page_message(std::move(call));
        if (call.operation == "open" || call.operation == "save") return show_page_file_dialog(std::move(call));
        call.fail_message("unknown dialog operation " + call.operation);
    }

private:
    // The failure of a page dialog that the backend could not show.
    static constexpr std::string_view DIALOG_NOT_SHOWN = "the dialog could not be shown";

    static std::optional<std::string> string_member(const nlohmann::json& args, std::string_view key) {
        auto found = args.find(key);
        if (found == args.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }

    static nlohmann::json pick_json(const FilePick& pick) { return pick.value; }

    void show_page_message(PluginCall call) {
        const nlohmann::json& args = call.args;
        auto message = string_member(args, "message");
        if (!message) return call.fail_message("the message must be a string");
        MessageBoxOptions options;
        options.message = std::move(*message);
        options.title = string_member(args, "title").value_or("");
        std::string kind = string_member(args, "kind").value_or("info");
        options.kind = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Information;
        bool ok_cancel = call.operation == "confirm" || string_member(args, "buttons") == "okCancel";
        options.buttons = ok_cancel ? MessageButtons::OkCancel : MessageButtons::Ok;
        m_backend->show_message(std::move(options),
                                [answer = PendingPluginAnswer(std::move(call), DIALOG_NOT_SHOWN)](bool confirmed) mutable { answer.answer(confirmed); });
    }

    void show_page_file_dialog(PluginCall call) {
        const nlohmann::json& args = call.args;
        bool save = call.operation == "save";
        FileDialogOptions options;
        options.title = string_member(args, "title").value_or(save ? "Save" : "Open");
        if (auto start = string_member(args, "defaultPath")) {
            std::filesystem::path path(*start);
            std::error_code ignored;
            if (save && !std::filesystem::is_directory(path, ignored)) {
                options.start_folder = path.parent_path();
                options.suggested_name = path.filename().string();
            } else {
                options.start_folder = path;
            }
        }
        if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
            for (const nlohmann::json& filter : *filters) {
                if (!filter.is_object()) continue;
                FileTypeFilter entry{string_member(filter, "name").value_or(""), {}};
                if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array())
                    for (const nlohmann::json& extension : *extensions)
                        if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
                options.filters.push_back(std::move(entry));
            }
        }
        if (save) {
            options.selection = DialogSelection::SavePath;
            m_backend->pick_save_path(std::move(options),
                [answer = PendingPluginAnswer(std::move(call), DIALOG_NOT_SHOWN)](std::optional<FilePick> pick) mutable {
                    answer.answer(pick ? pick_json(*pick) : nlohmann::json());
                });
            return;
        }
        auto multiple = args.find("multiple");
        bool several = multiple != args.end() && multiple->is_boolean() && multiple->get<bool>();
        options.selection = several ? DialogSelection::SeveralFiles : DialogSelection::OneFile;
        m_backend->pick_files(std::move(options),
            [answer = PendingPluginAnswer(std::move(call), DIALOG_NOT_SHOWN), several](std::optional<std::vector<FilePick>> picks) mutable {
                if (!picks || picks->empty()) return answer.answer(nullptr);
                if (!several) return answer.answer(pick_json(picks->front()));
                nlohmann::json paths = nlohmann::json::array();
                for (const FilePick& pick : *picks) paths.push_back(pick_json(pick));
                answer.answer(paths);
            });
    }

    std::unique_ptr<DialogBackend> m_backend;
};

}  // namespace lumenbrook::shell::plugins
