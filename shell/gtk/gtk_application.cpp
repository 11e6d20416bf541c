#include "shell/gtk/gtk_application.hpp"

#include "base/fault.hpp"
#include "base/wire_json.hpp"
#include "shell/app_origin.hpp"
#include "shell/call_arguments.hpp"
#include "shell/gtk/display_loss.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/toolkit_options.hpp"
#include "shell/gtk/window_core.hpp"
#include "shell/wire/transport_wire.hpp"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lumenbrook::shell::gtk {
namespace {

// Sends the reply to one call, as a packet on the call socket it came from,
// from the main loop's thread: an answer given on another thread is queued
// there first, since the socket is watched on that thread. A reply whose
// socket has closed is dropped, since its document is gone.
class ViewAnswerChannel : public AnswerChannel {
public:
    ViewAnswerChannel(GtkShellApplication& app, std::weak_ptr<wire::PacketSocket> channel, guint64 id)
        : m_app(app), m_channel(std::move(channel)), m_id(id), m_pending(true) {}
    ~ViewAnswerChannel() override {
        // A call released without an answer must not leave the page waiting.
        if (m_pending) reply(false, wire_string("the call ended without an answer"), {}, wire::NO_BYTES);
    }

    void succeed_json(std::string json_text) override { reply(true, std::move(json_text), {}, wire::NO_BYTES); }
    void succeed_bytes(UniqueFd source, BytesForm form) override {
        reply(true, {}, std::move(source), static_cast<guchar>(form));
    }
    void fail(std::string json_value_text) override { reply(false, std::move(json_value_text), {}, wire::NO_BYTES); }

private:
    struct Reply {
        std::weak_ptr<wire::PacketSocket> channel;
        guint64 id;
        bool ok;
        std::string json_text;
        UniqueFd bytes;
        guchar form;
    };

    void reply(bool ok, std::string json_text, UniqueFd bytes, guchar form) {
        if (!m_pending) return;
        m_pending = false;
        auto pending = std::make_shared<Reply>(
            Reply{std::move(m_channel), m_id, ok, std::move(json_text), std::move(bytes), form});
        if (m_app.on_loop_thread())
            send(*pending);
        else
            post_to_main_loop([pending] { send(*pending); });
    }

    // The host's count of the answer's bytes, for the page's side to size
    // its buffer before reading.
    static guint64 byte_count(const Reply& reply) {
        struct stat info {};
        return reply.bytes && fstat(reply.bytes.get(), &info) == 0 ? static_cast<guint64>(info.st_size) : 0;
    }

    static void send(Reply& reply) {
        std::shared_ptr<wire::PacketSocket> channel = reply.channel.lock();
        if (!channel) return;
        const guint64 size = byte_count(reply);
        std::vector<int> fds;
        if (reply.bytes) fds.push_back(reply.bytes.release());
        GVariant* packet = g_variant_new(wire::CHANNEL_REPLY, reply.id, reply.ok, reply.json_text.c_str(), reply.form, size);
        if (!channel->send(packet, std::move(fds)) && reply.ok) {
            // Only a memory file for an oversized answer can fail here.
            channel->send(g_variant_new(wire::CHANNEL_REPLY, reply.id, FALSE,
                                        wire_string("failed to hand over the answer").c_str(), wire::NO_BYTES, guint64{0}),
                          {});
        }
    }

    GtkShellApplication& m_app;
    std::weak_ptr<wire::PacketSocket> m_channel;
    guint64 m_id = 0;
    bool m_pending;
};

// A body that the page's side holds on the call socket: handed the file of
// its call, it writes the bytes there itself and says when it is done.
class ChannelHeldBody : public HeldBody {
public:
    ChannelHeldBody(std::weak_ptr<wire::PacketSocket> channel, std::weak_ptr<BodyWrites> writes, guint64 id, guint64 size)
        : m_channel(std::move(channel)), m_writes(std::move(writes)), m_id(id), m_size(size) {}

    std::uint64_t size() const override { return m_size; }

    void write_into(UniqueFd file, Done done) override {
        std::shared_ptr<wire::PacketSocket> channel = m_channel.lock();
        std::shared_ptr<BodyWrites> writes = m_writes.lock();
        if (!channel || !writes) return done(std::unexpected(std::string(PAGE_GONE)));
        std::vector<int> fds{file.release()};
        if (!channel->send(g_variant_new(wire::CHANNEL_REPLY, m_id, TRUE, "", wire::WRITE_BODY, m_size), std::move(fds)))
            return done(std::unexpected(std::string(PAGE_GONE)));
        writes->writing.insert_or_assign(m_id, std::move(done));
    }

