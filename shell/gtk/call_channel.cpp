#include "shell/gtk/call_channel.hpp"

#include "base/memory_file.hpp"
#include "base/wire_json.hpp"
#include "shell/app_origin.hpp"
#include "shell/call_arguments.hpp"
#include "shell/gtk/gtk_application.hpp"
#include "shell/gtk/webview_window.hpp"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <utility>
#include <variant>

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
        if (m_pending) reply(false, wire_string("the call ended without an answer"), {}, std::nullopt);
    }

    void succeed_json(std::string json_text) override { reply(true, std::move(json_text), {}, std::nullopt); }
    void succeed_bytes(UniqueFd source, wire::BytesForm form) override { reply(true, {}, std::move(source), form); }
    void fail(std::string json_value_text) override { reply(false, std::move(json_value_text), {}, std::nullopt); }

private:
    struct Reply {
        std::weak_ptr<wire::PacketSocket> channel;
        wire::ReplyPacket packet;
        UniqueFd bytes;
    };

    void reply(bool ok, std::string json_text, UniqueFd bytes, std::optional<shell::wire::BytesForm> form) {
        if (!m_pending) return;
        m_pending = false;
        auto pending = std::make_shared<Reply>(Reply{std::move(m_channel), {m_id, ok, std::move(json_text), form, 0}, std::move(bytes)});
        if (m_app.on_loop_thread())
            send(*pending);
        else
            post_to_main_loop([pending] { send(*pending); });
    }

    static void send(Reply& reply) {
        std::shared_ptr<wire::PacketSocket> channel = reply.channel.lock();
        if (!channel) return;
        // The host's count of the answer's bytes, for the page's side to size
        // its buffer before reading.
        reply.packet.size = reply.bytes ? file_size(reply.bytes.get()) : 0;
        std::vector<int> fds;
        if (reply.bytes) fds.push_back(reply.bytes.release());
        if (!channel->send(wire::encode(reply.packet).get(), std::move(fds)) && reply.packet.ok) {
            // Only a memory file for an oversized answer can fail here.
            const wire::ReplyPacket failed{reply.packet.id, false, wire_string("failed to hand over the answer"), {}, 0};
            channel->send(wire::encode(failed).get(), {});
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
        if (!channel->send(wire::encode(wire::WriteBodyPacket{m_id}).get(), std::move(fds)))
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
    if (!sealed_against(fd.get(), F_SEAL_WRITE | F_SEAL_SHRINK) || file_size(fd.get()) < size)
        return std::unexpected("the call's bytes were not handed over sealed");
    return ByteBuffer::adopt(fd.release(), static_cast<std::size_t>(size));
}

Headers read_headers(const std::vector<std::pair<std::string, std::string>>& named) {
    Headers headers;
    for (const auto& [name, value] : named) {
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        headers[std::move(lower)] = value;
    }
    return headers;
}

void dispatch_channel_call(GtkShellApplication& app, GtkWebviewWindow& window, const std::string& frame_uri,
                           const std::shared_ptr<wire::PacketSocket>& channel, wire::CallPacket& packet,
                           std::vector<int>& fds) {
    auto answer = std::make_unique<ViewAnswerChannel>(app, channel, packet.id);
    std::unique_ptr<HeldBody> held;
    if (packet.body == wire::BodyKind::Held) {
        const auto& names = app.held_body_commands();
        if (std::find(names.begin(), names.end(), packet.command) == names.end())
            return answer->fail(wire_string("the call's bytes are missing"));
        held = std::make_unique<ChannelHeldBody>(channel, window.calls().body_writes(), packet.id, packet.size);
    }
    IncomingCall call;
    call.name = std::move(packet.command);
    call.origin = {std::string(window.label()), window.url(), frame_uri, window.document()};
    call.headers = read_headers(packet.headers);
    if (held) {
        call.body = std::move(held);
    } else if (packet.body == wire::BodyKind::Attached) {
        const int body_fd = !fds.empty() ? std::exchange(fds[0], -1) : -1;
        auto received = receive_body(body_fd, packet.size);
        if (!received) return answer->fail(wire_string(received.error()));
        call.body = std::move(*received);
    } else {
        auto parsed = parse_call_arguments(packet.json_args);
        if (!parsed) return answer->fail(wire_string(parsed.error()));
        call.body = std::move(*parsed);
    }
    call.answer = std::move(answer);
    app.route_call(std::move(call));
}

// One call that arrived on `channel`, bound to the document `frame_uri`, of
// `packet_bytes` as it came.
void handle_call(GtkShellApplication& app, GtkWebviewWindow& window, const std::string& frame_uri,
                 const std::shared_ptr<wire::PacketSocket>& channel, wire::CallPacket& packet,
                 std::uint64_t packet_bytes, std::vector<int>& fds) {
    // Calls that come after a held body still being written wait for it, so
    // that they run in the order that the page made them, as if its writing
    // had held the event loop.
    if (const std::shared_ptr<BodyWrites> writes = window.calls().body_writes(); writes && !writes->writing.empty()) {
        writes->waiting_bytes += packet_bytes;
        if (writes->waiting_bytes > wire::MAX_WAITING_CALL_BYTES)
            return window.calls().drop(wire::unread_bytes_reason(wire::MAX_WAITING_CALL_BYTES));
        writes->waiting_calls.push_back({std::move(packet), packet_bytes, std::exchange(fds, {})});
        return;
    }
    dispatch_channel_call(app, window, frame_uri, channel, packet, fds);
}

// The page's side has written a held body: its command goes on, and so do
// the calls that waited for it.
void handle_body_written(GtkShellApplication& app, GtkWebviewWindow& window, const std::string& frame_uri,
                         const std::shared_ptr<wire::PacketSocket>& channel, const wire::BodyWrittenPacket& written) {
    const std::shared_ptr<BodyWrites> writes = window.calls().body_writes();
    if (!writes) return;
    auto found = writes->writing.find(written.id);
    if (found == writes->writing.end()) return;
    HeldBody::Done done = std::move(found->second);
    writes->writing.erase(found);
    const std::string label(window.label());
    if (!written.failure.empty())
        done(std::unexpected(written.failure));
    else
        done({});
    while (writes->writing.empty() && !writes->waiting_calls.empty()) {
        // A call may close the window: the next one runs only while the
        // window and its socket are still there.
        GtkWebviewWindow* still = app.get_webview_window(label);
        if (still == nullptr || still->calls().body_writes() != writes) return;
        BodyWrites::WaitingCall next = std::move(writes->waiting_calls.front());
        writes->waiting_calls.pop_front();
        writes->waiting_bytes -= next.packet_bytes;
        dispatch_channel_call(app, *still, frame_uri, channel, next.call, next.fds);
        wire::close_untaken(next.fds);
    }
}

// One packet that arrived on `channel`. A web process that sends what does
// not decode as a packet of its side loses its socket, as it does for a
// packet that is not framed as one.
void handle_channel_packet(GtkShellApplication& app, GtkWebviewWindow& window, const std::string& frame_uri,
                           const std::shared_ptr<wire::PacketSocket>& channel, GBytes* bytes, std::vector<int>& fds) {
    std::optional<wire::PagePacket> packet = wire::decode_page_packet(bytes);
    if (!packet) return window.calls().drop();
    if (auto* call = std::get_if<wire::CallPacket>(&*packet))
        return handle_call(app, window, frame_uri, channel, *call, g_bytes_get_size(bytes), fds);
    handle_body_written(app, window, frame_uri, channel, std::get<wire::BodyWrittenPacket>(*packet));
}

}  // namespace

