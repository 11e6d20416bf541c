#include "app/startup.hpp"

#include "app/startup_options.hpp"
#include "base/fault.hpp"
#include "base/os_error.hpp"
#include "base/thread_name.hpp"
#include "host/app_paths.hpp"
#include "host/asset_store.hpp"
#include "host/command_table.hpp"
#include "host/host_config.hpp"
#include "host/native_menu.hpp"
#include "host/printers.hpp"
#include "host/startup_files.hpp"
#include "host/system_fonts.hpp"
#include "platform/linux/cups_printing.hpp"
#include "platform/linux/font_database.hpp"
#include "platform/linux/xdg_base_folders.hpp"
#include "platform/linux/system_open.hpp"
#include "shell/app_builder.hpp"
#include "shell/app_icon.hpp"
#include "shell/gtk/clipboard_plugin.hpp"
#include "shell/gtk/dialog_plugin.hpp"
#include "shell/gtk/toolkit_options.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "shell/plugins/store_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>

namespace lumenbrook::app {
namespace {

// The stack of the thread that builds the host context. Nothing deep runs
// there: the build reads the generated configuration, makes the permission
// set and draws the 32-pixel window icon, no parser and no recursion, and
// measured it touches about 8 KiB of stack. The size is fixed rather than left
// to the default because glibc takes a new thread's default stack from the
// process's stack limit (ulimit -s), which differs from one user's session to
// another's; 8 MiB is what the main thread gets under the usual limit, and the
// fault below names it.
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr const char* CONTEXT_THREAD_NAME = "generated host context creation";

shell::HostContext build_host_context(std::vector<std::string> plugin_scripts) {
    const shell::HostConfig& config = host::host_config();
    shell::HostContext context;
    context.config = &config;
    context.assets = [](std::string_view path) -> std::expected<shell::AssetResponse, std::string> {
        auto asset = host::resolve_asset_request(host::embedded_asset_store(), path);
        if (!asset) return std::unexpected(asset.error());
        return shell::AssetResponse{std::move(asset->bytes), std::move(asset->content_type)};
    };
    context.permissions = shell::PermissionSet::from_config(config);
    context.window_icon = shell::draw_app_icon(32);
    context.package = {std::string(config.package_name), std::string(config.version), std::string(config.description)};
    context.plugin_scripts = std::move(plugin_scripts);
    return context;
}

struct ContextJob {
    std::vector<std::string> plugin_scripts;
    std::optional<shell::HostContext> context;
};

// Builds the host context on a thread of its own with a large stack, and
// waits for it.
shell::HostContext build_host_context_on_own_thread(std::vector<std::string> plugin_scripts) {
    ContextJob job{std::move(plugin_scripts), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int failed = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread{};
    if (failed == 0)
        failed = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                auto* job = static_cast<ContextJob*>(data);
                set_current_thread_name(CONTEXT_THREAD_NAME);
                job->context = build_host_context(std::move(job->plugin_scripts));
                return nullptr;
            },
            &job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) fault("unable to create thread with 8MiB stack", os_error_text(failed));
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

// The store plug-in keeps its files in the application data folder.
std::expected<std::filesystem::path, std::string> store_folder(const platform::BaseFolders& folders) {
    auto folder = host::application_data_directory(&folders);
    if (!folder) return std::unexpected(folder.error());
    return std::filesystem::path(*folder);
}

}  // namespace

std::unique_ptr<shell::Application> build_application(int argc, char** argv) {
    shell::gtk::take_toolkit_options(host::host_config().identifier, argc, argv);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto answer = startup_option_answer(arguments)) {
        std::fputs(answer->c_str(), stdout);
        std::exit(0);
    }

    shell::AppBuilder builder;
    builder.manage<host::PendingOpenFiles>();
    // The system's back ends of the commands and plug-ins, chosen here and
    // nowhere else.
    std::shared_ptr<const platform::BaseFolders> folders = platform::linux::make_xdg_base_folders();
    builder.manage<host::ManagedPrintingLayer>(platform::linux::make_cups_printing_layer)
        .manage<host::ManagedFontDatabase>(platform::linux::make_fontconfig_font_database())
        .manage<platform::ManagedBaseFolders>(folders);

    auto clipboard = shell::gtk::clipboard_plugin_builder().build();
    if (!clipboard) fault("valid plugin", clipboard.error());
    builder.plugin(std::make_unique<shell::plugins::StorePlugin>([folders] { return store_folder(*folders); }))
        .plugin(std::make_unique<shell::plugins::ShellPlugin>(host::host_config().shell_open_pattern, platform::linux::open_with_system_handler))
        .plugin(std::make_unique<shell::plugins::FsPlugin>(shell::plugins::FsScope(host::host_config().fs_scope_allow, host::host_config().fs_scope_deny, shell::plugins::user_scope_folders(*folders))))
        .plugin(shell::gtk::make_dialog_plugin())
        .plugin(std::move(*clipboard));

    for (const host::CommandEntry& command : host::command_table())
        if (command.runs == host::CommandRuns::HeldBody) builder.held_body_command(std::string(command.name));
    builder.on_menu_event(host::handle_menu_event)
        .on_window_event(host::handle_window_event)
        .invoke_handler(host::dispatch_command)
        .setup([arguments = std::move(arguments)](shell::AppHandle& app) { return host::queue_startup_files(app, arguments); });

    shell::HostContext context = build_host_context_on_own_thread(builder.plugin_page_scripts());

    auto app = std::move(builder).build(std::move(context));
    if (!app) fault("error while building LumenBrook", app.error());
    return std::move(*app);
}

void run_application(std::unique_ptr<shell::Application> app) {
    // The shell has its plug-ins finish their work (pending settings reach
    // their file) before run answers; the process then ends without tearing
    // the window shell down.
    std::exit(app->run([](shell::RunEvent) {}));
}

void run(int argc, char** argv) { run_application(build_application(argc, argv)); }

}  // namespace lumenbrook::app