    static constexpr const char* PAGE_GONE = "the page went away before its bytes were written";

private:
    std::weak_ptr<wire::PacketSocket> m_channel;
    std::weak_ptr<BodyWrites> m_writes;
    guint64 m_id;
    guint64 m_size;
};

// A binary body from the web process: only a memory file that can no longer
// be written or shrunk is mapped, so the bytes cannot change or vanish under
// the command that reads them, and only up to the ceiling that a page's own
// buffers keep to.
// Takes ownership of `fd`.
std::expected<ByteBuffer, std::string> receive_body(int received, guint64 size) {
    UniqueFd fd(received);
    if (!fd) return std::unexpected("the call's bytes are missing");
    if (size > wire::MAX_BODY_BYTES)
        return std::unexpected("the call's bytes (" + std::to_string(size) + ") are over the ceiling of " +
                               std::to_string(wire::MAX_BODY_BYTES) + " bytes");
    int seals = fcntl(fd.get(), F_GET_SEALS);
    struct stat info {};
    const int required = F_SEAL_WRITE | F_SEAL_SHRINK;
    if (seals < 0 || (seals & required) != required || fstat(fd.get(), &info) != 0 ||
        static_cast<guint64>(info.st_size) < size)
        return std::unexpected("the call's bytes were not handed over sealed");
    return ByteBuffer::adopt(fd.release(), static_cast<std::size_t>(size));
}

Headers read_headers(GVariant* dictionary) {
    Headers headers;
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const char* name = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(&iter, "{&s&s}", &name, &value)) {
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        headers[std::move(lower)] = value;
    }
    return headers;
}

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
    signal->app->request_exit(128 + signal->number);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// ---- windows ----

BodyWrites::~BodyWrites() {
    for (WaitingCall& call : waiting_calls) wire::close_untaken(call.fds);
}

void BodyWrites::fail_all() {
    std::map<guint64, HeldBody::Done> waiting = std::move(writing);
    writing.clear();
    for (auto& [id, done] : waiting) done(std::unexpected(std::string(ChannelHeldBody::PAGE_GONE)));
}

GtkWebviewWindow::GtkWebviewWindow(GtkShellApplication& app, const WindowConfig& config)
    : m_app(app), m_config(config), m_label(config.label), m_document(app.new_document_id()) {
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
    window->accept_call_channel(message);
    return TRUE;
}

void GtkWebviewWindow::drop_channel(std::string reason) {
    if (m_channel && !reason.empty()) m_channel->end(std::move(reason));
    m_channel.reset();
    m_channel_uri.clear();
    if (std::shared_ptr<BodyWrites> writes = std::move(m_body_writes)) writes->fail_all();
}

void GtkWebviewWindow::accept_call_channel(WebKitUserMessage* message) {
    // Whatever arrives, the previous document's socket is done with: its
    // document was replaced (or the page left the application).
    drop_channel();
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::CHANNEL_PARAMETERS)) ||
        fds == nullptr || g_unix_fd_list_get_length(fds) != 1)
        return;
    GError* raw_error = nullptr;
    UniqueFd fd(g_unix_fd_list_get(fds, 0, &raw_error));
    GErrorPtr error(raw_error);
    if (!fd) return;
    const char* frame_uri = nullptr;
    g_variant_get(parameters, "(&s)", &frame_uri);
    int type = 0;
    socklen_t type_size = sizeof(type);
    // Only a page of the application's scheme gets a socket: a refused one is
    // closed, which the page's side takes as the refusal of its calls.
    if (!is_application_uri(url()) || !is_application_uri(frame_uri) ||
        getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_SEQPACKET)
        return;
    m_channel_uri = frame_uri;
    m_body_writes = std::make_shared<BodyWrites>();
    m_channel = std::make_shared<wire::PacketSocket>(
        fd.release(), wire::CHANNEL_CALL,
        [this](GVariant* packet, std::vector<int>& received) {
            // The handler may close the window; the call keeps what it needs.
            std::shared_ptr<wire::PacketSocket> channel = m_channel;
            const std::string frame = m_channel_uri;
            m_app.handle_channel_call(*this, frame, channel, packet, received);
        },
        [this] { drop_channel(); }, wire::VIEW_SOCKET_LIMITS);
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

// ---- the application ----

