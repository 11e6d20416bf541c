#pragma once

#include "shell/application.hpp"
#include "shell/gtk/call_channel.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

namespace lumenbrook::shell::gtk {

class GtkShellApplication;
class FileDropTarget;
class WindowCore;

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
    // The view's end of the page's call socket.
    ViewCallChannel& calls() { return m_calls; }
    const WindowConfig& config() const { return m_config; }
    // The core set's side of this window; null once the window is destroyed.
    WindowCore* core() const { return m_core.get(); }
    // The number of the document the view shows now: a new one at every
    // committed load and after the web process ended.
    std::uint64_t document() const { return m_document; }

private:
    // Ends the current document and starts counting calls against a new one.
    void next_document();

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
    ViewCallChannel m_calls;
    // Whether a page of the application's scheme runs in the view, which
    // events can reach: from the commit of such a page (or the start of the
    // first load, when it is one) until another page commits or the web
    // process ends.
    bool m_page_runs = false;
};

}  // namespace lumenbrook::shell::gtk
