#pragma once

#include "shell/app_handle.hpp"
#include "shell/window_event.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <vector>

namespace lumenbrook::host {

// The files named on the command line, waiting for the page to take them.
struct PendingOpenFiles {
    std::mutex mutex;
    std::vector<std::string> paths;
};

// True for an argument that does not begin with "-" and names an existing
// regular file, links followed.
bool is_startup_file_arg(std::string_view argument);

// The arguments (program path already dropped) that pass is_startup_file_arg,
// in order. Arguments that are not valid UTF-8 are skipped.
std::vector<std::string> collect_startup_file_args(const std::vector<std::string>& arguments);

// The setup step: queues the start-up files and announces them with
// "lumenbrook:open-files". Always succeeds.
std::expected<void, std::string> queue_startup_files(shell::AppHandle& app, const std::vector<std::string>& arguments);

// Sends "lumenbrook:quit-requested" while a window "main" exists; true when the
// request was handed to the page's event system.
bool emit_quit_requested(shell::AppHandle& app);

// The close path: a close request becomes a quit request for the page and the
// window stays, unless the request cannot be handed over.
void handle_window_event(shell::AppHandle& app, shell::WindowEvent& event);

}  // namespace lumenbrook::host
