#include "base/memory_file.hpp"
#include "shell/wire/body_pieces.hpp"
#include "shell/wire/call_packets.hpp"
#include "shell/wire/packet_socket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumenbrook::shell::wire {
namespace {

// The bytes of an encoded packet.
std::string bytes_of(const GBytesPtr& packet) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(packet.get(), &size));
    return std::string(data, size);
}

// The id of the reply or write-body in `packet`.
guint64 id_of(GBytes* packet) {
    const std::optional<wire::ViewPacket> decoded = wire::decode_view_packet(packet);
    EXPECT_TRUE(decoded);
    return decoded ? std::visit([](const auto& of_view) { return of_view.id; }, *decoded) : 0;
}

// The view's end of a call socket, with the page's end in the hands of a web
// process that does not keep to the rules.
class PacketSocket : public ::testing::Test {
protected:
    PacketSocket() { make_view(wire::VIEW_SOCKET_LIMITS); }
    ~PacketSocket() override {
        m_view.reset();
        close(m_page);
    }

    // A fresh socket pair whose view end keeps to `limits`.
    void make_view(wire::SocketLimits limits) {
        m_view.reset();
        if (m_page >= 0) close(m_page);
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        m_page = ends[1];
        m_view_raw = ends[0];
        closed = false;
        calls = 0;
        m_view = std::make_unique<wire::PacketSocket>(
            ends[0], [this](GBytes*, std::vector<int>&) { ++calls; },
            [this] {
                // As the view does: the socket goes with its document's channel.
                closed = true;
                m_view.reset();
            },
            limits);
    }

