#pragma once

#include "base/gobject_ptr.hpp"
#include "shell/app_builder.hpp"
#include "shell/application.hpp"
#include "shell/call_router.hpp"
#include "shell/wire/transport_wire.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lumenbrook::shell::gtk {

class GtkShellApplication;
class FileDropTarget;
class WindowCore;

// The held bodies of one call socket's calls that its page's side is writing
// into their files, by call id, and the calls that arrived meanwhile.
struct BodyWrites {
    struct WaitingCall {
        GVariantPtr packet;
        std::vector<int> fds;
    };
    std::map<guint64, HeldBody::Done> writing;
    std::deque<WaitingCall> waiting_calls;
    std::uint64_t waiting_bytes = 0;  // of the packets in waiting_calls

    BodyWrites() = default;
    BodyWrites(const BodyWrites&) = delete;
    BodyWrites& operator=(const BodyWrites&) = delete;
    ~BodyWrites();
    // Fails every write still waiting (its page is gone).
    void fail_all();
};

// One page window: a GTK top-level holding one web view.
class GtkWebviewWindow : public WebviewWindow {
public:
    GtkWebviewWindow(GtkShellApplication& app, const WindowConfig& config);
    ~GtkWebviewWindow() override;

    std::string_view label() const override { return m_label; }
    std::string url() const override;
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;

    GtkWindow* window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    const std::shared_ptr<BodyWrites>& body_writes() const { return m_body_writes; }
    // Ends the current call socket (its page's side opens a new one at its
    // next call) and fails the body writes that wait on it. A reason given
    // is the page's side's to tell the calls that wait on the socket.
    void drop_channel(std::string reason = {});
    const WindowConfig& config() const { return m_config; }
    // The core set's side of this window; null once the window is destroyed.
    WindowCore* core() const { return m_core.get(); }
    // The number of the document the view shows now: a new one at every
    // committed load and after the web process ended.
    std::uint64_t document() const { return m_document; }

private:
    // Ends the current document and starts counting calls against a new one.
    void next_document();

    // Takes the page's end of a call socket, or refuses it (closing it) when
    // the view does not show a page of the application's scheme.
    void accept_call_channel(WebKitUserMessage* message);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    GtkShellApplication& m_app;
    const WindowConfig& m_config;
    std::string m_label;
    GtkWindow* m_window = nullptr;  // owned by GTK as a top-level; destroyed with it
    WebKitWebView* m_view = nullptr;
    std::unique_ptr<FileDropTarget> m_file_drop;
    std::unique_ptr<WindowCore> m_core;
    std::uint64_t m_document;
    // The call socket of the page's current application document and that
    // document's address, as it was when the socket was handed over.
    std::shared_ptr<wire::PacketSocket> m_channel;
    std::string m_channel_uri;
    std::shared_ptr<BodyWrites> m_body_writes;
    // Whether a page of the application's scheme runs in the view, which
    // events can reach: from the commit of such a page (or the start of the
    // first load, when it is one) until another page commits or the web
    // process ends.
    bool m_page_runs = false;
};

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
    WebviewWindow* get_webview_window(std::string_view label) override;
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
    // One call that arrived on `channel`, bound to the document `frame_uri`.
    void handle_channel_call(GtkWebviewWindow& window, const std::string& frame_uri,
                             const std::shared_ptr<wire::PacketSocket>& channel, GVariant* packet, std::vector<int>& fds);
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
    void dispatch_channel_call(GtkWebviewWindow& window, const std::string& frame_uri,
                               const std::shared_ptr<wire::PacketSocket>& channel, GVariant* packet,
                               std::vector<int>& fds);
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
