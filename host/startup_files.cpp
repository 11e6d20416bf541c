/*
 * Turns command-line arguments that name existing regular files into a queue the page can collect,
 * and turns a window close request into a quit event for the page. queue_startup_files fills
 * PendingOpenFiles under its mutex and also emits the list. take_pending_open_files empties the
 * same queue, so a page that misses the event still gets the paths once.
 */
#include "host/startup_files.hpp"

#include "base/utf8.hpp"
#include "host/commands.hpp"

#include <sys/stat.h>

namespace lumenbrook::host {

bool is_startup_file_arg(std::string_view argument) {
    // Options, and a bare "-", are never taken as files.
    if (argument.starts_with("-")) return false;
    struct stat info {};
    std::string path(argument);
    if (stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode);
}

std::vector<std::string> collect_startup_file_args(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    for (const std::string& argument : arguments)
        if (is_valid_utf8(argument) && is_startup_file_arg(argument)) kept.push_back(argument);
    return kept;
}

std::expected<void, std::string> queue_startup_files(shell::AppHandle& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> kept = collect_startup_file_args(arguments);
    if (kept.empty()) return {};
    auto& pending = app.state<PendingOpenFiles>();
    {
        std::lock_guard lock(pending.mutex);
        // Appends rather than replaces, so paths from earlier calls stay queued until taken.
        pending.paths.insert(pending.paths.end(), kept.begin(), kept.end());
    }
    // A failed emit is dropped: the paths stay queued for take_pending_open_files.
    (void)app.emit("lumenbrook:open-files", nlohmann::json(kept));
    return {};
}

bool emit_quit_requested(shell::AppHandle& app) {
    // With no main window nothing can answer the quit request, so the close goes ahead.
    if (!app.has_webview_window("main")) return false;
    return app.emit("lumenbrook:quit-requested", nlohmann::json::object()).has_value();
}

void handle_window_event(shell::AppHandle& app, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    if (emit_quit_requested(app)) event.prevent_close();
}

void take_pending_open_files(HostCommandCall&& call) {
    std::vector<std::string> taken;
    {
        auto& pending = call.app->state<PendingOpenFiles>();
        std::lock_guard lock(pending.mutex);
        // Swapping leaves the queue empty, so a second call answers an empty array.
        taken.swap(pending.paths);
    }
    call.answer_value(nlohmann::json(taken));
}

}  // namespace lumenbrook::host
