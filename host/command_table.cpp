/*
 * Holds the fixed table that maps each host command name to the way it runs and to its body, and
 * routes an incoming call to the matching entry. The three constexpr helpers pair each run mode
 * with its variant alternative, so an entry built with as_task always holds a TaskBody.
 * dispatch_command scans the table in order by exact name: a task body is started on the async run
 * time with the call moved into the coroutine, while an event-loop body takes the call directly on
 * the calling thread.
 */
#include "host/command_table.hpp"

#include "host/async_runtime.hpp"
#include "host/commands.hpp"

#include <array>

namespace lumenbrook::host {
namespace {

constexpr CommandEntry on_event_loop(std::string_view name, EventLoopBody body) {
    return {name, CommandRuns::EventLoop, body};
}
constexpr CommandEntry with_held_body(std::string_view name, EventLoopBody body) {
    return {name, CommandRuns::HeldBody, body};
}
constexpr CommandEntry as_task(std::string_view name, TaskBody body) { return {name, CommandRuns::Task, body}; }

constexpr auto TABLE = std::to_array<CommandEntry>({
    as_task("open_files", open_files),
    as_task("pick_save_path", pick_save_path),
    as_task("confirm_dialog", confirm_dialog),
    on_event_loop("read_file_raw", read_file_raw),
    on_event_loop("read_file_bytes", read_file_bytes),
    on_event_loop("read_file_base64", read_file_base64),
    with_held_body("save_file", save_file),
    on_event_loop("get_app_version", get_app_version),
    on_event_loop("list_system_fonts", list_system_fonts),
    on_event_loop("lumenbrook_exit_app", lumenbrook_exit_app),
    on_event_loop("take_pending_open_files", take_pending_open_files),
    on_event_loop("lumenbrook_install_native_menu", lumenbrook_install_native_menu),
    on_event_loop("lumenbrook_emit_menu_action", lumenbrook_emit_menu_action),
    on_event_loop("list_printers", list_printers),
    on_event_loop("submit_print_job", submit_print_job),
    on_event_loop("discover_sidebar_plugins_command", discover_sidebar_plugins_command),
    on_event_loop("ensure_resources_directory", ensure_resources_directory),
    on_event_loop("ensure_plugins_directory", ensure_plugins_directory),
    on_event_loop("list_user_resources", list_user_resources),
    on_event_loop("user_resource_path", user_resource_path),
    on_event_loop("delete_user_resource", delete_user_resource),
});
// Adding or removing an entry fails to compile until this count is changed to match.
static_assert(TABLE.size() == 21);

}  // namespace

std::span<const CommandEntry> command_table() { return TABLE; }

bool dispatch_command(shell::HostCommandCall&& call) {
    for (const CommandEntry& entry : TABLE) {
        if (entry.name != call.name) continue;
        if (const TaskBody* task = std::get_if<TaskBody>(&entry.body))
            AsyncRuntime::global().spawn((*task)(std::move(call)));
        else
            std::get<EventLoopBody>(entry.body)(std::move(call));
        return true;
    }
    // Reached only when no entry matched, so the call was never moved from and the caller still
    // owns it.
    return false;
}

}  // namespace lumenbrook::host
