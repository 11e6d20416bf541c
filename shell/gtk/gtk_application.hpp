#pragma once

#include "base/gobject_ptr.hpp"
#include "shell/app_builder.hpp"
#include "shell/application.hpp"
#include "shell/call_router.hpp"
#include "shell/gtk/webview_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumenbrook::shell::gtk {

class GtkShellApplication : public Application {
public:
    GtkShellApplication(AppParts parts, HostContext context);
    ~GtkShellApplication() override;

    std::expected<void, std::string> start();

    // AppHandle
    const HostConfig& config() const override { return *m_context.config; }
    bool has_webview_window(std::string_view label) const override;
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
    void request_exit(int code) override;

    // Application
    GtkWebviewWindow* get_webview_window(std::string_view label) override;
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const nlohmann::json& payload) override;
    void invoke_core(std::string_view window_label, std::string_view module, PluginCall call) override;
    void deliver_menu_event(std::string_view id) override;
    int run(std::function<void(RunEvent)> on_event) override;

    // For the windows.
    bool on_loop_thread() const { return std::this_thread::get_id() == m_loop_thread; }
    WebKitWebContext* web_context() const { return m_web_context.get(); }
    GdkPixbuf* window_icon() const { return m_icon.get(); }
    void handle_close_request(GtkWebviewWindow& window, bool& keep_open);
    void handle_window_destroyed(std::string_view label);
    // Hands a call that arrived from a window's page to the router.
    void route_call(IncomingCall call) { m_router.route(std::move(call)); }
    // Numbers documents across all windows, from 1.
    std::uint64_t new_document_id() { return ++m_last_document; }
    // Tells every plug-in that `document` has gone.
    void handle_document_ended(std::uint64_t document);
    const std::vector<std::string>& plugin_scripts() const { return m_context.plugin_scripts; }
    const std::vector<std::string>& held_body_commands() const { return m_parts.held_body_commands; }
    std::vector<std::string_view> window_labels() const;

protected:
    void* find_state(std::type_index type) override { return m_parts.states.find(type); }

private:
    void on_ready();
    std::expected<void, std::string> create_window(const WindowConfig& config);
    void end_loop();
    // Has every plug-in finish its work, once.
    void finish_plugins();

    AppParts m_parts;
    HostContext m_context;
    CallRouter m_router;
    std::thread::id m_loop_thread;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<GdkPixbuf> m_icon;
    std::string m_extension_dir;
    std::map<std::string, std::unique_ptr<GtkWebviewWindow>, std::less<>> m_windows;
    std::function<void(RunEvent)> m_on_event;
    bool m_loop_running = false;
    bool m_ending = false;  // the loop was asked to end
    bool m_plugins_finished = false;
    int m_exit_code = 0;
    std::uint64_t m_last_document = 0;
};

// The web view's side of the asset scheme.
void register_asset_scheme(WebKitWebContext* context, const AssetResolver* assets);

// The folder that holds the web extension module, or the message that the
// start-up fault shows.
std::expected<std::string, std::string> find_web_extension_dir();

}  // namespace lumenbrook::shell::gtk
