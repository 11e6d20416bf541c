/*
 * Implements the three dialog commands as coroutines on the async run time, along with the
 * settings helpers that remember the folder a dialog last used. Each command reads its arguments,
 * builds options and awaits dialog_answer, which hands a DialogCompletion to the dialog plug-in's
 * backend and suspends until the backend calls that callback or drops it; either way the task
 * resumes on its own executor. Remembered folders live under FILESYSTEM_KEY in the settings store:
 * load_remembered_directory reads them before a dialog is shown, and remember_directory writes the
 * picked file's parent afterwards, with a failed save reported on standard error without failing
 * the call.
 */
#include "host/dialogs.hpp"

#include "base/utf8.hpp"
#include "base/wire_json.hpp"
#include "host/command_args.hpp"
#include "host/commands.hpp"
#include "host/dialog_paths.hpp"
#include "shell/plugins/store_plugin.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace lumenbrook::host {
namespace {

using shell::plugins::FilePick;
using FilePicks = std::optional<std::vector<shell::plugins::FilePick>>;

// Without the store plug-in, every remembered-folder read yields nothing and every write fails
// with this text.
std::expected<std::shared_ptr<shell::plugins::Store>, std::string> settings_store(shell::AppHandle& app) {
    auto* plugin = app.try_state<shell::plugins::StorePlugin>();
    if (plugin == nullptr) return std::unexpected(std::string("the store plug-in is not registered"));
    return plugin->load(SETTINGS_STORE);
}

// What a dialog call fails with when its dialog went away unanswered: the
// dialog plug-in is missing, could not show the dialog or lost its window.
constexpr std::string_view DIALOG_GONE_MESSAGE = "receiving on a closed channel";

// The completion callback of one dialog: it settles the awaiting task with
// the dialog's answer, or, when it is destroyed without being called, with
// DIALOG_GONE_MESSAGE. Either way the task resumes on its own executor, never
// on the thread that calls or drops the callback (the event loop, or the task
// itself when the dialog cannot be shown).
template <class Answer, class Handler>
class DialogCompletion {
public:
    using Outcome = std::expected<Answer, std::string>;

    explicit DialogCompletion(Handler handler)
        : m_work(asio::make_work_guard(asio::get_associated_executor(handler))), m_handler(std::move(handler)) {}
    // The moved-from object loses its handler, so its destructor finds nothing to settle and the
    // task is settled exactly once.
    DialogCompletion(DialogCompletion&& other) noexcept
        : m_work(std::move(other.m_work)), m_handler(std::exchange(other.m_handler, std::nullopt)) {}
    DialogCompletion& operator=(DialogCompletion&&) = delete;
    // Destruction without a prior call settles the task with DIALOG_GONE_MESSAGE, so a backend
    // that drops the callback cannot leave the task suspended.
    ~DialogCompletion() { settle(std::unexpected(std::string(DIALOG_GONE_MESSAGE))); }

