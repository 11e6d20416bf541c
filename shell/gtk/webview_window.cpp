#include "shell/gtk/webview_window.hpp"

#include "base/wire_json.hpp"
#include "shell/app_origin.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/gtk_application.hpp"
#include "shell/gtk/window_core.hpp"
#include "shell/wire/transport_wire.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

namespace lumenbrook::shell::gtk {


GtkWebviewWindow::GtkWebviewWindow(GtkShellApplication& app, const WindowConfig& config)
    : m_app(app), m_config(config), m_label(config.label), m_document(app.new_document_id()), m_calls(app, *this) {
    const GObjectPtr<WebKitSettings> settings = adopt_ref(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), config.devtools);
    webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
    // A page that the history goes back or forward to is loaded again, never
    // restored from the back/forward cache: a restored document would come
    // back without its call socket and its event route (the web process
    // installs both when a document's window object is made, which a restore
    // does not do) and without the resources the host dropped when it left.
    // This is the view's own setting; the web context's cache model would
    // also shrink the memory cache of every page.
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "settings", settings.get(), nullptr));

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, std::string(config.title).c_str());
    gtk_window_set_default_size(m_window, config.width, config.height);
    GdkGeometry geometry{};
    int hints = GDK_HINT_MIN_SIZE;
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    if (config.max_width || config.max_height) {
        hints |= GDK_HINT_MAX_SIZE;
        geometry.max_width = config.max_width.value_or(G_MAXINT);
        geometry.max_height = config.max_height.value_or(G_MAXINT);
    }
    gtk_window_set_geometry_hints(m_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_position(m_window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(m_window, config.resizable);
    gtk_window_set_decorated(m_window, config.decorations);
    gtk_window_set_deletable(m_window, config.closable);
    gtk_window_set_focus_on_map(m_window, config.focus);
    gtk_window_set_keep_above(m_window, config.always_on_top);
    if (GdkPixbuf* icon = app.window_icon()) gtk_window_set_icon(m_window, icon);
    if (config.fullscreen) gtk_window_fullscreen(m_window);
    if (config.maximized) gtk_window_maximize(m_window);

    m_core = std::make_unique<WindowCore>(app, *this, m_window, m_view);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    if (config.drag_drop_enabled) m_file_drop = std::make_unique<FileDropTarget>(*this);

    std::string url(config.url);
    if (url.find("://") == std::string::npos) url = std::string(APP_ORIGIN) + url;
    m_page_runs = is_application_uri(url);
    webkit_web_view_load_uri(m_view, url.c_str());
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(m_window));
}

GtkWebviewWindow::~GtkWebviewWindow() {
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
        m_core.reset();
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
}

std::string GtkWebviewWindow::url() const {
    const char* uri = m_view != nullptr ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri != nullptr ? uri : "";
}

std::expected<void, std::string> GtkWebviewWindow::emit(std::string_view event, const nlohmann::json& payload) {
    if (m_view == nullptr) return std::unexpected("the window " + m_label + " is closed");
    if (!m_page_runs) return std::unexpected("the page of window " + m_label + " is not running");
    GVariant* parameters = g_variant_new(wire::EVENT_PARAMETERS, std::string(event).c_str(), wire_json(payload).c_str());
    webkit_web_view_send_message_to_page(m_view, webkit_user_message_new(wire::EVENT_MESSAGE, parameters), nullptr,
                                         nullptr, nullptr);
    return {};
}

gboolean GtkWebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebviewWindow*>(self);
    bool keep_open = false;
    window->m_app.handle_close_request(*window, keep_open);
    return keep_open ? TRUE : FALSE;
}

void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkWebviewWindow*>(self);
    window->m_file_drop.reset();
    window->m_core.reset();
    window->m_app.handle_document_ended(window->m_document);
    window->m_window = nullptr;
    window->m_view = nullptr;
    window->m_app.handle_window_destroyed(window->m_label);  // deletes the window
}

gboolean GtkWebviewWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* window = static_cast<GtkWebviewWindow*>(self);
    const char* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, wire::CHANNEL_MESSAGE) != 0) return FALSE;
    window->m_calls.accept(message);
    return TRUE;
}

void GtkWebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<GtkWebviewWindow*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                          : "it was ended";
    // Nothing could receive the quit request now, so the close button
    // closes the window until a page runs again.
    window->m_page_runs = false;
    std::fprintf(stderr, "LumenBrook: the page of window %s stopped (%s); its close button now closes it\n",
                 window->m_label.c_str(), why);
    window->next_document();
}

void GtkWebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* window = static_cast<GtkWebviewWindow*>(self);
    // Only a page of the application's scheme has the host object that
    // events reach: while any other page shows, the quit request cannot be
    // delivered and the close button closes the window.
    window->m_page_runs = is_application_uri(window->url());
    window->next_document();
}

void GtkWebviewWindow::next_document() {
    const std::uint64_t ended = std::exchange(m_document, m_app.new_document_id());
    // What the old document made through the core set goes with it.
    if (m_core) m_core->document_gone();
    m_app.handle_document_ended(ended);
}

}  // namespace lumenbrook::shell::gtk
