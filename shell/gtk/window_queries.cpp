/*
 * Answers the window and webview modules' queries as JSON, for the window named by the argument
 * "label" or else the calling window. Each query reads the window's state from GTK and GDK at the
 * time of the call, and nothing is kept between calls. GTK gives sizes and positions in logical
 * units, so each is multiplied by a scale factor to give physical pixels. Only the two
 * "internal_toggle" operations change anything. One maximises or restores the window; the other
 * shows or closes the web inspector and keeps its state as data set on the inspector object.
 */
#include "shell/gtk/window_queries.hpp"

#include "shell/core_args.hpp"
#include "shell/gtk/gtk_application.hpp"

namespace lumenbrook::shell::gtk {
namespace {

// Set on a web inspector while it is shown, and while its "closed" signal is
// watched: the inspector itself tells neither.
constexpr const char* INSPECTOR_SHOWN = "lumenbrook-shown";
// Both keys hold GINT_TO_POINTER(1) when set and null when cleared, so g_object_get_data reads as
// a flag.
constexpr const char* INSPECTOR_WATCHED = "lumenbrook-watched";

nlohmann::json point(int x, int y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Scales the monitor's logical geometry by the monitor's own factor: a 1920 x 1080 monitor at
// scale 2 reports 3840 x 2160. A null monitor gives JSON null, and a monitor without a model gives
// a null name.
nlohmann::json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
            {"position", point(area.x * scale, area.y * scale)},
            {"size", size(area.width * scale, area.height * scale)},
            {"scale_factor", scale}};
}

// An absent label picks the caller, and a label the argument reader rejects fails with its
// message. A label that names no window, a window of another kind (the cast gives null) or one
// whose GTK window is gone all fail alike.
std::expected<GtkWebviewWindow*, std::string> target(GtkShellApplication& app, GtkWebviewWindow& caller,
                                                     const CoreArgs& in) {
    auto label = in.optional_string("label");
    if (!label) return std::unexpected(label.error());
    if (!*label) return &caller;
    auto* window = dynamic_cast<GtkWebviewWindow*>(app.get_webview_window(**label));
    if (window == nullptr || window->window() == nullptr) return std::unexpected(in.call() + ": no window labelled " + **label);
    return window;
}

// Dark when the setting prefers a dark theme or when the theme name ends in "-dark" in any case,
// so "Adwaita-Dark" counts. GCharPtr frees both strings that g_object_get returns.
std::string theme_of(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    GCharPtr name(theme_name);
    GCharPtr folded(name ? g_ascii_strdown(name.get(), -1) : nullptr);
    const bool dark_theme = folded && g_str_has_suffix(folded.get(), "-dark");
    return prefer_dark || dark_theme ? "dark" : "light";
}

}  // namespace

