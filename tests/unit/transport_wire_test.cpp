#include "shell/wire/transport_wire.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <chrono>

namespace lumenbrook::shell {
namespace {

// The view's end of a call socket, with the page's end in the hands of a web
// process that does not keep to the rules.
class PacketSocket : public ::testing::Test {
protected:
    PacketSocket() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        m_page = ends[1];
        m_view = std::make_unique<wire::PacketSocket>(
            ends[0], wire::CHANNEL_CALL, [this](GVariant*, std::vector<int>&) { ++calls; },
            [this] {
                // As the view does: the socket goes with its document's channel.
                closed = true;
                m_view.reset();
            },
            wire::VIEW_SOCKET_LIMITS);
    }
    ~PacketSocket() override { close(m_page); }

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
        GVariantBuilder headers;
        g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
        GVariant* call = g_variant_ref_sink(
            g_variant_new(wire::CHANNEL_CALL, id, "get_app_version", "{}", FALSE, guint64{0}, &headers));
        std::string bytes = "I" + std::string(static_cast<const char*>(g_variant_get_data(call)), g_variant_get_size(call));
        g_variant_unref(call);
        send_raw(std::move(bytes), {});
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

    int m_page = -1;
    std::unique_ptr<wire::PacketSocket> m_view;
    int calls = 0;
    bool closed = false;
};

// A sealed memory file that claims `size` bytes and holds none.
int sparse_sealed_memfd(off_t size) {
    int fd = memfd_create("sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(ftruncate(fd, size), 0);
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0);
    return fd;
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
            std::string error;
            fds.push_back(wire::sealed_memfd("answer", answer.data(), answer.size(), error));
            ASSERT_GE(fds.back(), 0) << error;
        }
        const bool binary = !fds.empty();
        taken = m_view->send(g_variant_new(wire::CHANNEL_REPLY, guint64(sent), TRUE, binary ? "" : text.c_str(), binary,
                                           guint64{binary ? answer.size() : 0}),
                             std::move(fds));
    }
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed) << "after " << sent << " replies";
    EXPECT_TRUE(page_sees_end());
}
}  // namespace
}  // namespace lumenbrook::shell
