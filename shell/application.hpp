#pragma once

#include "shell/app_handle.hpp"
#include "shell/permission_set.hpp"
#include "shell/plugin.hpp"
#include "shell/window_config.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumenbrook::shell {

// One answer of the asset scheme.
struct AssetResponse {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// Answers the path part of a request URL on the application's scheme (still
// percent-encoded), or fails with the message that the page sees with a 404.
using AssetResolver = std::function<std::expected<AssetResponse, std::string>(std::string_view path)>;

struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
};

// An image of `width` x `height` pixels, four bytes (R, G, B, A) per pixel,
// rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Everything the application is built from besides the builder's
// registrations. Built once at start.
struct HostContext {
    const HostConfig* config = nullptr;
    AssetResolver assets;
    PermissionSet permissions;
    RgbaImage window_icon;
    PackageInfo package;
    // Run in every page of the application at document start, after the
    // global host object is installed, in the order of the plug-ins.
    std::vector<std::string> plugin_scripts;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// A page window as the shell shows it.
class WebviewWindow {
public:
    virtual ~WebviewWindow() = default;
    virtual std::string_view label() const = 0;
    // The address of the page the window shows now.
    virtual std::string url() const = 0;
    // Hands the event to the listeners of that name in this window's page.
    virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// The built application. Besides what host code may ask (AppHandle), the
// shell's own parts reach windows by label and deliver native menu picks.
class Application : public AppHandle {
public:
    virtual WebviewWindow* get_webview_window(std::string_view label) = 0;
    // Hands the event to the listeners of that name in the page of one window.
    virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                     const nlohmann::json& payload) = 0;
    // Answers an operation of the shell's core set that needs the window
    // system (images, resources, menus, tray, web views, windows), called
    // from a page of the window `window_label` after the permission set
    // admitted it.
    virtual void invoke_core(std::string_view window_label, std::string_view module, PluginCall call) {
        (void)window_label;
        call.fail_message("plugin:" + std::string(module) + "|" + call.operation + " is not available");
    }
    // Delivers a native menu item's id to the registered menu handler, on the
    // event-loop thread (queued there when called from another thread).
    virtual void deliver_menu_event(std::string_view id) = 0;
    // Runs the event loop until the application ends, has every plug-in
    // finish, and answers the exit code. SIGTERM, SIGINT and SIGHUP end it
    // like an exit request with the code 128 + the signal's number. When the
    // display goes away the plug-ins finish and the process ends at once with
    // code 1. `on_event` sees the loop become ready, the exit request and the
    // exit; it cannot hold an exit back.
    virtual int run(std::function<void(RunEvent)> on_event) = 0;
};

}  // namespace lumenbrook::shell