    void operator()(Answer answer) { settle(std::move(answer)); }

private:
    void settle(Outcome outcome) {
        // A second settle, such as the destructor after a call, does nothing.
        if (!m_handler) return;
        // Posting rather than calling the handler keeps the resume off the caller's thread; the
        // work guard keeps the executor from running out of work until this post is queued, and is
        // released only afterwards.
        asio::post(m_work.get_executor(), [handler = std::move(*m_handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
        });
        m_handler.reset();
        m_work.reset();
    }

    asio::executor_work_guard<asio::associated_executor_t<Handler>> m_work;
    std::optional<Handler> m_handler;
};

// Hands a dialog to the dialog plug-in and suspends the task until the
// dialog's callback settles it; no thread waits meanwhile. `show` receives
// the callback; a dialog plug-in that is missing or cannot show the dialog
// drops it.
template <class Answer, class Show>
asio::awaitable<std::expected<Answer, std::string>> dialog_answer(Show show) {
    using Outcome = std::expected<Answer, std::string>;
    auto initiation = [](auto handler, Show show) {
        DialogCompletion<Answer, decltype(handler)> done(std::move(handler));
        try {
            show(std::move(done));
        } catch (...) {
            // The callback was called or dropped, or still waits in `done`,
            // which settles the task as it goes.
        }
    };
    // Named rather than temporary: GCC 12 may destroy a temporary of a
    // co_await expression twice.
    auto answered = asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
        initiation, asio::use_awaitable, std::move(show));
    Outcome outcome = co_await std::move(answered);
    co_return outcome;
}

shell::plugins::DialogBackend* dialog_backend(shell::AppHandle& app) {
    auto* plugin = app.try_state<shell::plugins::DialogPlugin>();
    return plugin == nullptr ? nullptr : &plugin->backend();
}

std::filesystem::path start_folder(std::optional<std::filesystem::path> remembered) {
    // With no remembered folder, the dialog opens in the folder that default_dialog_directory
    // picks.
    return remembered ? *std::move(remembered) : default_dialog_directory();
}

void report_persist_failure(std::string_view what, const std::string& error) {
    std::string line = "LumenBrook: failed to persist " + std::string(what) + ": " + error + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

asio::awaitable<void> open_files(HostCommandCall call) {
    auto images_only = optional_bool(call, "imagesOnly");
    // Argument errors answer the call before any dialog is shown.
    if (!images_only) co_return call.fail_message(images_only.error());
    shell::AppHandle& app = *call.app;

    shell::plugins::FileDialogOptions options;
    options.start_folder = start_folder(load_remembered_directory(app, LAST_OPEN_DIRECTORY_KEY));
    options.selection = shell::plugins::DialogSelection::SeveralFiles;
    set_open_dialog_filters(options, images_only->value_or(false));

    // `options` and `app` are captured by reference and live in this coroutine's frame while it is
    // suspended. With no dialog plug-in the callback is dropped, and the call fails with
    // DIALOG_GONE_MESSAGE.
    auto picks = co_await dialog_answer<FilePicks>([&](shell::plugins::FilePicksCallback done) {
        if (auto* backend = dialog_backend(app)) backend->pick_files(std::move(options), std::move(done));
    });
    if (!picks) co_return call.fail_message(picks.error());
    // A dismissed dialog yields no picks, which is answered as an empty JSON array rather than as
    // an error.
    if (!*picks) co_return call.answer_json("[]");

    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    std::optional<std::filesystem::path> folder_to_remember;
    for (const FilePick& pick : **picks) {
        auto path = local_path_of(pick);
        // One pick that cannot become a local path fails the whole call, even when earlier picks
        // converted.
        if (!path) co_return call.fail_message(path.error());
        // Only the first pick that has a parent folder decides the folder to remember.
        if (!folder_to_remember) folder_to_remember = parent_folder(*path);
        entries.push_back(to_json(opened_file_entry(*path)));
    }
    if (folder_to_remember) {
        if (auto remembered = remember_directory(app, LAST_OPEN_DIRECTORY_KEY, *folder_to_remember); !remembered)
            report_persist_failure("last open directory", remembered.error());
    }
    call.answer_json(wire_json(entries));
}

asio::awaitable<void> pick_save_path(HostCommandCall call) {
    auto default_name = required_string(call, "defaultName");
    if (!default_name) co_return call.fail_message(default_name.error());
    auto default_directory = optional_string(call, "defaultDirectory");
    if (!default_directory) co_return call.fail_message(default_directory.error());
    auto directory_key = optional_string(call, "directoryKey");
    if (!directory_key) co_return call.fail_message(directory_key.error());
    shell::AppHandle& app = *call.app;
    // An explicit directoryKey keeps that caller's remembered folder apart from the one stored
    // under LAST_SAVE_DIRECTORY_KEY.
    std::string folder_key = directory_key->value_or(std::string(LAST_SAVE_DIRECTORY_KEY));

    shell::plugins::FileDialogOptions options;
    options.title = "Save";
    // The given directory is used only when it exists as a folder; otherwise the remembered or
    // default folder applies.
    if (*default_directory && is_existing_folder(**default_directory))
        options.start_folder = **default_directory;
    else
        options.start_folder = start_folder(load_remembered_directory(app, folder_key));
    options.suggested_name = *default_name;
    options.selection = shell::plugins::DialogSelection::SavePath;
    // For example, a default name "report.pdf" adds a filter labelled "PDF" that matches "pdf"; a
    // name with no extension adds no filter.
    if (auto extension = path_extension(*default_name))
        options.filters.push_back(shell::plugins::FileTypeFilter{to_upper_full(*extension), {to_lower_full(*extension)}});

    auto pick = co_await dialog_answer<std::optional<shell::plugins::FilePick>>([&](shell::plugins::FilePickCallback done) {
        if (auto* backend = dialog_backend(app)) backend->pick_save_path(std::move(options), std::move(done));
    });
    if (!pick) co_return call.fail_message(pick.error());
    // A dismissed save dialog answers null.
    if (!*pick) co_return call.answer_null();

    auto path = local_path_of(**pick);
    if (!path) co_return call.fail_message(path.error());
    if (auto folder = parent_folder(*path)) {
        if (auto remembered = remember_directory(app, folder_key, *folder); !remembered)
            report_persist_failure("save directory", remembered.error());
    }
    call.answer_value(path_text(*path));
}

asio::awaitable<void> confirm_dialog(HostCommandCall call) {
    auto message = required_string(call, "message");
    if (!message) co_return call.fail_message(message.error());
    auto title = required_string(call, "title");
    if (!title) co_return call.fail_message(title.error());
    shell::AppHandle& app = *call.app;

    shell::plugins::MessageBoxOptions options{*title, *message, shell::plugins::MessageKind::Information, shell::plugins::MessageButtons::OkCancel};
    auto confirmed = co_await dialog_answer<bool>([&](shell::plugins::MessageCallback done) {
        if (auto* backend = dialog_backend(app)) backend->show_message(std::move(options), std::move(done));
    });
    if (!confirmed) co_return call.fail_message(confirmed.error());
    call.answer_value(*confirmed);
}

nlohmann::ordered_json to_json(const OpenedFileEntry& entry) {
    nlohmann::ordered_json object;
    object["name"] = entry.name;
    object["path"] = entry.path;
    return object;
}

OpenedFileEntry opened_file_entry(const std::filesystem::path& path) {
    auto name = last_component(path.native());
    // A last component that is missing, "..", or not valid UTF-8 is sent as the name "unknown",
    // while the path itself is still sent with replacement characters.
    bool usable = name && is_valid_utf8(*name);
    return OpenedFileEntry{usable ? std::string(*name) : std::string("unknown"), path_text(path)};
}

void set_open_dialog_filters(shell::plugins::FileDialogOptions& options, bool images_only) {
    // Clearing first means an options object that is reused never keeps filters from an earlier
    // call.
    options.filters.clear();
    if (!images_only) {
        options.title = "Open";
        return;
    }
    options.title = "Open Image";
    options.filters.push_back(FileTypeFilter{"Images", {OPEN_IMAGE_EXTENSIONS.begin(), OPEN_IMAGE_EXTENSIONS.end()}});
    options.filters.push_back(FileTypeFilter{"All files", {"*"}});
}

std::filesystem::path default_dialog_directory() {
    // XDG_PICTURES_DIR is used only when it is valid UTF-8 and an existing folder; after it come
    // HOME/Pictures, then HOME, and finally "/".
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"); pictures != nullptr && is_valid_utf8(pictures)) {
        if (is_existing_folder(pictures)) return pictures;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || !is_valid_utf8(home)) return "/";
    std::filesystem::path home_path(home);
    if (std::filesystem::path pictures = home_path / "Pictures"; is_existing_folder(pictures)) return pictures;
    if (is_existing_folder(home_path)) return home_path;
    return "/";
}

std::optional<std::filesystem::path> load_remembered_directory(shell::AppHandle& app, std::string_view key) {
    auto store = settings_store(app);
    if (!store) return std::nullopt;
    auto filesystem = (*store)->get(FILESYSTEM_KEY);
    // A missing or malformed stored setting, or a remembered folder that no longer exists, reads
    // as nothing remembered rather than as an error.
    if (!filesystem || !filesystem->is_object()) return std::nullopt;
    auto member = filesystem->find(key);
    if (member == filesystem->end() || !member->is_string()) return std::nullopt;
    std::filesystem::path folder(member->get<std::string>());
    if (!is_existing_folder(folder)) return std::nullopt;
    return folder;
}

std::expected<void, std::string> remember_directory(shell::AppHandle& app, std::string_view key,
                                                    const std::filesystem::path& folder) {
    auto store = settings_store(app);
    if (!store) return std::unexpected(store.error());
    // One step in the store, so that two dialogs finishing together under
    // different keys keep both members.
    (*store)->update(std::string(FILESYSTEM_KEY), [&](nlohmann::json& folders) {
        if (!folders.is_object()) folders = nlohmann::json::object();
        folders[std::string(key)] = path_text(folder);
    });
    // The save's result, success or its error text, is what the caller reports.
    return (*store)->save();
}

}  // namespace lumenbrook::host
