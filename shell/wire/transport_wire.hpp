#pragma once

// The messages between the web process's extension and the view. Both sides
// include this header, so a change of form is made in one place. Calls and
// their replies travel only on a document's call socket; WebKit's messages
// carry the socket itself and the view's events.
#include "base/gobject_ptr.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumenbrook::shell::wire {

// View to page: one event for the page's listeners. Parameters: event name,
// payload as JSON text.
inline constexpr const char* EVENT_MESSAGE = "lumenbrook-event";
inline constexpr const char* EVENT_PARAMETERS = "(ss)";

// Page to view, once for every application document of a page's top frame:
// the page's end of a socket pair (SOCK_SEQPACKET) that carries this
// document's calls and their replies, as the first descriptor of the fd list.
// Parameters: URI of the document. The view binds the socket to the page it
// shows when the message arrives; a newer socket of the same page replaces it.
// A document whose socket the view has closed sends a new one before its
// next call.
inline constexpr const char* CHANNEL_MESSAGE = "lumenbrook-channel";
inline constexpr const char* CHANNEL_PARAMETERS = "(s)";

// On a call socket, page to view: call id, command name, JSON argument text
// (empty for a binary body), the body's kind (below), its size, request
// headers. An attached body is the packet's first descriptor: a memory file
// sealed against writes and shrinking.
inline constexpr const char* CHANNEL_CALL = "(tssyta{ss})";
// On a call socket, view to page: the reply to call id. Then success, JSON
// text (the answer, or the failure value), the BytesForm of an answer whose
// bytes come as the packet's first descriptor (NO_BYTES for none), and the
// host's count of those bytes. The web process reads them from the
// descriptor, from its first byte to its end: an open regular file, or a
// sealed memory file.
inline constexpr const char* CHANNEL_REPLY = "(tbsyt)";
inline constexpr guchar NO_BYTES = 0;

// Body kinds of CHANNEL_CALL.
inline constexpr guchar BODY_NONE = 0;      // the JSON argument text is the body
inline constexpr guchar BODY_ATTACHED = 1;  // a sealed memory file
// The page's side holds the bytes (for the commands named in the start-up
// data) until the view sends WRITE_BODY for the call.
inline constexpr guchar BODY_HELD = 2;
// Not a call: the page's side has written the held body of call id. The
// JSON argument text is empty, or the failure message when the bytes could
// not all be written; size is the count written. Name and headers are empty.
inline constexpr guchar BODY_WRITTEN = 3;

// Not a reply: a CHANNEL_REPLY with this form hands the page's side the file
// that the held body of call id goes into, as the packet's first descriptor.
// The page's side writes the bytes from the first, answers BODY_WRITTEN, and
// its call waits on for the reply.
inline constexpr guchar WRITE_BODY = 0xFF;

// The extension's start-up data: the application's origin, the plug-ins'
// page scripts, and the commands whose binary body the page's side holds on
// the socket until the view gives it a file to write it into.
inline constexpr const char* EXTENSION_DATA = "(sasas)";

// The file name of the extension module, looked for in the extension folder.
inline constexpr const char* EXTENSION_MODULE = "liblumenbrook-web-extension.so";

// Ceilings on what the view takes from a web process, which it cannot trust
// (the page's end trusts the view). Each is checked before anything is
// copied or mapped.
//
// A binary body: the most that one ArrayBuffer of the page can hold.
inline constexpr std::uint64_t MAX_BODY_BYTES = std::uint64_t{4} << 30;
// One call packet: name, JSON arguments and headers. Bulk bytes travel as
// binary bodies, and parsed JSON takes many times the room of its text.
inline constexpr std::uint64_t MAX_CALL_PACKET_BYTES = std::uint64_t{64} << 20;
// The memory that the host holds for the replies that wait for one document
// to read them: their bytes and the memory files it made for them. A
// document that lets more pile up loses its call socket. One answer larger
// than this (the pixels of a large image) may wait beside them: it is what
// the page asked for, and a page that asks for another before it reads the
// first still loses its socket.
inline constexpr std::uint64_t MAX_QUEUED_REPLY_BYTES = std::uint64_t{64} << 20;
// The descriptors of the user's files (answers that the web process reads
// itself) in those waiting replies. They cost the host no memory, only
// entries of its descriptor table, which commonly holds 1,024: a page that
// asks for many files at once and reads them as they come stays far below
// this, and one that never reads cannot take the host's table.
inline constexpr std::uint64_t MAX_QUEUED_REPLY_FILES = 512;

