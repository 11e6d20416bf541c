#pragma once

#include "shell/command_call.hpp"

#include <asio/awaitable.hpp>

// The bodies of the host commands, one per name of the command table. Each
// reads its arguments from the call, does its work and answers the call once.
// A body that runs on the event loop answers the call or takes it out to
// answer later; what it leaves in the call when it throws, the shell answers
// with the exception's text.
namespace lumenbrook::host {

using shell::HostCommandCall;

// file_commands.cpp
void read_file_raw(HostCommandCall&& call);
void read_file_bytes(HostCommandCall&& call);
void read_file_base64(HostCommandCall&& call);
void save_file(HostCommandCall&& call);
void get_app_version(HostCommandCall&& call);
void lumenbrook_exit_app(HostCommandCall&& call);

// startup_files.cpp
void take_pending_open_files(HostCommandCall&& call);

// dialogs.cpp (tasks on the async run time)
asio::awaitable<void> open_files(HostCommandCall call);
asio::awaitable<void> pick_save_path(HostCommandCall call);
asio::awaitable<void> confirm_dialog(HostCommandCall call);

// system_fonts.cpp
void list_system_fonts(HostCommandCall&& call);

// native_menu.cpp
void lumenbrook_install_native_menu(HostCommandCall&& call);
void lumenbrook_emit_menu_action(HostCommandCall&& call);

// printers.cpp
void list_printers(HostCommandCall&& call);
// print_job.cpp
void submit_print_job(HostCommandCall&& call);

// sidebar_plugins.cpp
void discover_sidebar_plugins_command(HostCommandCall&& call);

// user_resources.cpp
void ensure_resources_directory(HostCommandCall&& call);
void ensure_plugins_directory(HostCommandCall&& call);
void list_user_resources(HostCommandCall&& call);
void user_resource_path(HostCommandCall&& call);
void delete_user_resource(HostCommandCall&& call);

}  // namespace lumenbrook::host