GtkShellApplication::GtkShellApplication(AppParts parts, HostContext context)
    : m_parts(std::move(parts)),
      m_context(std::move(context)),
      m_router(*this, m_context.permissions, m_parts.plugins, m_parts.command_handler),
      m_loop_thread(std::this_thread::get_id()) {}

GtkShellApplication::~GtkShellApplication() { m_windows.clear(); }

std::expected<void, std::string> GtkShellApplication::start() {
    if (m_context.config == nullptr) return std::unexpected("the host context holds no configuration");
    g_set_application_name(std::string(m_context.config->product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_open_failure());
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
                         webkit_web_context_set_web_extensions_initialization_user_data(
                             context, g_variant_new(wire::EXTENSION_DATA, std::string(APP_ORIGIN).c_str(), &scripts, &held));
                     }),
                     this);
    register_asset_scheme(m_web_context.get(), &m_context.assets);
    m_icon = make_pixbuf(m_context.window_icon);
    for (const auto& plugin : m_parts.plugins) plugin->setup(*this);
    return {};
}

bool GtkShellApplication::has_webview_window(std::string_view label) const {
    return m_windows.find(label) != m_windows.end();
}

WebviewWindow* GtkShellApplication::get_webview_window(std::string_view label) {
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

std::expected<void, std::string> GtkShellApplication::emit(std::string_view event, const nlohmann::json& payload) {
    if (!on_loop_thread()) {
        post_to_main_loop([this, event = std::string(event), payload] { (void)emit(event, payload); });
        return {};
    }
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
    if (!m_loop_running) {
        // The loop never ran: nothing is left to end in order.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    m_exit_code = code;
    if (m_on_event) m_on_event(RunEvent::ExitRequested);
    end_loop();
}

void GtkShellApplication::end_loop() {
    m_ending = true;
    gtk_main_quit();
}

void GtkShellApplication::finish_plugins() {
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
    m_loop_thread = std::this_thread::get_id();
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
        static_cast<GtkShellApplication*>(self)->on_ready();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add_full(G_PRIORITY_HIGH, signal_number, on_end_signal, new EndSignal{this, signal_number},
                               [](gpointer data) { delete static_cast<EndSignal*>(data); });
    m_loop_running = true;
    gtk_main();
    m_loop_running = false;
    finish_plugins();
    if (m_on_event) m_on_event(RunEvent::Exit);
    return m_exit_code;
}

void GtkShellApplication::on_ready() {
    for (const WindowConfig& window : m_context.config->windows) {
        if (!window.create) continue;
        if (auto created = create_window(window); !created) fault("Failed to setup app", created.error());
    }
    if (m_parts.setup)
        if (auto done = m_parts.setup(*this); !done) fault("Failed to setup app", done.error());
    if (m_on_event) m_on_event(RunEvent::Ready);
}

std::expected<void, std::string> GtkShellApplication::create_window(const WindowConfig& config) {
    if (has_webview_window(config.label)) return std::unexpected("a window labelled " + std::string(config.label) + " already exists");
    auto window = std::make_unique<GtkWebviewWindow>(*this, config);
    if (window->view() == nullptr) return std::unexpected("no web view could be made for window " + std::string(config.label));
    m_windows.emplace(std::string(config.label), std::move(window));
    return {};
}

void GtkShellApplication::handle_close_request(GtkWebviewWindow& window, bool& keep_open) {
    WindowEvent event{WindowEvent::Kind::CloseRequested, std::string(window.label())};
    if (m_parts.window_event_handler) m_parts.window_event_handler(*this, event);
    keep_open = event.close_prevented;
}

void GtkShellApplication::handle_window_destroyed(std::string_view label) {
    WindowEvent event{WindowEvent::Kind::Other, std::string(label)};
    auto found = m_windows.find(label);
    if (found == m_windows.end()) return;
    std::unique_ptr<GtkWebviewWindow> gone = std::move(found->second);
    m_windows.erase(found);
    if (m_parts.window_event_handler) m_parts.window_event_handler(*this, event);
    // The last window closed ends the application in order.
    if (m_windows.empty() && m_loop_running && !m_ending) end_loop();
}

void GtkShellApplication::handle_document_ended(std::uint64_t document) {
    for (const auto& plugin : m_parts.plugins) plugin->document_ended(document);
}

void GtkShellApplication::handle_channel_call(GtkWebviewWindow& window, const std::string& frame_uri,
                                              const std::shared_ptr<wire::PacketSocket>& channel, GVariant* packet,
                                              std::vector<int>& fds) {
    const std::shared_ptr<BodyWrites> writes = window.body_writes();
    guint64 id = 0;
    const char* json_text = nullptr;
    guchar body = wire::BODY_NONE;
    g_variant_get(packet, "(t&s&syt@a{ss})", &id, nullptr, &json_text, &body, nullptr, nullptr);
    if (body != wire::BODY_WRITTEN) {
        // Calls that come after a held body still being written wait for it,
        // so that they run in the order that the page made them, as if its
        // writing had held the event loop.
        if (writes && !writes->writing.empty()) {
            writes->waiting_bytes += g_variant_get_size(packet);
            if (writes->waiting_bytes > wire::MAX_WAITING_CALL_BYTES)
                return window.drop_channel(wire::unread_bytes_reason(wire::MAX_WAITING_CALL_BYTES));
            writes->waiting_calls.push_back({GVariantPtr(g_variant_ref(packet)), std::exchange(fds, {})});
            return;
        }
        return dispatch_channel_call(window, frame_uri, channel, packet, fds);
    }
    if (!writes) return;
    auto found = writes->writing.find(id);
    if (found == writes->writing.end()) return;
    HeldBody::Done done = std::move(found->second);
    writes->writing.erase(found);
    const std::string label(window.label());
    if (*json_text != '\0')
        done(std::unexpected(std::string(json_text)));
    else
        done({});
    while (writes->writing.empty() && !writes->waiting_calls.empty()) {
        // A call may close the window: the next one runs only while the
        // window and its socket are still there.
        auto still = m_windows.find(label);
        if (still == m_windows.end() || still->second->body_writes() != writes) return;
        BodyWrites::WaitingCall next = std::move(writes->waiting_calls.front());
        writes->waiting_calls.pop_front();
        writes->waiting_bytes -= g_variant_get_size(next.packet.get());
        dispatch_channel_call(*still->second, frame_uri, channel, next.packet.get(), next.fds);
        wire::close_untaken(next.fds);
    }
}

void GtkShellApplication::dispatch_channel_call(GtkWebviewWindow& window, const std::string& frame_uri,
                                                const std::shared_ptr<wire::PacketSocket>& channel, GVariant* packet,
                                                std::vector<int>& fds) {
    guint64 id = 0;
    const char* name = nullptr;
    const char* json_text = nullptr;
    guchar body = wire::BODY_NONE;
    guint64 size = 0;
    GVariant* headers_value = nullptr;
    g_variant_get(packet, "(t&s&syt@a{ss})", &id, &name, &json_text, &body, &size, &headers_value);
    const GVariantPtr header_dictionary(headers_value);
    auto answer = std::make_unique<ViewAnswerChannel>(*this, channel, id);
    std::unique_ptr<HeldBody> held;
    if (body == wire::BODY_HELD) {
        const auto& names = held_body_commands();
        if (std::find(names.begin(), names.end(), name) == names.end())
            return answer->fail(wire_string("the call's bytes are missing"));
        held = std::make_unique<ChannelHeldBody>(channel, window.body_writes(), id, size);
    }
    IncomingCall call;
    call.name = name;
    call.origin = {std::string(window.label()), window.url(), frame_uri, window.document()};
    call.headers = read_headers(header_dictionary.get());
    if (held) {
        call.body = std::move(held);
    } else if (body != wire::BODY_NONE) {
        const int body_fd = body == wire::BODY_ATTACHED && !fds.empty() ? std::exchange(fds[0], -1) : -1;
        auto received = receive_body(body_fd, size);
        if (!received) return answer->fail(wire_string(received.error()));
        call.body = std::move(*received);
    } else {
        auto parsed = parse_call_arguments(json_text);
        if (!parsed) return answer->fail(wire_string(parsed.error()));
        call.body = std::move(*parsed);
    }
    call.answer = std::move(answer);
    m_router.route(std::move(call));
}

// ---- building ----

std::expected<std::unique_ptr<Application>, std::string> build_application_on_gtk(AppParts parts, HostContext context) {
    auto app = std::make_unique<GtkShellApplication>(std::move(parts), std::move(context));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return app;
}

}  // namespace lumenbrook::shell::gtk

namespace lumenbrook::shell {

std::expected<std::unique_ptr<Application>, std::string> AppBuilder::build(HostContext context) && {
    return gtk::build_application_on_gtk(std::move(m_parts), std::move(context));
}

}  // namespace lumenbrook::shell
