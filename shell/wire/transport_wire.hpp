#pragma once

// The messages between the web process's extension and the view. Both sides
// include this header, so a change of form is made in one place. Calls and
// their replies travel only on a document's call socket; WebKit's messages
// carry the socket itself and the view's events.
#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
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
// The replies, with their memory files, that wait for one document to read
// them; a document that lets more pile up loses its call socket.
inline constexpr std::uint64_t MAX_QUEUED_REPLY_BYTES = std::uint64_t{64} << 20;

// The calls that wait behind a held body that the page's side is writing;
// a document that sends more meanwhile loses its call socket.
inline constexpr std::uint64_t MAX_WAITING_CALL_BYTES = std::uint64_t{64} << 20;

// What one end of a call socket takes before it ends the socket.
struct SocketLimits {
    std::uint64_t max_packet_bytes = UINT64_MAX;
    std::uint64_t max_queued_bytes = UINT64_MAX;
};

// The view's end of a call socket.
inline constexpr SocketLimits VIEW_SOCKET_LIMITS{MAX_CALL_PACKET_BYTES, MAX_QUEUED_REPLY_BYTES};

// The size of the memory file `fd`, or 0 when it cannot be told.
inline std::uint64_t file_size(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A memory file holding a copy of `size` bytes, sealed against writes and
// resizing so that the receiver may map it without a copy; -1 and `error` on
// failure.
inline int sealed_memfd(const char* label, const void* data, std::size_t size, std::string& error) {
    int fd = memfd_create(label, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = std::string("memfd_create: ") + std::strerror(errno);
        return -1;
    }
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("write: ") + std::strerror(errno);
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = std::string("F_ADD_SEALS: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// One end of a call socket, watched on the calling thread's main context.
// Each packet is one GVariant: its serialised bytes after a tag byte 'I', or,
// past INLINE_LIMIT, tag 'M' and the bytes in a sealed memory file passed as
// the packet's last descriptor (a packet of a socket pair may not outgrow the
// socket's buffer). Sends never block either main loop: a packet the socket
// cannot take now waits in order until it can. The peer closing its end, a
// malformed packet, or one past the limits, ends the socket: `on_closed` runs
// once, and may destroy this object; so may `on_packet`.
class PacketSocket {
public:
    // Takes ownership of the received descriptors.
    using PacketHandler = std::function<void(GVariant* value, std::vector<int>& fds)>;

    PacketSocket(int fd, const char* type, PacketHandler on_packet, std::function<void()> on_closed,
                 SocketLimits limits = {})
        : m_fd(fd), m_type(type), m_on_packet(std::move(on_packet)), m_on_closed(std::move(on_closed)), m_limits(limits) {
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_read_watch = g_unix_fd_add(m_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
    }
    ~PacketSocket() {
        *m_alive = false;
        if (m_read_watch != 0) g_source_remove(m_read_watch);
        if (m_write_watch != 0) g_source_remove(m_write_watch);
        for (Packet& packet : m_queue) close_all(packet.fds);
        close(m_fd);
    }
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Sends `value` (a floating reference is sunk) with `fds`, which the
    // socket owns from now on. False when the packet cannot be made or the
    // socket has ended.
    bool send(GVariant* value, std::vector<int> fds) {
        GVariant* owned = g_variant_ref_sink(value);
        if (m_ended) {
            g_variant_unref(owned);
            close_all(fds);
            return false;
        }
        Packet packet{std::string(1, 'I'), std::move(fds)};
        const gsize size = g_variant_get_size(owned);
        const auto* serialised = static_cast<const char*>(g_variant_get_data(owned));
        if (size <= INLINE_LIMIT) {
            packet.bytes.append(serialised, size);
        } else {
            std::string error;
            int file = sealed_memfd("lumenbrook-packet", serialised, size, error);
            if (file < 0) {
                g_variant_unref(owned);
                close_all(packet.fds);
                return false;
            }
            packet.bytes[0] = 'M';
            packet.fds.push_back(file);
        }
        g_variant_unref(owned);
        packet.cost = packet.bytes.size();
        for (int fd : packet.fds) packet.cost += file_size(fd);
        m_queued_bytes += packet.cost;
        m_queue.push_back(std::move(packet));
        flush();
        if (m_queued_bytes > m_limits.max_queued_bytes) end_unread();
        return true;
    }

private:
    static constexpr std::size_t INLINE_LIMIT = 32 * 1024;
    static constexpr std::size_t MAX_FDS = 4;

    struct Packet {
        std::string bytes;
        std::vector<int> fds;
        std::uint64_t cost = 0;  // the bytes and the sizes of the memory files
    };

    static void close_all(std::vector<int>& fds) {
        for (int fd : fds) close(fd);
        fds.clear();
    }

    void drop_queue() {
        for (Packet& dropped : m_queue) close_all(dropped.fds);
        m_queue.clear();
        m_queued_bytes = 0;
    }

    // Ends the socket for a peer that leaves too much unread: the peer sees
    // its end close, and `on_closed` runs from the read watch, never inside a
    // send.
    void end_unread() {
        g_printerr("LumenBrook: a call socket was closed: its peer left more than %llu bytes of packets unread\n",
                   static_cast<unsigned long long>(m_limits.max_queued_bytes));
        m_ended = true;
        drop_queue();
        if (m_write_watch != 0) g_source_remove(m_write_watch);
        m_write_watch = 0;
        shutdown(m_fd, SHUT_RDWR);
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
                std::memcpy(CMSG_DATA(rights), packet.fds.data(), sizeof(int) * packet.fds.size());
            }
            if (sendmsg(m_fd, &header, MSG_NOSIGNAL) < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (m_write_watch == 0)
                        m_write_watch = g_unix_fd_add(m_fd, G_IO_OUT, on_writable, this);
                    return;
                }
                // The peer is gone: the read watch reports it.
                drop_queue();
                return;
            }
            close_all(packet.fds);
            m_queued_bytes -= packet.cost;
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
    // with `again` set).
    bool receive(GVariant*& value, std::vector<int>& fds, bool& again) {
        std::vector<char> buffer(1 + INLINE_LIMIT);
        iovec part{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(m_fd, &header, MSG_CMSG_CLOEXEC);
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
        GBytes* bytes = nullptr;
        if (buffer[0] == 'I') {
            bytes = g_bytes_new(buffer.data() + 1, static_cast<gsize>(n - 1));
        } else if (buffer[0] == 'M' && n == 1 && !fds.empty()) {
            const int file = fds.back();
            fds.pop_back();
            const int seals = fcntl(file, F_GET_SEALS);
            const int required = F_SEAL_WRITE | F_SEAL_SHRINK;
            const std::uint64_t size = file_size(file);
            if (size > m_limits.max_packet_bytes) {
                g_printerr("LumenBrook: a call socket was closed: a packet of %llu bytes is over the ceiling of %llu\n",
                           static_cast<unsigned long long>(size), static_cast<unsigned long long>(m_limits.max_packet_bytes));
            } else if (seals >= 0 && (seals & required) == required && size > 0) {
                void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file, 0);
                if (map != MAP_FAILED) {
                    bytes = g_bytes_new(map, static_cast<gsize>(size));
                    munmap(map, static_cast<std::size_t>(size));
                }
            }
            close(file);
        }
        if (bytes == nullptr) return false;
        value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(m_type), bytes, FALSE));
        g_bytes_unref(bytes);
        return true;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<PacketSocket*>(data);
        // Either handler may destroy the socket, and with it the handlers.
        std::shared_ptr<bool> alive = self->m_alive;
        PacketHandler on_packet = self->m_on_packet;
        for (;;) {
            GVariant* value = nullptr;
            std::vector<int> fds;
            bool again = false;
            if (self->m_ended || !self->receive(value, fds, again)) {
                close_all(fds);
                if (again) return G_SOURCE_CONTINUE;
                self->m_read_watch = 0;
                std::function<void()> on_closed = std::move(self->m_on_closed);
                on_closed();
                return G_SOURCE_REMOVE;
            }
            on_packet(value, fds);
            g_variant_unref(value);
            close_all(fds);
            if (!*alive) return G_SOURCE_REMOVE;
        }
    }

    int m_fd;
    const char* m_type;
    PacketHandler m_on_packet;
    std::function<void()> m_on_closed;
    SocketLimits m_limits;
    guint m_read_watch = 0;
    guint m_write_watch = 0;
    std::deque<Packet> m_queue;
    std::uint64_t m_queued_bytes = 0;
    bool m_ended = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace lumenbrook::shell::wire
