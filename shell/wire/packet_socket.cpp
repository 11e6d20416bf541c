#include "shell/wire/packet_socket.hpp"

#include "base/memory_file.hpp"
#include "base/os_error.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lumenbrook::shell::wire {
namespace {

// Whether `fd` is a memory file sealed against writes: memory that whoever
// made it holds for the packet. Any other descriptor is an open file.
bool is_sealed_memory(int fd) { return sealed_against(fd, F_SEAL_WRITE); }

}  // namespace

std::string unread_bytes_reason(std::uint64_t limit) {
    return "more than " + std::to_string(limit) +
           " bytes of answers or waiting calls piled up while the page was not reading";
}

std::string unread_files_reason(std::uint64_t limit) {
    return "more than " + std::to_string(limit) + " answers holding a file piled up while the page was not reading";
}

void close_untaken(std::vector<int>& fds) {
    for (int fd : fds) UniqueFd(fd).close();
    fds.clear();
}

PacketSocket::PacketSocket(int fd, PacketHandler on_packet, std::function<void()> on_closed, SocketLimits limits)
    : m_fd(fd), m_on_packet(std::move(on_packet)), m_on_closed(std::move(on_closed)), m_limits(limits) {
    fcntl(m_fd.get(), F_SETFL, fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
    m_read_watch = g_unix_fd_add(m_fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

PacketSocket::~PacketSocket() {
    *m_alive = false;
    if (m_read_watch != 0) g_source_remove(m_read_watch);
    if (m_write_watch != 0) g_source_remove(m_write_watch);
    if (m_kept_watch != 0) g_source_remove(m_kept_watch);
    for (Received& kept : m_kept) close_untaken(kept.fds);
}

bool PacketSocket::send(GBytes* bytes, std::vector<int> fds) {
    Packet packet{std::string(1, 'I'), {}};
    for (int fd : fds) packet.fds.emplace_back(fd);
    if (m_ended) return false;
    gsize size = 0;
    const auto* serialised = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size <= INLINE_LIMIT) {
        packet.bytes.append(serialised, size);
    } else {
        auto file = sealed_memory_copy("lumenbrook-packet", serialised, size);
        if (!file) return false;
        packet.bytes[0] = 'M';
        packet.fds.push_back(std::move(*file));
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

void PacketSocket::end(std::string reason) {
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

bool PacketSocket::peer_gone() const {
    if (m_ended) return true;
    pollfd state{m_fd.get(), 0, 0};  // hang-ups and errors are reported unasked
    return poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

PacketSocket::Waited PacketSocket::wait_for(const std::function<Match(GBytes*, const std::vector<int>&)>& match,
                                              std::chrono::milliseconds timeout, GBytesPtr& taken,
                                              std::vector<int>& taken_fds) {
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
        if (!receive(packet.packet, packet.fds, again)) {
            close_untaken(packet.fds);
            if (again) continue;
            // The handler's side learns of the end once it has what came
            // before it.
            m_ended = true;
            break;
        }
        const Match taking = match(packet.packet.get(), packet.fds);
        if (taking == Match::Take) {
            taken = std::move(packet.packet);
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

void PacketSocket::drop_queue() {
    m_queue.clear();
    m_queued_bytes = 0;
    m_queued_files = 0;
    m_in_flight.clear();
    m_in_flight_bytes = 0;
}

// The bytes of the packets sent that the peer has not read yet, as the
// socket's buffer counts them.
std::uint64_t PacketSocket::unread_in_socket() const {
    int unread = 0;
    return ioctl(m_fd.get(), SIOCOUTQ, &unread) == 0 && unread > 0 ? static_cast<std::uint64_t>(unread) : 0;
}

// The cost of the largest packet that waits unread, where it is over the
// bound by itself; otherwise 0.
std::uint64_t PacketSocket::oversized_unread() const {
    std::uint64_t largest = 0;
    for (const Packet& packet : m_queue) largest = std::max(largest, packet.cost);
    for (const InFlight& packet : m_in_flight) largest = std::max(largest, packet.cost);
    return largest > m_limits.max_queued_bytes ? largest : 0;
}

// Forgets the packets in flight that the peer has read. The socket's
// buffer holds the last packets sent, in their order, so the ones it
// no longer has room for are the first.
void PacketSocket::settle_in_flight() {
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
void PacketSocket::end_unread(std::string reason) {
    g_printerr("LumenBrook: a call socket was closed: %s\n", reason.c_str());
    end(std::move(reason));
}

// Sends what the socket takes now; watches for room when it takes no more.
void PacketSocket::flush() {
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

gboolean PacketSocket::on_writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<PacketSocket*>(data);
    self->m_write_watch = 0;
    self->flush();
    return G_SOURCE_REMOVE;
}

// Reads one packet: false when the socket has ended (or has nothing now,
// with `again` set). A peer's last word is kept, and reading goes on.
bool PacketSocket::receive(GBytesPtr& bytes, std::vector<int>& fds, bool& again) {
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
        if (buffer[0] == 'I') {
            bytes.reset(g_bytes_new(buffer.data() + 1, static_cast<gsize>(n - 1)));
        } else if (buffer[0] == 'M' && n == 1 && !fds.empty()) {
            const UniqueFd file(fds.back());
            fds.pop_back();
            const std::uint64_t size = file_size(file.get());
            if (size > m_limits.max_packet_bytes) {
                g_printerr("LumenBrook: a call socket was closed: a packet of %llu bytes is over the ceiling of %llu\n",
                           static_cast<unsigned long long>(size), static_cast<unsigned long long>(m_limits.max_packet_bytes));
            } else if (sealed_against(file.get(), F_SEAL_WRITE | F_SEAL_SHRINK) && size > 0) {
                void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.get(), 0);
                if (map != MAP_FAILED) {
                    bytes.reset(g_bytes_new(map, static_cast<gsize>(size)));
                    munmap(map, static_cast<std::size_t>(size));
                }
            }
        }
        return bool(bytes);
    }
}

// Hands the packet handler what wait_for kept, then what the socket
// holds now, until it holds nothing more or has ended.
void PacketSocket::deliver() {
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
            if (m_ended || !receive(packet.packet, packet.fds, again)) {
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
        on_packet(packet.packet.get(), packet.fds);
        close_untaken(packet.fds);
        if (!*alive) return;
    }
}

gboolean PacketSocket::on_readable(gint, GIOCondition, gpointer data) {
    static_cast<PacketSocket*>(data)->deliver();
    return G_SOURCE_CONTINUE;
}

gboolean PacketSocket::on_kept(gpointer data) {
    auto* self = static_cast<PacketSocket*>(data);
    self->m_kept_watch = 0;
    self->deliver();
    return G_SOURCE_REMOVE;
}

}  // namespace lumenbrook::shell::wire
