// The call socket's packets as either side receives them: the view reads
// calls and body-written packets, the web process reads replies and
// write-body packets. Each input is sent as one packet over a real socket
// pair to a PacketSocket, whose handler then decodes it with the receiving
// side's decoder and reads the fields as that side does. The first byte is
// the packet's tag; for a packet held in a memory file ('M') the rest of the
// input is the file.
#include "base/memory_file.hpp"
#include "shell/wire/call_packets.hpp"
#include "shell/wire/packet_socket.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace wire = lumenbrook::shell::wire;

namespace {

// Touches every byte of `text`, so that a field that points anywhere but at
// its own bytes shows up under AddressSanitizer.
void read_text(const std::string& text) {
    volatile std::size_t sum = 0;
    for (char c : text) sum = sum + static_cast<unsigned char>(c);
}

// What the view takes from a packet of the page's side.
void read_page_packet(GBytes* bytes) {
    const std::optional<wire::PagePacket> packet = wire::decode_page_packet(bytes);
    if (!packet) return;
    if (const auto* call = std::get_if<wire::CallPacket>(&*packet)) {
        read_text(call->command);
        read_text(call->json_args);
        for (const auto& [name, value] : call->headers) {
            read_text(name);
            read_text(value);
        }
        if (call->body > wire::BodyKind::Held) __builtin_trap();
    } else {
        read_text(std::get<wire::BodyWrittenPacket>(*packet).failure);
    }
}

// What the web process takes from a packet of the view.
void read_view_packet(GBytes* bytes) {
    const std::optional<wire::ViewPacket> packet = wire::decode_view_packet(bytes);
    if (!packet) return;
    if (const auto* reply = std::get_if<wire::ReplyPacket>(&*packet)) {
        read_text(reply->json_text);
        if (reply->form && *reply->form != lumenbrook::shell::wire::BytesForm::Buffer &&
            *reply->form != lumenbrook::shell::wire::BytesForm::NumberArray && *reply->form != lumenbrook::shell::wire::BytesForm::Base64)
            __builtin_trap();
    }
}

// Sends the input as one packet to a socket that reads packets within
// `limits`, and runs the main loop until that socket has taken it or ended.
void deliver(const std::uint8_t* data, std::size_t size, wire::SocketLimits limits, void (*read)(GBytes*)) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
    bool done = false;
    auto socket = std::make_unique<wire::PacketSocket>(
        ends[0],
        [&](GBytes* packet, std::vector<int>&) {
            read(packet);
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
    deliver(data, size, wire::VIEW_SOCKET_LIMITS, read_page_packet);
    deliver(data, size, {}, read_view_packet);
    return 0;
}
