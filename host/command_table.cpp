#include "host/command_table.hpp"

#include "host/async_runtime.hpp"
#include "host/commands.hpp"

#include <array>

namespace lumenbrook {
namespace {

constexpr auto TABLE = std::to_array<CommandEntry>({
    {"open_files", CommandRuns::Task, open_files},
    {"pick_save_path", CommandRuns::Task, pick_save_path},
    {"confirm_dialog", CommandRuns::Task, confirm_dialog},
    {"read_file_raw", CommandRuns::EventLoop, read_file_raw},
    {"read_file_bytes", CommandRuns::EventLoop, read_file_bytes},
    {"read_file_base64", CommandRuns::EventLoop, read_file_base64},
    {"save_file", CommandRuns::EventLoop, save_file},
    {"get_app_version", CommandRuns::EventLoop, get_app_version},
    {"list_system_fonts", CommandRuns::EventLoop, list_system_fonts},
    {"lumenbrook_exit_app", CommandRuns::EventLoop, lumenbrook_exit_app},
    {"take_pending_open_files", CommandRuns::EventLoop, take_pending_open_files},
    {"lumenbrook_install_native_menu", CommandRuns::EventLoop, lumenbrook_install_native_menu},
    {"lumenbrook_emit_menu_action", CommandRuns::EventLoop, lumenbrook_emit_menu_action},
    {"list_printers", CommandRuns::EventLoop, list_printers},
    {"submit_print_job", CommandRuns::EventLoop, submit_print_job},
    {"discover_sidebar_plugins_command", CommandRuns::EventLoop, discover_sidebar_plugins_command},
    {"ensure_resources_directory", CommandRuns::EventLoop, ensure_resources_directory},
    {"ensure_plugins_directory", CommandRuns::EventLoop, ensure_plugins_directory},
    {"list_user_resources", CommandRuns::EventLoop, list_user_resources},
    {"user_resource_path", CommandRuns::EventLoop, user_resource_path},
    {"delete_user_resource", CommandRuns::EventLoop, delete_user_resource},
});
static_assert(TABLE.size() == 21);

}  // namespace

std::span<const CommandEntry> command_table() { return TABLE; }

bool dispatch_command(shell::HostCommandCall call) {
    for (const CommandEntry& entry : TABLE) {
        if (entry.name != call.name) continue;
        if (entry.runs == CommandRuns::Task)
            spawn_command_task(std::move(call), entry.body);
        else
            entry.body(std::move(call));
        return true;
    }
    return false;
}

bool on_invoke(shell::HostCommandCall call) { return dispatch_command(std::move(call)); }

}  // namespace lumenbrook