    // Fills the socket's own buffer towards the page, so that every packet
    // the view sends from now on waits in the view until the page reads.
    void fill_socket_buffer() {
        const std::string filler(1024, 'x');
        while (::send(m_view_raw, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {}
        ASSERT_EQ(errno, EAGAIN);
    }

    // Runs the main loop until `done` holds or five seconds have passed.
    template <typename Predicate>
    void spin_until(Predicate done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    }

    // Sends one packet from the page's end as it stands, with `fds`.
    void send_raw(std::string bytes, std::vector<int> fds) {
        iovec part{bytes.data(), bytes.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)]{};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        if (!fds.empty()) {
            header.msg_control = control;
            header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
        }
        ASSERT_GT(sendmsg(m_page, &header, MSG_NOSIGNAL), 0) << std::strerror(errno);
        for (int fd : fds) close(fd);
    }

    void send_call(guint64 id) {
        send_raw("I" + bytes_of(wire::encode(wire::CallPacket{id, "get_app_version", "{}", {}, 0, {}})), {});
    }

    // Whether the view has closed its end: the page reads what is left, then
    // the end of the socket (a reset, when the view left calls unread).
    bool page_sees_end() {
        char buffer[64 * 1024];
        for (;;) {
            pollfd wait{m_page, POLLIN, 0};
            if (poll(&wait, 1, 0) != 1) return false;
            ssize_t n = recv(m_page, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }

    // The page reads everything the view sent; answers the view's last word
    // ("" for none) once it has read the end of the socket.
    std::optional<std::string> page_reads_last_word() {
        std::vector<char> buffer(64 * 1024);
        std::string word;
        for (;;) {
            pollfd wait{m_page, POLLIN, 0};
            if (poll(&wait, 1, 1000) != 1) return std::nullopt;
            ssize_t n = recv(m_page, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return word;
            if (n < 0) return std::nullopt;
            if (buffer[0] == 'E') word.assign(buffer.data() + 1, static_cast<std::size_t>(n - 1));
        }
    }

    // A reply with `fds`, as the view sends one.
    bool send_reply(guint64 id, std::vector<int> fds) {
        const std::optional<shell::wire::BytesForm> form = fds.empty() ? std::nullopt : std::optional{shell::wire::BytesForm::Buffer};
        return m_view->send(wire::encode(wire::ReplyPacket{id, true, "", form, 0}).get(), std::move(fds));
    }

    int m_page = -1;
    int m_view_raw = -1;  // the view's end, which m_view owns
    std::unique_ptr<wire::PacketSocket> m_view;
    int calls = 0;
    bool closed = false;
};

// A sealed memory file that claims `size` bytes and holds none.
int sparse_sealed_memfd(off_t size) {
    auto fd = make_memory_file("sparse");
    EXPECT_TRUE(fd) << fd.error();
    EXPECT_EQ(ftruncate(fd->get(), size), 0);
    EXPECT_TRUE(seal_memory_file(fd->get()));
    return fd->release();
}

// A sealed memory file holding `bytes`.
int sealed_copy(const std::vector<std::uint8_t>& bytes) {
    auto fd = sealed_memory_copy("answer", bytes.data(), bytes.size());
    EXPECT_TRUE(fd) << fd.error();
    return fd ? fd->release() : -1;
}

TEST_F(PacketSocket, APacketPastTheCeilingEndsTheSocketWithoutBeingMapped) {
    send_call(1);
    send_raw("M", {sparse_sealed_memfd(off_t{64} << 30)});
    send_call(2);
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(calls, 1);  // the call before it, and nothing after
    EXPECT_TRUE(page_sees_end());
}

TEST_F(PacketSocket, APeerThatLeavesItsRepliesUnreadLosesTheSocket) {
    // Replies of 16 KiB of text; every 16th also carries a memory file of
    // 1 MiB, which counts with it.
    const std::string text = nlohmann::json(std::string(16 << 10, 'x')).dump();
    const std::vector<std::uint8_t> answer(1 << 20, 7);
    int sent = 0;
    for (bool taken = true; taken && sent < 100000; ++sent) {
        std::vector<int> fds;
        if (sent % 16 == 0) {
            fds.push_back(sealed_copy(answer));
            ASSERT_GE(fds.back(), 0);
        }
        const bool binary = !fds.empty();
        const wire::ReplyPacket reply{guint64(sent), true, binary ? "" : text, binary ? std::optional{shell::wire::BytesForm::Buffer} : std::nullopt,
                                      binary ? answer.size() : 0};
        taken = m_view->send(wire::encode(reply).get(), std::move(fds));
    }
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed) << "after " << sent << " replies";
    EXPECT_TRUE(page_sees_end());
}

// The serialised size of a reply as the view sends it, with its tag byte.
std::uint64_t reply_packet_bytes(guint64 id, BytesForm form) {
    return 1 + g_bytes_get_size(wire::encode(wire::ReplyPacket{id, true, "", form, 0}).get());
}

TEST_F(PacketSocket, WaitingRepliesCountTheMemoryTheHostHoldsUpToItsBound) {
    // Each reply holds a memory file of 1 MiB: four fit the bound exactly.
    constexpr std::size_t MEMORY = 1 << 20;
    const std::uint64_t limit = 4 * (MEMORY + reply_packet_bytes(1, BytesForm::Buffer));
    make_view({wire::MAX_CALL_PACKET_BYTES, limit, 100});
    fill_socket_buffer();
    const std::vector<std::uint8_t> answer(MEMORY, 7);
    auto memory_file = [&] { return sealed_copy(answer); };
    for (guint64 id = 1; id <= 4; ++id) ASSERT_TRUE(send_reply(id, {memory_file()}));
    EXPECT_FALSE(m_view->ended());
    ASSERT_TRUE(send_reply(5, {memory_file()}));
    EXPECT_TRUE(m_view->ended());
    EXPECT_EQ(page_reads_last_word(), wire::unread_bytes_reason(limit));
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed);
}

TEST_F(PacketSocket, MemoryFilesSentCountUntilThePageReadsThem) {
    constexpr std::size_t MEMORY = 1 << 20;
    const std::uint64_t limit = 4 * MEMORY + (64 << 10);
    make_view({wire::MAX_CALL_PACKET_BYTES, limit, 100});
    const std::vector<std::uint8_t> answer(MEMORY, 7);
    auto memory_file = [&] { return sealed_copy(answer); };
    // A page that reads: 4 MiB at a time, again and again.
    for (int round = 0; round < 3; ++round) {
        for (guint64 id = 1; id <= 4; ++id) ASSERT_TRUE(send_reply(id, {memory_file()}));
        EXPECT_FALSE(m_view->ended()) << "round " << round;
        char buffer[1024];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        for (int read = 0; read < 4; ++read) {
            iovec part{buffer, sizeof buffer};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            ASSERT_GT(recvmsg(m_page, &header, MSG_DONTWAIT), 0);
            close(*reinterpret_cast<int*>(CMSG_DATA(CMSG_FIRSTHDR(&header))));
        }
    }
    // A page that does not: the files in the socket's buffer still count.
    for (guint64 id = 1; id <= 4; ++id) ASSERT_TRUE(send_reply(id, {memory_file()}));
    EXPECT_FALSE(m_view->ended());
    ASSERT_TRUE(send_reply(5, {memory_file()}));
    EXPECT_TRUE(m_view->ended());
}

TEST_F(PacketSocket, OneAnswerLargerThanTheBoundMayWaitBesideOthersButNotASecond) {
    // The pixels of a large image are one answer past the bound of memory
    // (lowered here to 1 MiB): it waits, with answers up to the bound beside
    // it; a second one as large ends the socket.
    constexpr off_t LARGE = off_t{256} << 20;
    make_view({wire::MAX_CALL_PACKET_BYTES, 1 << 20, 100});
    fill_socket_buffer();
    ASSERT_TRUE(send_reply(1, {sparse_sealed_memfd(LARGE)}));
    ASSERT_TRUE(send_reply(2, {sparse_sealed_memfd(512 << 10)}));
    EXPECT_FALSE(m_view->ended());
    ASSERT_TRUE(send_reply(3, {sparse_sealed_memfd(LARGE)}));
    EXPECT_TRUE(m_view->ended());
    EXPECT_EQ(page_reads_last_word(), wire::unread_bytes_reason(1 << 20));
}

TEST_F(PacketSocket, AUserFileInAWaitingReplyCountsAsOneFileNotAsItsSize) {
    // Files of 100 MB each, far past the bound of memory: they count by
    // number, up to a bound of their own (lowered here from 512 to 100).
    make_view({wire::MAX_CALL_PACKET_BYTES, 1 << 20, 100});
    UniqueFd file(open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    ASSERT_EQ(ftruncate(file.get(), off_t{100} << 20), 0);
    fill_socket_buffer();
    for (guint64 id = 1; id <= 100; ++id) ASSERT_TRUE(send_reply(id, {dup(file.get())}));
    EXPECT_FALSE(m_view->ended());
    ASSERT_TRUE(send_reply(101, {dup(file.get())}));
    EXPECT_TRUE(m_view->ended());
    EXPECT_EQ(page_reads_last_word(), wire::unread_files_reason(100));
}

TEST(PacketSocketEnds, ASendThatFailsEndsTheSocketAndThePageLearnsTheError) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    std::vector<guint64> delivered;
    bool view_closed = false, page_closed = false;
    auto view = std::make_unique<wire::PacketSocket>(
        ends[0], [](GBytes*, std::vector<int>&) {}, [&] { view_closed = true; }, wire::VIEW_SOCKET_LIMITS);
    wire::PacketSocket page(
        ends[1], [&](GBytes* reply, std::vector<int>&) { delivered.push_back(id_of(reply)); },
        [&] { page_closed = true; });
    auto reply_of = [](guint64 id, std::size_t text_bytes) {
        const std::string text = nlohmann::json(std::string(text_bytes, 'x')).dump();
        return wire::encode(wire::ReplyPacket{id, true, text, {}, 0});
    };
    // The largest inline packet goes through the socket as it comes.
    ASSERT_TRUE(view->send(reply_of(1, 30 << 10).get(), {}));
    // A send buffer too small for the next packet: the system refuses it.
    const int tiny = 1;
    ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny), 0);
    ASSERT_TRUE(view->send(reply_of(2, 20 << 10).get(), {}));
    EXPECT_TRUE(view->ended());
    EXPECT_THAT(view->end_reason(), ::testing::HasSubstr("sending on it failed: Message too long (os error 90)"));
    EXPECT_FALSE(view->send(reply_of(3, 10).get(), {}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(page_closed && view_closed) && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(page_closed);
    EXPECT_TRUE(view_closed);
    EXPECT_EQ(delivered, std::vector<guint64>{1});
    EXPECT_EQ(page.end_reason(), view->end_reason());
    EXPECT_TRUE(page.ended_by_peer());
}

// The page's end waiting for one packet while others arrive.
class PacketSocketWait : public ::testing::Test {
protected:
    PacketSocketWait() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        m_view = ends[1];
        m_page = std::make_unique<wire::PacketSocket>(
            ends[0], [this](GBytes* packet, std::vector<int>&) { delivered.push_back(id_of(packet)); },
            [this] { closed = true; });
    }
    ~PacketSocketWait() override {
        if (m_view >= 0) close(m_view);
    }

    // A reply to call `id`, or with a file `fd`, the view's file for the
    // held body of call `id`.
    void send_reply(guint64 id, int fd = -1) {
        std::string bytes = "I" + bytes_of(fd >= 0 ? wire::encode(wire::WriteBodyPacket{id})
                                                   : wire::encode(wire::ReplyPacket{id, true, "", {}, 0}));
        iovec part{bytes.data(), bytes.size()};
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
            std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
        }
        ASSERT_GT(sendmsg(m_view, &header, MSG_NOSIGNAL), 0);
        if (fd >= 0) close(fd);
    }