BodyWrites::~BodyWrites() {
    for (WaitingCall& call : waiting_calls) wire::close_untaken(call.fds);
}

void BodyWrites::fail_all() {
    std::map<guint64, HeldBody::Done> waiting = std::move(writing);
    writing.clear();
    for (auto& [id, done] : waiting) done(std::unexpected(std::string(ChannelHeldBody::PAGE_GONE)));
}

void ViewCallChannel::drop(std::string reason) {
    if (m_channel && !reason.empty()) m_channel->end(std::move(reason));
    m_channel.reset();
    m_channel_uri.clear();
    if (std::shared_ptr<BodyWrites> writes = std::move(m_body_writes)) writes->fail_all();
}

void ViewCallChannel::accept(WebKitUserMessage* message) {
    // Whatever arrives, the previous document's socket is done with: its
    // document was replaced (or the page left the application).
    drop();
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
    if (!is_application_uri(m_window.url()) || !is_application_uri(frame_uri) ||
        getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_SEQPACKET)
        return;
    m_channel_uri = frame_uri;
    m_body_writes = std::make_shared<BodyWrites>();
    m_channel = std::make_shared<wire::PacketSocket>(
        fd.release(),
        [this](GBytes* packet, std::vector<int>& received) {
            // The handler may close the window; the call keeps what it needs.
            std::shared_ptr<wire::PacketSocket> channel = m_channel;
            const std::string frame = m_channel_uri;
            handle_channel_packet(m_app, m_window, frame, channel, packet, received);
        },
        [this] { drop(); }, wire::VIEW_SOCKET_LIMITS);
}

}  // namespace lumenbrook::shell::gtk
