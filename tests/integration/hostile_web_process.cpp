// A second web extension module, loaded beside the real one by the hostile
// test's program only: it makes its web process behave as one that an
// attacker controls. It gives the application's page window.__hostile__,
// whose functions open a call socket of their own to the view and send what
// no honest extension sends. Each function runs to its end before it returns
// (the view is another process) and answers a JSON text:
//
//   open()                   hands the view a fresh call socket for this
//                            document, which replaces the real extension's;
//                            the page should wait a moment before using it
//   hugeBody(path, size)     save_file with a body of `size` bytes (decimal
//                            text) that holds nothing
//                            -> {"reply": {ok, value}} or {"closed": true}
//   hugePacket()             a call packet in a memory file of 64 GiB
//                            -> {"closed": bool}
//   flood(path)              read_file_raw of `path` again and again, never
//                            reading a reply -> {"sent": n, "closed": bool}
//   sendError(path)          on a socket whose view end has the smallest send
//                            buffer: get_app_version, then plugin:fs|read_text_file
//                            of `path` (an answer larger than that buffer)
//                            -> {"replies": n, "lastWord": text, "closed": bool}
//   heldFlood(path, count)   save_file of a held body into `path`; once the
//                            view hands over its file, `count` calls of 1 MiB
//                            of arguments each, then the body's failure
//                            -> {"replies": n, "lastWord": text, "closed": bool}
#include "base/memory_file.hpp"
#include "shell/wire/call_packets.hpp"
#include "shell/wire/transport_wire.hpp"

#include <webkit2/webkit-web-extension.h>
#include <gio/gunixfdlist.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace {

namespace wire = lumenbrook::shell::wire;

constexpr guint64 HUGE_SIZE = guint64{64} << 30;
constexpr int WAIT_MS = 10000;

WebKitWebExtension* g_extension = nullptr;
guint64 g_page_id = 0;
std::string g_document_uri;
int g_socket = -1;

// A sealed memory file that claims `size` bytes and holds none.
int sparse_sealed_memfd(guint64 size) {
    auto fd = lumenbrook::make_memory_file("hostile");
    if (!fd || ftruncate(fd->get(), static_cast<off_t>(size)) != 0 || !lumenbrook::seal_memory_file(fd->get())) return -1;
    return fd->release();
}

// Sends one packet, waiting up to WAIT_MS for room; false when the view has
// closed its end (or never makes room).
bool send_packet(const std::string& bytes, int fd) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
    }
    for (;;) {
        if (sendmsg(g_socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        if (errno != EAGAIN && errno != EINTR) return false;
        pollfd wait{g_socket, POLLOUT, 0};
        if (poll(&wait, 1, WAIT_MS) != 1 || (wait.revents & (POLLHUP | POLLERR)) != 0) return false;
    }
}

// The bytes of a packet as the honest extension encodes it; the framing
// around them is this module's own, so that it can frame them as it likes.
template <typename Packet>
std::string encoded(const Packet& packet) {
    const lumenbrook::GBytesPtr bytes = wire::encode(packet);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

std::string serialised_call(guint64 id, const char* name, const char* json, bool binary, guint64 size,
                            const char* header_name, const char* header_value) {
    wire::CallPacket call{id, name, json, binary ? wire::BodyKind::Attached : wire::BodyKind::None, size, {}};
    if (header_name != nullptr) call.headers.emplace_back(header_name, header_value);
    return "I" + encoded(call);
}

// Waits for the view's next packet: its bytes, or nothing when the view has
// closed its end.
std::optional<std::string> next_packet() {
    pollfd wait{g_socket, POLLIN, 0};
    if (poll(&wait, 1, WAIT_MS) != 1) return std::nullopt;
    std::string buffer(64 * 1024, '\0');
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)]{};
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n = recvmsg(g_socket, &header, MSG_CMSG_CLOEXEC);
    // A view that closes with calls unread reports a reset once, before its last word.
    if (n < 0 && errno == ECONNRESET) n = recvmsg(g_socket, &header, MSG_CMSG_CLOEXEC);
    if (n <= 0) return std::nullopt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i)
            close(reinterpret_cast<int*>(CMSG_DATA(c))[i]);
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// Whether the view closes its end within WAIT_MS, reading past what it sent.
bool view_closes() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < until)
        if (!next_packet()) return true;
    return false;
}

char* answer(const std::string& json) { return g_strdup(json.c_str()); }

char* open_socket() {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, g_page_id);
    int ends[2];
    if (page == nullptr || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return answer("false");
    if (g_socket >= 0) close(g_socket);
    g_socket = ends[0];
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new_with_fd_list(wire::CHANNEL_MESSAGE,
                                             g_variant_new(wire::CHANNEL_PARAMETERS, g_document_uri.c_str()), fds),
        nullptr, nullptr, nullptr);
    g_object_unref(fds);
    return answer("true");
}

char* huge_body(const char* path, const char* size_text) {
    const guint64 size = g_ascii_strtoull(size_text, nullptr, 10);
    int body = sparse_sealed_memfd(size);
    bool sent = body >= 0 && send_packet(serialised_call(1, "save_file", "", true, size, "x-lumenbrook-path", path), body);
    if (body >= 0) close(body);
    std::optional<std::string> reply = sent ? next_packet() : std::nullopt;
    if (!reply || reply->empty() || (*reply)[0] != 'I') return answer(R"({"closed": true})");
    const lumenbrook::GBytesPtr bytes(g_bytes_new(reply->data() + 1, reply->size() - 1));
    const std::optional<wire::ViewPacket> packet = wire::decode_view_packet(bytes.get());
    const auto* decoded = packet ? std::get_if<wire::ReplyPacket>(&*packet) : nullptr;
    if (decoded == nullptr) return answer(R"({"closed": true})");
    // The reply's text is JSON itself.
    return answer(std::string(R"({"reply": {"ok": )") + (decoded->ok ? "true" : "false") + R"(, "value": )" +
                  decoded->json_text + "}}");
}

