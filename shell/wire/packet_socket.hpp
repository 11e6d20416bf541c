#pragma once

// One end of a call socket: the framing of its packets, their descriptors,
// and the bounds on what waits unread. What a packet's bytes hold is the
// business of call_packets.hpp, whose encoders make them and whose decoders
// read them.
#include "base/gobject_ptr.hpp"
#include "base/unique_fd.hpp"
#include "shell/wire/transport_wire.hpp"

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenbrook::shell::wire {

// What one end of a call socket takes before it ends the socket.
struct SocketLimits {
    std::uint64_t max_packet_bytes = UINT64_MAX;
    std::uint64_t max_queued_bytes = UINT64_MAX;
    std::uint64_t max_queued_files = UINT64_MAX;
};

// The view's end of a call socket.
inline constexpr SocketLimits VIEW_SOCKET_LIMITS{MAX_CALL_PACKET_BYTES, MAX_QUEUED_REPLY_BYTES, MAX_QUEUED_REPLY_FILES};

// Why the view ended a call socket, as the page's side words it after "the
// host closed this page's call socket before it answered: ".
std::string unread_bytes_reason(std::uint64_t limit);
std::string unread_files_reason(std::uint64_t limit);

// Closes the descriptors of a packet that no one took (a taker exchanges its
// own for -1).
void close_untaken(std::vector<int>& fds);

// One end of a call socket, watched on the calling thread's main context.
// Each packet is the bytes of one packet of call_packets.hpp after a tag byte
// 'I', or, past INLINE_LIMIT, tag 'M' and the bytes in a sealed memory file
// passed as the packet's last descriptor (a packet of a socket pair may not
// outgrow the socket's buffer). A packet tagged 'E' is none of those: the
// text after the tag is why its sender ends its end. Sends never block
// either main loop: a packet the socket cannot take now waits in order until
// it can. The peer closing its end, a packet that is not framed as one, one
// past the limits, or a send that fails ends the socket: `on_closed` runs
// once, from the main loop, and may destroy this object; so may `on_packet`.
class PacketSocket {
public:
    // Takes ownership of the received descriptors.
    using PacketHandler = std::function<void(GBytes* packet, std::vector<int>& fds)>;

    // What wait_for does with a packet that arrives while it waits: keep it
    // for the handler and wait on, keep it and stop waiting, or hand it to
    // the waiter.
    enum class Match { Keep, Stop, Take };
    enum class Waited { Taken, Stopped, TimedOut, Ended };

    PacketSocket(int fd, PacketHandler on_packet, std::function<void()> on_closed, SocketLimits limits = {});
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Sends `packet` with `fds`, which the socket owns from now on. False
    // when the packet cannot be made or the socket has ended; a send that
    // fails later ends the socket.
    bool send(GBytes* packet, std::vector<int> fds);

    // Ends the socket on purpose: drops what waits to be sent, tells the
    // peer `reason` where the socket can still take a word, and shuts both
    // directions. `on_closed` runs from the main loop afterwards.
    void end(std::string reason);

    bool ended() const { return m_ended; }
    // Why the socket ended: the reason this end gave, or the one its peer
    // sent before it ended its end; empty when neither gave one.
    const std::string& end_reason() const { return m_reason; }
    bool ended_by_peer() const { return m_reason_is_peers; }

    // Whether the peer has closed or shut down its end (or this end has
    // ended): nobody reads what is sent any more.
    bool peer_gone() const;

    // Waits, blocking the calling thread at most `timeout`, for a packet that
    // `match` takes or stops at. Packets that it keeps, and the one it stops
    // at, are handed to the packet handler afterwards from the main loop, in
    // the order they came and before any later packet. What waits to be sent
    // is sent meanwhile.
    Waited wait_for(const std::function<Match(GBytes*, const std::vector<int>&)>& match,
                    std::chrono::milliseconds timeout, GBytesPtr& taken, std::vector<int>& taken_fds);

private:
    static constexpr std::size_t INLINE_LIMIT = 32 * 1024;
    static constexpr std::size_t MAX_FDS = 4;

    struct Packet {
        std::string bytes;
        std::vector<UniqueFd> fds;
        std::uint64_t cost = 0;   // the bytes and the sizes of the memory files
        std::uint64_t files = 0;  // the other descriptors
    };
    struct InFlight {
        std::uint64_t room;  // of the socket's buffer
        std::uint64_t cost;
    };
    struct Received {
        GBytesPtr packet;
        std::vector<int> fds;
    };

    void drop_queue();
    std::uint64_t unread_in_socket() const;
    std::uint64_t oversized_unread() const;
    void settle_in_flight();
    void end_unread(std::string reason);
    void flush();
    bool receive(GBytesPtr& packet, std::vector<int>& fds, bool& again);
    void deliver();
    static gboolean on_writable(gint, GIOCondition, gpointer data);
    static gboolean on_readable(gint, GIOCondition, gpointer data);
    static gboolean on_kept(gpointer data);

    UniqueFd m_fd;
    PacketHandler m_on_packet;
    std::function<void()> m_on_closed;
    SocketLimits m_limits;
    guint m_read_watch = 0;
    guint m_write_watch = 0;
    guint m_kept_watch = 0;
    std::deque<Packet> m_queue;
    std::uint64_t m_queued_bytes = 0;
    std::uint64_t m_queued_files = 0;
    std::deque<InFlight> m_in_flight;  // sent packets, until the peer reads them
    std::uint64_t m_in_flight_bytes = 0;
    std::deque<Received> m_kept;
    bool m_ended = false;
    std::string m_reason;
    bool m_reason_is_peers = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace lumenbrook::shell::wire