std::expected<nlohmann::json, std::string> window_operation(GtkShellApplication& app, GtkWebviewWindow& caller,
                                                            std::string_view operation, const nlohmann::json& args) {
    CoreArgs in("window", operation, args);
    auto found = target(app, caller, in);
    if (!found) return std::unexpected(found.error());
    GtkWindow* window = (*found)->window();
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    // An unrealised window has no GDK surface. Its state is then empty, so the state flags below
    // read false and the frame and origin queries read zero.
    const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState(0);
    const WindowConfig& config = (*found)->config();

    if (operation == "title") return std::string(gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "");
    if (operation == "theme") return theme_of(widget);
    if (operation == "scale_factor") return scale;
    if (operation == "inner_size") {
        int width = 0, height = 0;
        // gtk_window_get_size gives logical units, so at scale 2 a 400 x 300 window reports 800 x
        // 600.
        gtk_window_get_size(window, &width, &height);
        return size(width * scale, height * scale);
    }
    if (operation == "outer_size" || operation == "outer_position") {
        GdkRectangle frame{};
        // Unlike inner_size, the frame extents include the decorations; frame stays zeroed when
        // there is no surface.
        if (surface != nullptr) gdk_window_get_frame_extents(surface, &frame);
        return operation == "outer_size" ? size(frame.width * scale, frame.height * scale) : point(frame.x * scale, frame.y * scale);
    }
    if (operation == "inner_position") {
        int x = 0, y = 0;
        if (surface != nullptr) gdk_window_get_origin(surface, &x, &y);
        return point(x * scale, y * scale);
    }
    if (operation == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (operation == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (operation == "is_maximized") return gtk_window_is_maximized(window) != FALSE;
    if (operation == "is_focused") return gtk_window_is_active(window) != FALSE;
    if (operation == "is_decorated") return gtk_window_get_decorated(window) != FALSE;
    if (operation == "is_resizable") return gtk_window_get_resizable(window) != FALSE;
    // GTK 3 has no switch of its own for these two: they are the window's
    // configuration, and maximising needs a resizable window.
    if (operation == "is_maximizable") return config.maximizable && gtk_window_get_resizable(window);
    if (operation == "is_minimizable") return config.minimizable;
    if (operation == "is_closable") return gtk_window_get_deletable(window) != FALSE;
    if (operation == "is_visible") return gtk_widget_get_visible(widget) != FALSE;
    if (operation == "current_monitor")
        return surface != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, surface)) : nlohmann::json(nullptr);
    if (operation == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
    if (operation == "available_monitors") {
        nlohmann::json all = nlohmann::json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return all;
    }
    if (operation == "monitor_from_point") {
        auto x = in.integer("x", INT32_MIN, INT32_MAX);
        if (!x) return std::unexpected(x.error());
        auto y = in.integer("y", INT32_MIN, INT32_MAX);
        if (!y) return std::unexpected(y.error());
        // The point is in physical pixels, like the monitors' geometry here.
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            const int s = gdk_monitor_get_scale_factor(monitor);
            // Each monitor covers a half-open range scaled by its own factor. A 1920 x 1080
            // monitor at 0,0 with scale 2 holds x from 0 to 3839, so x 3840 falls to another
            // monitor or to none, which answers null.
            if (*x >= area.x * s && *x < (area.x + area.width) * s && *y >= area.y * s && *y < (area.y + area.height) * s)
                return monitor_json(monitor);
        }
        return nullptr;
    }
    if (operation == "cursor_position") {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        if (pointer == nullptr) return std::unexpected(in.call() + ": the display has no pointer");
        // The pointer's position is scaled by this window's factor, not by the factor of the
        // monitor under the pointer.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return point(x * scale, y * scale);
    }
    if (operation == "internal_toggle_maximize") {
        // A window that cannot be maximised is left as it is and still answers null, matching
        // is_maximizable above.
        if (!config.maximizable || !gtk_window_get_resizable(window)) return nullptr;
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return nullptr;
    }
    // An unknown operation fails only after the target window has been found, so a bad label is
    // reported ahead of it.
    return std::unexpected(in.call() + " is not available");
}

std::expected<nlohmann::json, std::string> webview_operation(GtkShellApplication& app, GtkWebviewWindow& caller,
                                                             std::string_view operation, const nlohmann::json& args) {
    CoreArgs in("webview", operation, args);
    // A listing needs no target window, so it is answered before any label is looked up. Each
    // window is reported as a web view with the same label.
    if (operation == "list") {
        nlohmann::json views = nlohmann::json::array();
        for (std::string_view label : app.window_labels())
            views.push_back({{"label", label}, {"window", label}});
        return views;
    }
    auto found = target(app, caller, in);
    if (!found) return std::unexpected(found.error());
    GtkWidget* view = GTK_WIDGET((*found)->view());
    const int scale = gtk_widget_get_scale_factor(view);
    if (operation == "position") {
        int x = 0, y = 0;
        // Translating the view's own origin into the top-level window gives the view's offset
        // inside the window, such as the height of a menu bar above it.
        gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
        return point(x * scale, y * scale);
    }
    if (operation == "size") return size(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale);
    if (operation == "internal_toggle_devtools") {
        WebKitWebView* web_view = (*found)->view();
        if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(web_view)))
            return std::unexpected(in.call() + ": the developer tools are off for this window");
        GObject* inspector = G_OBJECT(webkit_web_view_get_inspector(web_view));
        // The shown flag decides whether the toggle closes or opens. It is cleared here on close,
        // and by the "closed" handler when the inspector is closed some other way, so the next
        // toggle opens it again.
        if (g_object_get_data(inspector, INSPECTOR_SHOWN) != nullptr) {
            webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(inspector));
            g_object_set_data(inspector, INSPECTOR_SHOWN, nullptr);
            return nullptr;
        }
        // The handler is connected once per inspector, marked by the watched flag, so repeated
        // toggles do not stack handlers.
        if (g_object_get_data(inspector, INSPECTOR_WATCHED) == nullptr) {
            g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector* self, gpointer) {
                                 g_object_set_data(G_OBJECT(self), INSPECTOR_SHOWN, nullptr);
                             }), nullptr);
            g_object_set_data(inspector, INSPECTOR_WATCHED, GINT_TO_POINTER(1));
        }
        webkit_web_inspector_show(WEBKIT_WEB_INSPECTOR(inspector));
        g_object_set_data(inspector, INSPECTOR_SHOWN, GINT_TO_POINTER(1));
        return nullptr;
    }
    return std::unexpected(in.call() + " is not available");
}

}  // namespace lumenbrook::shell::gtk