char* huge_packet() {
    int file = sparse_sealed_memfd(HUGE_SIZE);
    const bool sent = file >= 0 && send_packet("M", file);
    if (file >= 0) close(file);
    return answer(std::string(R"({"closed": )") + (sent && view_closes() ? "true" : "false") + "}");
}

char* flood(const char* path) {
    const std::string args = std::string(R"({"path": ")") + path + "\"}";
    guint64 sent = 0;
    while (sent < 1000000 && send_packet(serialised_call(sent + 1, "read_file_raw", args.c_str(), false, 0, nullptr, nullptr), -1))
        ++sent;
    return answer(R"({"sent": )" + std::to_string(sent) + R"(, "closed": )" + (view_closes() ? "true" : "false") + "}");
}

// Reads the view's packets until it closes its end: how many replies came,
// and its last word.
std::string replies_until_end(int expected) {
    int replies = 0;
    std::string last_word;
    bool closed = false;
    while (replies < expected || expected < 0) {
        std::optional<std::string> packet = next_packet();
        if (!packet) {
            closed = true;
            break;
        }
        if (!packet->empty() && (*packet)[0] == 'E')
            last_word = packet->substr(1);
        else
            ++replies;
    }
    std::string quoted = "\"";
    for (char c : last_word) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return R"({"replies": )" + std::to_string(replies) + R"(, "lastWord": )" + quoted + R"(, "closed": )" +
           (closed ? "true" : "false") + "}";
}

char* send_error(const char* path) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, g_page_id);
    int ends[2];
    if (page == nullptr || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return answer("{}");
    const int tiny = 1;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
    if (g_socket >= 0) close(g_socket);
    g_socket = ends[0];
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new_with_fd_list(wire::CHANNEL_MESSAGE,
                                             g_variant_new(wire::CHANNEL_PARAMETERS, g_document_uri.c_str()), fds),
        nullptr, nullptr, nullptr);
    g_object_unref(fds);
    const std::string args = std::string(R"({"path": ")") + path + "\"}";
    if (!send_packet(serialised_call(1, "get_app_version", "{}", false, 0, nullptr, nullptr), -1) ||
        !send_packet(serialised_call(2, "plugin:fs|read_text_file", args.c_str(), false, 0, nullptr, nullptr), -1))
        return answer("{}");
    return answer(replies_until_end(-1));
}

char* held_flood(const char* path, int count) {
    const wire::CallPacket save{1, "save_file", "", wire::BodyKind::Held, 10, {{"x-lumenbrook-path", path}}};
    if (!send_packet("I" + encoded(save), -1) || !next_packet()) return answer(R"({"closed": true})");  // the view's file
    const std::string pad = std::string(R"({"pad": ")") + std::string(1 << 20, 'x') + "\"}";
    for (int i = 0; i < count; ++i) {
        const std::string call = encoded(wire::CallPacket{guint64(i + 2), "get_app_version", pad, {}, 0, {}});
        auto sealed = lumenbrook::sealed_memory_copy("hostile-call", call.data(), call.size());
        const int file = sealed ? sealed->release() : -1;
        const bool sent = file >= 0 && send_packet("M", file);
        if (file >= 0) close(file);
        if (!sent) break;
    }
    send_packet("I" + encoded(wire::BodyWrittenPacket{1, "not written"}), -1);
    return answer(replies_until_end(count + 1));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    g_page_id = webkit_web_page_get_id(page);
    g_document_uri = webkit_frame_get_uri(frame);
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* hostile = jsc_value_new_object(context, nullptr, nullptr);
    auto add = [&](const char* name, GCallback callback, guint arguments) {
        JSCValue* function = arguments == 0
                                 ? jsc_value_new_function(context, name, callback, nullptr, nullptr, G_TYPE_STRING, 0)
                                 : jsc_value_new_function(context, name, callback, nullptr, nullptr, G_TYPE_STRING, 1,
                                                          G_TYPE_STRING);
        jsc_value_object_set_property(hostile, name, function);
        g_object_unref(function);
    };
    add("open", G_CALLBACK(open_socket), 0);
    add("hugePacket", G_CALLBACK(huge_packet), 0);
    add("flood", G_CALLBACK(flood), 1);
    add("sendError", G_CALLBACK(send_error), 1);
    JSCValue* body = jsc_value_new_function(context, "hugeBody", G_CALLBACK(huge_body), nullptr, nullptr, G_TYPE_STRING, 2,
                                            G_TYPE_STRING, G_TYPE_STRING);
    jsc_value_object_set_property(hostile, "hugeBody", body);
    g_object_unref(body);
    JSCValue* held = jsc_value_new_function(context, "heldFlood", G_CALLBACK(held_flood), nullptr, nullptr, G_TYPE_STRING,
                                            2, G_TYPE_STRING, G_TYPE_INT);
    jsc_value_object_set_property(hostile, "heldFlood", held);
    g_object_unref(held);
    jsc_context_set_value(context, "__hostile__", hostile);
    g_object_unref(hostile);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