    // Waits for the view's packet for call `id`, taking it when it hands
    // over a file.
    wire::PacketSocket::Waited wait_for(guint64 id, std::chrono::milliseconds timeout, std::vector<int>& fds) {
        GBytesPtr taken;
        return m_page->wait_for(
            [id](GBytes* packet, const std::vector<int>&) {
                const std::optional<wire::ViewPacket> decoded = wire::decode_view_packet(packet);
                if (!decoded || std::visit([](const auto& of_view) { return of_view.id; }, *decoded) != id)
                    return wire::PacketSocket::Match::Keep;
                return std::holds_alternative<wire::WriteBodyPacket>(*decoded) ? wire::PacketSocket::Match::Take
                                                                                : wire::PacketSocket::Match::Stop;
            },
            timeout, taken, fds);
    }

    void spin_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    }

    int m_view = -1;
    std::unique_ptr<wire::PacketSocket> m_page;
    std::vector<guint64> delivered;
    bool closed = false;
};

TEST_F(PacketSocketWait, PacketsOfOtherCallsArrivingMeanwhileAreHandedOnAfterwardsInTheirOrder) {
    send_reply(1);
    send_reply(2);
    send_reply(3, memfd_create("file", MFD_CLOEXEC));
    send_reply(4);
    std::vector<int> fds;
    EXPECT_EQ(wait_for(3, std::chrono::seconds(5), fds), wire::PacketSocket::Waited::Taken);
    EXPECT_EQ(fds.size(), 1u);
    wire::close_untaken(fds);
    EXPECT_TRUE(delivered.empty());
    spin_until([&] { return delivered.size() == 3; });
    EXPECT_EQ(delivered, (std::vector<guint64>{1, 2, 4}));

    // A reply to the call that hands over no file ends the wait and is
    // handed on in its place.
    delivered.clear();
    send_reply(5);
    send_reply(6);
    send_reply(7);
    EXPECT_EQ(wait_for(6, std::chrono::seconds(5), fds), wire::PacketSocket::Waited::Stopped);
    spin_until([&] { return delivered.size() == 3; });
    EXPECT_EQ(delivered, (std::vector<guint64>{5, 6, 7}));

    EXPECT_EQ(wait_for(8, std::chrono::milliseconds(50), fds), wire::PacketSocket::Waited::TimedOut);

    // The view's end closing ends the wait; the packets before it still
    // arrive, then the end.
    delivered.clear();
    send_reply(9);
    close(std::exchange(m_view, -1));
    EXPECT_EQ(wait_for(10, std::chrono::seconds(5), fds), wire::PacketSocket::Waited::Ended);
    EXPECT_FALSE(closed);
    spin_until([&] { return closed; });
    EXPECT_EQ(delivered, std::vector<guint64>{9});
    EXPECT_TRUE(closed);
}

