/*
 * Hosts the application on GTK and WebKitGTK. start() opens the display, ties display loss to
 * finishing the plug-ins, and makes the web context, which gives the web extension its folder, the
 * origin, the plug-in scripts and the held commands. It also registers the asset scheme, builds
 * the icon and sets up each plug-in; it must succeed before run(). run() queues on_ready, which
 * makes the configured windows and runs the setup hook, installs the end signals, and runs
 * gtk_main until request_exit or the destruction of the last window ends it. Calls that arrive on
 * another thread are posted back to the loop thread.
 */
#include "shell/gtk/gtk_application.hpp"

#include "base/fault.hpp"
#include "shell/app_origin.hpp"
#include "shell/gtk/display_loss.hpp"
#include "shell/gtk/toolkit_options.hpp"
#include "shell/wire/transport_wire.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumenbrook::shell::gtk {
namespace {

// Empty unless the buffer holds width × height × 4 bytes of RGBA; e.g. 2 × 3 needs 24 bytes.
// g_bytes_new copies the pixels, so the pixbuf does not depend on image.
GObjectPtr<GdkPixbuf> make_pixbuf(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return {};
    const GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    return adopt_ref(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
}

// A signal that ends the program in order, with 128 + its number.
struct EndSignal {
    GtkShellApplication* app;
    int number;
};

gboolean on_end_signal(gpointer data) {
    auto* signal = static_cast<EndSignal*>(data);
    // SIGTERM (15) asks for exit code 143, SIGINT (2) for 130.
    signal->app->request_exit(128 + signal->number);
    // The source stays; request_exit ignores a repeated signal once the end has begun.
    return G_SOURCE_CONTINUE;
}

}  // namespace

GtkShellApplication::GtkShellApplication(AppParts parts, HostContext context)
    : m_parts(std::move(parts)),
      m_context(std::move(context)),
      m_router(*this, m_context.permissions, m_parts.plugins, m_parts.command_handler),
      m_loop_thread(std::this_thread::get_id()) {}

// The windows go first, while the rest of the application, which they can call back into, still
// exists.
GtkShellApplication::~GtkShellApplication() { m_windows.clear(); }

std::expected<void, std::string> GtkShellApplication::start() {
    // Checked before anything else, since the product name and the windows come from it.
    if (m_context.config == nullptr) return std::unexpected("the host context holds no configuration");
    g_set_application_name(std::string(m_context.config->product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_open_failure());
    // Needs the display that gtk_init_check has just opened.
    on_display_loss([this] { finish_plugins(); });
    auto extension_dir = find_web_extension_dir();
    if (!extension_dir) return std::unexpected(extension_dir.error());
    m_extension_dir = std::move(*extension_dir);

    m_web_context = adopt_ref(webkit_web_context_new());
    g_signal_connect(m_web_context.get(), "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                         auto* app = static_cast<GtkShellApplication*>(self);
                         webkit_web_context_set_web_extensions_directory(context, app->m_extension_dir.c_str());
                         GVariantBuilder scripts;
                         g_variant_builder_init(&scripts, G_VARIANT_TYPE("as"));
                         for (const std::string& script : app->plugin_scripts())
                             g_variant_builder_add(&scripts, "s", script.c_str());
                         GVariantBuilder held;
                         g_variant_builder_init(&held, G_VARIANT_TYPE("as"));
                         for (const std::string& name : app->held_body_commands())
                             g_variant_builder_add(&held, "s", name.c_str());
                         // The extension receives one variant built to wire::EXTENSION_DATA from
                         // the origin, the plug-in scripts and the held command names.
                         webkit_web_context_set_web_extensions_initialization_user_data(
                             context, g_variant_new(wire::EXTENSION_DATA, std::string(APP_ORIGIN).c_str(), &scripts, &held));
                     }),
                     this);
    register_asset_scheme(m_web_context.get(), &m_context.assets);
    // An invalid icon gives an empty pointer, so window_icon() may be null.
    m_icon = make_pixbuf(m_context.window_icon);
    // Plug-ins are set up last, once GTK and the web context are ready.
    for (const auto& plugin : m_parts.plugins) plugin->setup(*this);
    return {};
}

bool GtkShellApplication::has_webview_window(std::string_view label) const {
    return m_windows.find(label) != m_windows.end();
}

