// The call socket's packets as either side receives them: the view reads
// calls, the web process reads replies. Each input is sent as one packet over
// a real socket pair to a PacketSocket, whose handler then takes the fields
// as the receiving side does. The first byte is the packet's tag; for a
// packet held in a memory file ('M') the rest of the input is the file.
#include "base/memory_file.hpp"
#include "shell/wire/packet_socket.hpp"
#include "shell/wire/transport_wire.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace wire = lumenbrook::shell::wire;

namespace {

// The fields that the view takes from a call.
void read_call(GVariant* call) {
    guint64 id = 0, size = 0;
    const char* name = nullptr;
    const char* json_text = nullptr;
    guint8 body = 0;
    GVariant* headers = nullptr;
    g_variant_get(call, "(t&s&syt@a{ss})", &id, &name, &json_text, &body, &size, &headers);
    GVariantIter iter;
    g_variant_iter_init(&iter, headers);
    const char* header = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(&iter, "{&s&s}", &header, &value))
        if (header == nullptr || value == nullptr) __builtin_trap();
    g_variant_unref(headers);
    if (name == nullptr || json_text == nullptr) __builtin_trap();
}

// The fields that the web process takes from a reply.
void read_reply(GVariant* reply) {
    guint64 id = 0, size = 0;
    gboolean ok = FALSE;
    guint8 form = 0;
    const char* json_text = nullptr;
    g_variant_get(reply, "(tb&syt)", &id, &ok, &json_text, &form, &size);
    if (json_text == nullptr) __builtin_trap();
}

// Sends the input as one packet to a socket that reads packets of `type`
// within `limits`, and runs the main loop until that socket has taken it or
// ended.
void deliver(const std::uint8_t* data, std::size_t size, const char* type, wire::SocketLimits limits,
             void (*read)(GVariant*)) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
    bool done = false;
    auto socket = std::make_unique<wire::PacketSocket>(
        ends[0], type,
        [&](GVariant* value, std::vector<int>&) {
            read(value);
            done = true;
        },
        [&] { done = true; }, limits);
    std::size_t sent_size = size;
    int file = -1;
    if (size > 0 && data[0] == 'M') {
        auto sealed = lumenbrook::sealed_memory_copy("packet", data + 1, size - 1);
        if (sealed) file = sealed->release();
        sent_size = 1;
    }
    iovec part{const_cast<std::uint8_t*>(data), sent_size};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    if (file >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &file, sizeof(int));
    }
    // An empty packet is the peer closing its end. The peer then closes its
    // end in any case, as a peer does after its last word ('E'), which the
    // socket keeps without handing it on.
    if (sent_size > 0) sendmsg(ends[1], &header, MSG_NOSIGNAL);
    shutdown(ends[1], SHUT_WR);
    if (file >= 0) close(file);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    socket.reset();
    close(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    deliver(data, size, wire::CHANNEL_CALL, wire::VIEW_SOCKET_LIMITS, read_call);
    deliver(data, size, wire::CHANNEL_REPLY, {}, read_reply);
    return 0;
}