// The calls that wait behind a held body that the page's side is writing;
// a document that sends more meanwhile loses its call socket.
inline constexpr std::uint64_t MAX_WAITING_CALL_BYTES = std::uint64_t{64} << 20;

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
inline std::string unread_bytes_reason(std::uint64_t limit) {
    return "more than " + std::to_string(limit) +
           " bytes of answers or waiting calls piled up while the page was not reading";
}
inline std::string unread_files_reason(std::uint64_t limit) {
    return "more than " + std::to_string(limit) + " answers holding a file piled up while the page was not reading";
}

// The size of the memory file `fd`, or 0 when it cannot be told.
inline std::uint64_t file_size(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A memory file holding a copy of `size` bytes, sealed against writes and
// resizing so that the receiver may map it without a copy; -1 and `error` on
// failure.
inline int sealed_memfd(const char* label, const void* data, std::size_t size, std::string& error) {
    UniqueFd fd(memfd_create(label, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        error = "memfd_create: " + os_error_text(errno);
        return -1;
    }
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd.get(), bytes + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "write: " + os_error_text(errno);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = "F_ADD_SEALS: " + os_error_text(errno);
        return -1;
    }
    return fd.release();
}

// Closes the descriptors of a packet that no one took (a taker exchanges its
// own for -1).
inline void close_untaken(std::vector<int>& fds) {
    for (int fd : fds) UniqueFd(fd).close();
    fds.clear();
}

// Whether `fd` is a memory file sealed against writes: memory that whoever
// made it holds for the packet. Any other descriptor is an open file.
inline bool is_sealed_memory(int fd) {
    const int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & F_SEAL_WRITE) != 0;
}

// The bytes of a body from `offset`, `length` of them (at most
// BODY_PIECE_BYTES), valid until the next piece is asked for; null when they
// cannot be had.
using BodyPieces = std::function<const std::uint8_t*(std::uint64_t offset, std::uint64_t length)>;
inline constexpr std::uint64_t BODY_PIECE_BYTES = 1u << 20;