GtkWebviewWindow* GtkShellApplication::get_webview_window(std::string_view label) {
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

std::expected<void, std::string> GtkShellApplication::emit(std::string_view event, const nlohmann::json& payload) {
    if (!on_loop_thread()) {
        // Posted with copies of the strings and the payload; the caller gets success at once, and
        // the later result is discarded.
        post_to_main_loop([this, event = std::string(event), payload] { (void)emit(event, payload); });
        return {};
    }
    // Stops at the first window that fails, so later windows do not get the event.
    for (auto& [label, window] : m_windows)
        if (auto sent = window->emit(event, payload); !sent) return sent;
    return {};
}

std::expected<void, std::string> GtkShellApplication::emit_to(std::string_view label, std::string_view event,
                                                              const nlohmann::json& payload) {
    if (!on_loop_thread()) {
        post_to_main_loop([this, label = std::string(label), event = std::string(event), payload] {
            (void)emit_to(label, event, payload);
        });
        return {};
    }
    WebviewWindow* window = get_webview_window(label);
    // Checked only on the loop thread; a call from another thread reports success even for an
    // unknown label.
    if (window == nullptr) return std::unexpected("no window labelled " + std::string(label));
    return window->emit(event, payload);
}

void GtkShellApplication::request_exit(int code) {
    if (!on_loop_thread()) {
        post_to_main_loop([this, code] { request_exit(code); });
        return;
    }
    // Every request after the first waits for the same orderly end.
    if (m_ending) return;
    // Ending this way skips finish_plugins and the Exit event.
    if (!m_loop_running) {
        // The loop never ran: nothing is left to end in order.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // run() returns this code; when the last window ends the loop, it returns whatever is stored
    // here, 0 if no code was set.
    m_exit_code = code;
    if (m_on_event) m_on_event(RunEvent::ExitRequested);
    end_loop();
}

void GtkShellApplication::end_loop() {
    m_ending = true;
    gtk_main_quit();
}

void GtkShellApplication::finish_plugins() {
    // Runs at most once, whether it is first reached on display loss or after the loop.
    if (std::exchange(m_plugins_finished, true)) return;
    for (const auto& plugin : m_parts.plugins) plugin->finish();
}

void GtkShellApplication::deliver_menu_event(std::string_view id) {
    if (!on_loop_thread()) {
        post_to_main_loop([this, id = std::string(id)] { deliver_menu_event(id); });
        return;
    }
    if (m_parts.menu_handler) m_parts.menu_handler(*this, id);
}

int GtkShellApplication::run(std::function<void(RunEvent)> on_event) {
    m_on_event = std::move(on_event);
    // From now on, calls from this thread count as on the loop thread.
    m_loop_thread = std::this_thread::get_id();
    // High priority, so the windows are made as soon as gtk_main starts, before ordinary events.
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
        static_cast<GtkShellApplication*>(self)->on_ready();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add_full(G_PRIORITY_HIGH, signal_number, on_end_signal, new EndSignal{this, signal_number},
                               [](gpointer data) { delete static_cast<EndSignal*>(data); });
    // Set just before gtk_main, so a request_exit made before this point ends the process
    // directly.
    m_loop_running = true;
    gtk_main();
    m_loop_running = false;
    // The plug-ins finish before the Exit event, whatever ended the loop.
    finish_plugins();
    if (m_on_event) m_on_event(RunEvent::Exit);
    return m_exit_code;
}

void GtkShellApplication::on_ready() {
    for (const WindowConfig& window : m_context.config->windows) {
        // Only windows marked for creation are made here.
        if (!window.create) continue;
        if (auto created = create_window(window); !created) fault("Failed to setup app", created.error());
    }
    if (m_parts.setup)
        if (auto done = m_parts.setup(*this); !done) fault("Failed to setup app", done.error());
    if (m_on_event) m_on_event(RunEvent::Ready);
}

std::expected<void, std::string> GtkShellApplication::create_window(const WindowConfig& config) {
    // Labels are unique, so a second window with a label already in use is refused.
    if (has_webview_window(config.label)) return std::unexpected("a window labelled " + std::string(config.label) + " already exists");
    auto window = std::make_unique<GtkWebviewWindow>(*this, config);
    // A window without a view is dropped here and never enters the map.
    if (window->view() == nullptr) return std::unexpected("no web view could be made for window " + std::string(config.label));
    m_windows.emplace(std::string(config.label), std::move(window));
    return {};
}

void GtkShellApplication::handle_close_request(GtkWebviewWindow& window, bool& keep_open) {
    WindowEvent event{WindowEvent::Kind::CloseRequested, std::string(window.label())};
    if (m_parts.window_event_handler) m_parts.window_event_handler(*this, event);
    // The handler can veto the close through close_prevented.
    keep_open = event.close_prevented;
}

void GtkShellApplication::handle_window_destroyed(std::string_view label) {
    WindowEvent event{WindowEvent::Kind::Other, std::string(label)};
    auto found = m_windows.find(label);
    // An unknown label is ignored, and no event is sent for it.
    if (found == m_windows.end()) return;
    // The window is out of the map while the handler runs, yet stays alive until this function
    // returns.
    std::unique_ptr<GtkWebviewWindow> gone = std::move(found->second);
    m_windows.erase(found);
    if (m_parts.window_event_handler) m_parts.window_event_handler(*this, event);
    // The last window closed ends the application in order.
    if (m_windows.empty() && m_loop_running && !m_ending) end_loop();
}

void GtkShellApplication::handle_document_ended(std::uint64_t document) {
    for (const auto& plugin : m_parts.plugins) plugin->document_ended(document);
}

// ---- building ----

std::expected<std::unique_ptr<Application>, std::string> build_application_on_gtk(AppParts parts, HostContext context) {
    auto app = std::make_unique<GtkShellApplication>(std::move(parts), std::move(context));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return app;
}

}  // namespace lumenbrook::shell::gtk

namespace lumenbrook::shell {

// Consumes the builder's parts, so it can be called only on an rvalue.
std::expected<std::unique_ptr<Application>, std::string> AppBuilder::build(HostContext context) && {
    return gtk::build_application_on_gtk(std::move(m_parts), std::move(context));
}

}  // namespace lumenbrook::shell