TEST_F(PacketSocketWait, AViewThatClosesWithCallsUnreadStillDeliversWhatItSentAndItsLastWord) {
    ASSERT_TRUE(m_page->send(wire::encode(wire::CallPacket{1, "get_app_version", "{}", {}, 0, {}}).get(), {}));
    send_reply(7);
    const std::string word = "Ebecause";
    ASSERT_GT(::send(m_view, word.data(), word.size(), MSG_NOSIGNAL), 0);
    close(std::exchange(m_view, -1));  // the call is still unread: the page's end sees a reset first
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(delivered, std::vector<guint64>{7});
    EXPECT_EQ(m_page->end_reason(), "because");
}

TEST_F(PacketSocketWait, ThePeerIsGoneOnlyOnceItsEndIsClosed) {
    EXPECT_FALSE(m_page->peer_gone());
    send_reply(1);  // something to read is no hang-up
    EXPECT_FALSE(m_page->peer_gone());
    close(std::exchange(m_view, -1));
    EXPECT_TRUE(m_page->peer_gone());
}

TEST(WriteInPieces, WritesEveryPieceUntilThePeerGoes) {
    std::vector<std::uint8_t> body((7u << 20) / 2);  // three and a half pieces
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + (i >> 20));
    struct Case {
        int pieces_before_gone;  // -1: never gone
        std::uint64_t expected_size;
        bool fails;
    };
    for (const Case& c : {Case{-1, body.size(), false}, Case{2, 2u << 20, true}, Case{0, 0, true}}) {
        UniqueFd file(memfd_create("target", MFD_CLOEXEC));
        int asked = 0;
        const std::string failure = wire::write_in_pieces(
            file.get(), body.size(),
            [&](std::uint64_t offset, std::uint64_t length) {
                EXPECT_LE(length, wire::BODY_PIECE_BYTES);
                return body.data() + offset;
            },
            [&] { return c.pieces_before_gone >= 0 && asked++ >= c.pieces_before_gone; });
        EXPECT_EQ(file_size(file.get()), c.expected_size) << c.pieces_before_gone;
        std::vector<std::uint8_t> back(c.expected_size);
        EXPECT_EQ(pread(file.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), body.begin()));
        EXPECT_EQ(failure.empty(), !c.fails) << failure;
        if (c.fails) {
            EXPECT_EQ(failure, "the host went away before the call's bytes were written");
        }
    }
}

}  // namespace
}  // namespace lumenbrook::shell::wire