// Writes the `size` bytes of a body into `file` from its first byte, a piece
// at a time, starting the flush of each piece at once so that it overlaps the
// rest of the writing. Before each piece it asks `peer_gone`: whoever waits
// for the bytes may have gone, and then the rest is not written. Answers the
// failure message, or "".
inline std::string write_in_pieces(int file, std::uint64_t size, const BodyPieces& piece,
                                   const std::function<bool()>& peer_gone) {
    for (std::uint64_t written = 0; written < size;) {
        if (peer_gone()) return "the host went away before the call's bytes were written";
        const std::uint64_t length = std::min(BODY_PIECE_BYTES, size - written);
        const std::uint8_t* data = piece(written, length);
        if (data == nullptr) return "the call's bytes could not be read";
        for (std::uint64_t done = 0; done < length;) {
            const ssize_t n = pwrite(file, data + done, length - done, static_cast<off_t>(written + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error_text(errno);
            done += static_cast<std::uint64_t>(n);
        }
        sync_file_range(file, static_cast<off_t>(written), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
        written += length;
    }
    return {};
}

// One end of a call socket, watched on the calling thread's main context.
// Each packet is one GVariant: its serialised bytes after a tag byte 'I', or,
// past INLINE_LIMIT, tag 'M' and the bytes in a sealed memory file passed as
// the packet's last descriptor (a packet of a socket pair may not outgrow the
// socket's buffer). A packet tagged 'E' is no GVariant: the text after the
// tag is why its sender ends its end. Sends never block either main loop: a
// packet the socket cannot take now waits in order until it can. The peer
// closing its end, a malformed packet, one past the limits, or a send that
// fails ends the socket: `on_closed` runs once, from the main loop, and may
// destroy this object; so may `on_packet`.
class PacketSocket {
public:
    // Takes ownership of the received descriptors.
    using PacketHandler = std::function<void(GVariant* value, std::vector<int>& fds)>;

    // What wait_for does with a packet that arrives while it waits: keep it
    // for the handler and wait on, keep it and stop waiting, or hand it to
    // the waiter.
    enum class Match { Keep, Stop, Take };
    enum class Waited { Taken, Stopped, TimedOut, Ended };

    PacketSocket(int fd, const char* type, PacketHandler on_packet, std::function<void()> on_closed,
                 SocketLimits limits = {})
        : m_fd(fd), m_type(type), m_on_packet(std::move(on_packet)), m_on_closed(std::move(on_closed)), m_limits(limits) {
        fcntl(m_fd.get(), F_SETFL, fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
        m_read_watch = g_unix_fd_add(m_fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
    }
    ~PacketSocket() {
        *m_alive = false;
        if (m_read_watch != 0) g_source_remove(m_read_watch);
        if (m_write_watch != 0) g_source_remove(m_write_watch);
        if (m_kept_watch != 0) g_source_remove(m_kept_watch);
        for (Received& kept : m_kept) close_untaken(kept.fds);
    }
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Sends `value` (a floating reference is sunk) with `fds`, which the
    // socket owns from now on. False when the packet cannot be made or the
    // socket has ended; a send that fails later ends the socket.
    bool send(GVariant* value, std::vector<int> fds) {
        const gtk::GVariantPtr owned(g_variant_ref_sink(value));
        Packet packet{std::string(1, 'I'), {}};
        for (int fd : fds) packet.fds.emplace_back(fd);
        if (m_ended) return false;
        const gsize size = g_variant_get_size(owned.get());
        const auto* serialised = static_cast<const char*>(g_variant_get_data(owned.get()));
        if (size <= INLINE_LIMIT) {
            packet.bytes.append(serialised, size);
        } else {
            std::string error;
            UniqueFd file(sealed_memfd("lumenbrook-packet", serialised, size, error));
            if (!file) return false;
            packet.bytes[0] = 'M';
            packet.fds.push_back(std::move(file));
        }
        // What waits here costs this process the memory it holds, and a
        // descriptor table entry for each open file; the user's files count
        // by number, since their bytes stay in the file.
        packet.cost = packet.bytes.size();
        for (const UniqueFd& fd : packet.fds) {
            if (is_sealed_memory(fd.get()))
                packet.cost += file_size(fd.get());
            else
                ++packet.files;
        }
        m_queued_bytes += packet.cost;
        m_queued_files += packet.files;
        m_queue.push_back(std::move(packet));
        flush();
        if (m_ended) return true;
        settle_in_flight();
        if (m_queued_bytes + m_in_flight_bytes > m_limits.max_queued_bytes + oversized_unread())
            end_unread(unread_bytes_reason(m_limits.max_queued_bytes));
        else if (m_queued_files > m_limits.max_queued_files)
            end_unread(unread_files_reason(m_limits.max_queued_files));
        return true;
    }

    // Ends the socket on purpose: drops what waits to be sent, tells the
    // peer `reason` where the socket can still take a word, and shuts both
    // directions. `on_closed` runs from the main loop afterwards.
    void end(std::string reason) {
        if (m_ended) return;
        m_ended = true;
        m_reason = std::move(reason);
        m_reason_is_peers = false;
        drop_queue();
        if (m_write_watch != 0) g_source_remove(m_write_watch);
        m_write_watch = 0;
        // The last word goes after everything the peer has not read yet, so
        // it gets room of its own beyond the socket's buffer (the kernel
        // grants up to twice its maximum).
        const int room = 4 << 20;
        setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        const std::string word = "E" + m_reason;
        (void)::send(m_fd.get(), word.data(), word.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(m_fd.get(), SHUT_RDWR);
    }

    bool ended() const { return m_ended; }
    // Why the socket ended: the reason this end gave, or the one its peer
    // sent before it ended its end; empty when neither gave one.
    const std::string& end_reason() const { return m_reason; }
    bool ended_by_peer() const { return m_reason_is_peers; }

    // Whether the peer has closed or shut down its end (or this end has
    // ended): nobody reads what is sent any more.
    bool peer_gone() const {
        if (m_ended) return true;
        pollfd state{m_fd.get(), 0, 0};  // hang-ups and errors are reported unasked
        return poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    // Waits, blocking the calling thread at most `timeout`, for a packet that
    // `match` takes or stops at. Packets that it keeps, and the one it stops
    // at, are handed to the packet handler afterwards from the main loop, in
    // the order they came and before any later packet. What waits to be sent
    // is sent meanwhile.
    Waited wait_for(const std::function<Match(GVariant*, const std::vector<int>&)>& match,
                    std::chrono::milliseconds timeout, gtk::GVariantPtr& taken, std::vector<int>& taken_fds) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        Waited result = Waited::TimedOut;
        while (!m_ended) {
            flush();
            if (m_ended) break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd state{m_fd.get(), static_cast<short>(POLLIN | (m_queue.empty() ? 0 : POLLOUT)), 0};
            const int ready = poll(&state, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0 || (state.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            Received packet;
            bool again = false;
            if (!receive(packet.value, packet.fds, again)) {
                close_untaken(packet.fds);
                if (again) continue;
                // The handler's side learns of the end once it has what came
                // before it.
                m_ended = true;
                break;
            }
            const Match taking = match(packet.value.get(), packet.fds);
            if (taking == Match::Take) {
                taken = std::move(packet.value);
                taken_fds = std::move(packet.fds);
                result = Waited::Taken;
                break;
            }
            m_kept.push_back(std::move(packet));
            if (taking == Match::Stop) {
                result = Waited::Stopped;
                break;
            }
        }
        if (result == Waited::TimedOut && m_ended) result = Waited::Ended;
        if ((!m_kept.empty() || m_ended) && m_kept_watch == 0)
            m_kept_watch = g_idle_add_full(G_PRIORITY_DEFAULT, on_kept, this, nullptr);
        return result;
    }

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
        gtk::GVariantPtr value;
        std::vector<int> fds;
    };

    void drop_queue() {
        m_queue.clear();
        m_queued_bytes = 0;
        m_queued_files = 0;
        m_in_flight.clear();
        m_in_flight_bytes = 0;
    }

    // The bytes of the packets sent that the peer has not read yet, as the
    // socket's buffer counts them.
    std::uint64_t unread_in_socket() const {
        int unread = 0;
        return ioctl(m_fd.get(), SIOCOUTQ, &unread) == 0 && unread > 0 ? static_cast<std::uint64_t>(unread) : 0;
    }

    // The cost of the largest packet that waits unread, where it is over the
    // bound by itself; otherwise 0.
    std::uint64_t oversized_unread() const {
        std::uint64_t largest = 0;
        for (const Packet& packet : m_queue) largest = std::max(largest, packet.cost);
        for (const InFlight& packet : m_in_flight) largest = std::max(largest, packet.cost);
        return largest > m_limits.max_queued_bytes ? largest : 0;
    }

    // Forgets the packets in flight that the peer has read. The socket's
    // buffer holds the last packets sent, in their order, so the ones it
    // no longer has room for are the first.
    void settle_in_flight() {
        std::uint64_t unread = unread_in_socket();
        std::uint64_t held = 0;
        for (const InFlight& packet : m_in_flight) held += packet.room;
        while (!m_in_flight.empty() && held > unread) {
            held -= m_in_flight.front().room;
            m_in_flight_bytes -= m_in_flight.front().cost;
            m_in_flight.pop_front();
        }
    }

    // Ends the socket for a peer that leaves too much unread: the peer sees
    // its end close, and `on_closed` runs from the read watch, never inside a
    // send.
    void end_unread(std::string reason) {
        g_printerr("LumenBrook: a call socket was closed: %s\n", reason.c_str());
        end(std::move(reason));
    }

    // Sends what the socket takes now; watches for room when it takes no more.
    void flush() {
        while (!m_queue.empty()) {
            Packet& packet = m_queue.front();
            iovec part{packet.bytes.data(), packet.bytes.size()};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)]{};
            if (!packet.fds.empty()) {
                header.msg_control = control;
                header.msg_controllen = CMSG_SPACE(sizeof(int) * packet.fds.size());
                cmsghdr* rights = CMSG_FIRSTHDR(&header);
                rights->cmsg_level = SOL_SOCKET;
                rights->cmsg_type = SCM_RIGHTS;
                rights->cmsg_len = CMSG_LEN(sizeof(int) * packet.fds.size());
                unsigned char* sent = CMSG_DATA(rights);
                for (const UniqueFd& fd : packet.fds) {
                    const int raw = fd.get();
                    std::memcpy(sent, &raw, sizeof raw);
                    sent += sizeof raw;
                }
            }
            // A memory file that the peer has not taken yet is still memory
            // this process made for it: it counts until the peer reads it.
            const bool counts_in_flight = m_limits.max_queued_bytes != UINT64_MAX;
            const std::uint64_t unread_before = counts_in_flight ? unread_in_socket() : 0;
            if (sendmsg(m_fd.get(), &header, MSG_NOSIGNAL) < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (m_write_watch == 0)
                        m_write_watch = g_unix_fd_add(m_fd.get(), G_IO_OUT, on_writable, this);
                    return;
                }
                // Whatever the error, the packets queued here would never
                // arrive: the socket ends, and its peer learns why (a peer
                // that is gone learns nothing, and its own end says so).
                const int error = errno;
                if (error == EPIPE || error == ECONNRESET) {
                    drop_queue();
                    return;
                }
                g_printerr("LumenBrook: a call socket was closed: sending on it failed: %s\n", os_error_text(error).c_str());
                end("sending on it failed: " + os_error_text(error));
                return;
            }
            if (counts_in_flight) {
                const std::uint64_t unread_after = unread_in_socket();
                const std::uint64_t room = unread_after > unread_before ? unread_after - unread_before : 1;
                m_in_flight.push_back({room, packet.cost - packet.bytes.size()});
                m_in_flight_bytes += packet.cost - packet.bytes.size();
            }
            m_queued_bytes -= packet.cost;
            m_queued_files -= packet.files;
            m_queue.pop_front();
        }
    }

    static gboolean on_writable(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<PacketSocket*>(data);
        self->m_write_watch = 0;
        self->flush();
        return G_SOURCE_REMOVE;
    }

    // Reads one packet: false when the socket has ended (or has nothing now,
    // with `again` set). A peer's last word is kept, and reading goes on.
    bool receive(gtk::GVariantPtr& value, std::vector<int>& fds, bool& again) {
        std::vector<char> buffer(1 + INLINE_LIMIT);
        bool reset_seen = false;
        for (;;) {
            iovec part{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
            ssize_t n = recvmsg(m_fd.get(), &header, MSG_CMSG_CLOEXEC);
            // A peer that closes its end with packets of ours unread makes the
            // next read report a reset, once, before what it sent last.
            if (n < 0 && errno == ECONNRESET && !std::exchange(reset_seen, true)) continue;
            again = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            if (n <= 0) return false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const std::size_t first = fds.size();
                fds.resize(first + count);
                std::memcpy(fds.data() + first, CMSG_DATA(c), count * sizeof(int));
            }
            if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return false;
            if (buffer[0] == 'E') {
                close_untaken(fds);
                if (!m_ended) {
                    m_reason.assign(buffer.data() + 1, static_cast<std::size_t>(n - 1));
                    m_reason_is_peers = true;
                }
                continue;
            }
            gtk::GBytesPtr bytes;
            if (buffer[0] == 'I') {
                bytes.reset(g_bytes_new(buffer.data() + 1, static_cast<gsize>(n - 1)));
            } else if (buffer[0] == 'M' && n == 1 && !fds.empty()) {
                const UniqueFd file(fds.back());
                fds.pop_back();
                const int seals = fcntl(file.get(), F_GET_SEALS);
                const int required = F_SEAL_WRITE | F_SEAL_SHRINK;
                const std::uint64_t size = file_size(file.get());
                if (size > m_limits.max_packet_bytes) {
                    g_printerr("LumenBrook: a call socket was closed: a packet of %llu bytes is over the ceiling of %llu\n",
                               static_cast<unsigned long long>(size), static_cast<unsigned long long>(m_limits.max_packet_bytes));
                } else if (seals >= 0 && (seals & required) == required && size > 0) {
                    void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.get(), 0);
                    if (map != MAP_FAILED) {
                        bytes.reset(g_bytes_new(map, static_cast<gsize>(size)));
                        munmap(map, static_cast<std::size_t>(size));
                    }
                }
            }
            if (!bytes) return false;
            value.reset(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(m_type), bytes.get(), FALSE)));
            return true;
        }
    }

    // Hands the packet handler what wait_for kept, then what the socket
    // holds now, until it holds nothing more or has ended.
    void deliver() {
        // Either handler may destroy the socket, and with it the handlers.
        std::shared_ptr<bool> alive = m_alive;
        PacketHandler on_packet = m_on_packet;
        for (;;) {
            Received packet;
            if (!m_kept.empty()) {
                packet = std::move(m_kept.front());
                m_kept.pop_front();
            } else {
                bool again = false;
                if (m_ended || !receive(packet.value, packet.fds, again)) {
                    close_untaken(packet.fds);
                    if (again) return;
                    if (m_read_watch != 0) g_source_remove(m_read_watch);
                    m_read_watch = 0;
                    std::function<void()> on_closed = std::move(m_on_closed);
                    m_on_closed = nullptr;
                    if (on_closed) on_closed();
                    return;
                }
            }
            on_packet(packet.value.get(), packet.fds);
            close_untaken(packet.fds);
            if (!*alive) return;
        }
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        static_cast<PacketSocket*>(data)->deliver();
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_kept(gpointer data) {
        auto* self = static_cast<PacketSocket*>(data);
        self->m_kept_watch = 0;
        self->deliver();
        return G_SOURCE_REMOVE;
    }

    UniqueFd m_fd;
    const char* m_type;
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
