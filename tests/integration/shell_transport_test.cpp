// The window shell's checks on calls from pages, without a display: which
// calls reach a command or a plug-in, and what a refused call answers.
#include "host/host_config.hpp"
#include "shell/call_arguments.hpp"
#include "shell/call_router.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "base/thread_name.hpp"
#include "shell/wire/transport_wire.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace lumenbrook::shell {
namespace {

// Starts with ok empty; the tests compare ok with true or false, so a call that got no answer
// reads as neither. text holds the success JSON text, "<bytes>" for a byte answer, or the decoded
// failure string.
struct Answer {
    std::optional<bool> ok;
    std::string text;
};

// Writes into an Answer the test owns. The router takes this channel by unique_ptr, so the tests
// can only read the Answer afterwards if the answer is given before route returns.
class RecordingAnswer : public AnswerChannel {
public:
    explicit RecordingAnswer(Answer& out) : m_out(out) {}
    void succeed_json(std::string json_text) override { m_out = {true, std::move(json_text)}; }
    void succeed_bytes(UniqueFd, BytesForm) override { m_out = {true, "<bytes>"}; }
    // The failure value arrives as JSON text and is unwrapped to a plain string. nlohmann's
    // get<std::string> throws if that value is not a JSON string.
    void fail(std::string json_value_text) override {
        m_out = {false, nlohmann::json::parse(json_value_text).get<std::string>()};
    }

private:
    Answer& m_out;
};

// Only the window labelled "main" exists. emit records a broadcast under the target "*". emit_to
// refuses any other label with the exact message the event test expects.
class FakeApplication : public Application {
public:
    const HostConfig& config() const override { return host_config(); }
    bool has_webview_window(std::string_view label) const override { return label == "main"; }
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override {
        emitted.emplace_back("*", std::string(event), payload);
        return {};
    }
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const nlohmann::json& payload) override {
        if (label != "main") return std::unexpected("no window labelled " + std::string(label));
        emitted.emplace_back(std::string(label), std::string(event), payload);
        return {};
    }
    void request_exit(int) override {}
    WebviewWindow* get_webview_window(std::string_view) override { return nullptr; }
    void deliver_menu_event(std::string_view) override {}
    int run(std::function<void(RunEvent)>) override { return 0; }

    // One (target, event, payload) entry for each emit that succeeded, in call order.
    std::vector<std::tuple<std::string, std::string, nlohmann::json>> emitted;

protected:
    void* find_state(std::type_index) override { return nullptr; }
};

// Records each operation before answering "done", so operations lists only the calls the router
// let through.
class RecordingPlugin : public Plugin {
public:
    explicit RecordingPlugin(std::string_view name) : m_name(name) {}
    std::string_view name() const override { return m_name; }
    void invoke(PluginCall call) override {
        operations.push_back(call.operation);
        call.answer_value("done");
    }
    std::vector<std::string> operations;

private:
    // A view of the constructor's argument, so the name it was built from must outlive the plugin;
    // the tests pass string literals.
    std::string_view m_name;
};

// The application's own page. Calls that should be admitted use it as both the view and the frame
// address.
constexpr const char* PAGE = "lumenbrook://localhost/index.html";

class CallRouterTest : public ::testing::Test {
protected:
    // m_router is declared after every member it uses, so they exist before it is built. The
    // command handler records every name it sees but handles only "known": it answers with the
    // x-lumenbrook-path header. For any other name it returns false, leaving the router to answer
    // "not found".
    CallRouterTest()
        : m_permissions(PermissionSet::from_config(host_config())),
          m_router(m_app, m_permissions, {m_dialog, m_store}, [this](HostCommandCall call) {
              commands.push_back(call.name);
              if (call.name != "known") return false;
              call.answer_value(call.header("x-lumenbrook-path").value_or("no header"));
              return true;
          }) {}

    // Returns the Answer right after route, which relies on the answer being delivered
    // synchronously. The default origin is window "main" showing PAGE in both the view and the
    // frame.
    Answer call(std::string name, nlohmann::json args = nlohmann::json::object(),
                CallOrigin origin = {"main", PAGE, PAGE}, Headers headers = {}) {
        Answer answer;
        m_router.route({std::move(name), std::move(args), std::move(headers), std::move(origin),
                        std::make_unique<RecordingAnswer>(answer)});
        return answer;
    }

    FakeApplication m_app;
    PermissionSet m_permissions;
    std::shared_ptr<RecordingPlugin> m_dialog = std::make_shared<RecordingPlugin>("dialog");
    std::shared_ptr<RecordingPlugin> m_store = std::make_shared<RecordingPlugin>("store");
    std::vector<std::string> commands;
    CallRouter m_router;
};

// Each of the five origins is tried with a host command, a plug-in operation and an event
// operation, which makes fifteen calls in all. Every one must be refused with the "call refused:
// the page " prefix, and none may be recorded by the handler, the dialog plug-in or the
// application.
TEST_F(CallRouterTest, CallsFromPagesOutsideTheApplicationNeverReachACommandOrPlugin) {
    const CallOrigin foreign[] = {
        {"main", "https://example.com/", "https://example.com/"},
        {"main", PAGE, "data:text/html,x"},           // a frame of another origin
        {"main", "file:///tmp/x.html", PAGE},         // the view has moved on
        {"main", "lumenbrook://elsewhere/index.html", "lumenbrook://elsewhere/index.html"},
        {"main", "", ""},
    };
    for (const CallOrigin& origin : foreign) {
        for (const char* name : {"known", "plugin:dialog|message", "plugin:event|emit"}) {
            Answer answer = call(name, {{"event", "x"}}, origin);
            EXPECT_EQ(answer.ok, false) << name << " from " << origin.view_uri << " / " << origin.frame_uri;
            EXPECT_TRUE(answer.text.starts_with("call refused: the page ")) << answer.text;
        }
    }
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(m_dialog->operations.empty());
    EXPECT_TRUE(m_app.emitted.empty());
}

// answer_value gives JSON text, which is why the header comes back quoted, and the %20 is passed
// through undecoded. Names are matched exactly: a change of case, a trailing space or an unknown
// name all get "Command NAME not found".
TEST_F(CallRouterTest, HostCommandsGetNameHeadersAndTheNotFoundMessage) {
    Answer known = call("known", nlohmann::json::object(), {"main", PAGE, PAGE}, {{"x-lumenbrook-path", "a%20b"}});
    EXPECT_EQ(known.ok, true);
    EXPECT_EQ(known.text, "\"a%20b\"");
    for (const char* name : {"Known", "known ", "unknown"}) {
        Answer answer = call(name);
        EXPECT_EQ(answer.ok, false);
        EXPECT_EQ(answer.text, std::string("Command ") + name + " not found");
    }
}

// The configured grants cover dialog message and open, but not confirm, and store get only in
// window "main". Operation names are case-sensitive, and plug-ins with no grant are refused with
// "not allowed".
TEST_F(CallRouterTest, PluginCallsPassThePermissionSet) {
    struct Case {
        const char* name;
        const char* window;
        bool admitted;
    };
    const Case cases[] = {
        {"plugin:dialog|message", "main", true},
        {"plugin:dialog|open", "main", true},
        {"plugin:dialog|confirm", "main", false},  // not granted
        {"plugin:store|get", "main", true},
        {"plugin:store|get", "settings", false},   // the grant is for window "main" only
        {"plugin:store|Get", "main", false},
        {"plugin:nothing|here", "main", false},
        {"plugin:fs|write_file", "main", false},
    };
    for (const Case& c : cases) {
        Answer answer = call(c.name, nlohmann::json::object(), {c.window, PAGE, PAGE});
        EXPECT_EQ(answer.ok, c.admitted) << c.name << " in " << c.window << ": " << answer.text;
        if (!c.admitted) EXPECT_NE(answer.text.find("not allowed"), std::string::npos) << answer.text;
    }
    // Only admitted calls reach a plug-in, in the order they were made, and no plug-in call ever
    // falls through to the host command handler.
    EXPECT_EQ(m_dialog->operations, (std::vector<std::string>{"message", "open"}));
    EXPECT_EQ(m_store->operations, (std::vector<std::string>{"get"}));
    EXPECT_TRUE(commands.empty());

    // Four ways to be malformed: nothing after the prefix, no bar, an empty operation, and an
    // empty plug-in name.
    for (const char* malformed : {"plugin:", "plugin:dialog", "plugin:dialog|", "plugin:|message"}) {
        Answer answer = call(malformed);
        EXPECT_EQ(answer.ok, false) << malformed;
        EXPECT_NE(answer.text.find("malformed"), std::string::npos) << answer.text;
    }
}

// emit_to without a payload records a JSON null. The error text of a failed emit_to becomes the
// call's answer unchanged. A non-string event is refused before anything is emitted, so exactly
// two entries remain.
TEST_F(CallRouterTest, EventOperationsEmitThroughTheApplication) {
    EXPECT_EQ(call("plugin:event|emit", {{"event", "a:b"}, {"payload", {1, 2}}}).ok, true);
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", "c"}}).ok, true);
    Answer missing_target = call("plugin:event|emit_to", {{"target", "other"}, {"event", "c"}});
    EXPECT_EQ(missing_target.ok, false);
    EXPECT_EQ(missing_target.text, "no window labelled other");
    EXPECT_EQ(call("plugin:event|emit", {{"event", 3}}).ok, false);
    ASSERT_EQ(m_app.emitted.size(), 2u);
    EXPECT_EQ(m_app.emitted[0], std::make_tuple(std::string("*"), std::string("a:b"), nlohmann::json({1, 2})));
    EXPECT_EQ(m_app.emitted[1], std::make_tuple(std::string("main"), std::string("c"), nlohmann::json(nullptr)));
}

// Whatever a plug-in's operation throws answers the call with its text and
// never reaches the event loop.
TEST(CallRouterFaultTest, WhatAPluginThrowsAnswersTheCall) {
    // Three kinds of throw: a std::runtime_error, an nlohmann type error (whose what() text is
    // kept), and a non-exception value, 42, whose answer has no text after "failed". Every other
    // operation answers true.
    class ThrowingPlugin : public Plugin {
    public:
        std::string_view name() const override { return "store"; }
        void invoke(PluginCall call) override {
            if (call.operation == "get") throw std::runtime_error("the disk is gone");
            if (call.operation == "set") (void)nlohmann::json("text").get<int>();
            if (call.operation == "has") throw 42;
            call.answer_value(true);
        }
    };
    FakeApplication app;
    PermissionSet permissions = PermissionSet::from_config(host_config());
    // The router holds only this plug-in, named "store", and a command handler that refuses
    // everything. The "failed" texts show that get, set and has all passed the permission check
    // and reached invoke.
    CallRouter router(app, permissions, {std::make_shared<ThrowingPlugin>()}, [](HostCommandCall) { return false; });
    const std::pair<const char*, const char*> cases[] = {
        {"plugin:store|get", "plugin:store|get failed: the disk is gone"},
        {"plugin:store|set", "plugin:store|set failed: [json.exception.type_error.302] type must be number, but is string"},
        {"plugin:store|has", "plugin:store|has failed"},
    };
    // Each answer must be exactly "NAME failed: what()", or "NAME failed" when the thrown value
    // has no text.
    for (const auto& [name, message] : cases) {
        Answer answer;
        router.route({name, nlohmann::json::object(), {}, {"main", PAGE, PAGE}, std::make_unique<RecordingAnswer>(answer)});
        EXPECT_EQ(answer.ok, false) << name;
        EXPECT_EQ(answer.text, message);
    }
    // After three throws the same router still answers a normal operation, so a throw leaves no
    // lasting state behind.
    Answer answer;
    router.route({"plugin:store|keys", nlohmann::json::object(), {}, {"main", PAGE, PAGE}, std::make_unique<RecordingAnswer>(answer)});
    EXPECT_EQ(answer.ok, true);
}

TEST(ShellPluginTest, OpensOnlyWhatMatchesTheConfiguredPattern) {
    std::vector<std::string> opened;
    // The opener records each target it is given, so only the targets the pattern allows ever
    // reach it.
    ShellPlugin plugin(host_config().shell_open_pattern, [&](const std::string& target) -> std::expected<void, std::string> {
        opened.push_back(target);
        return {};
    });
    // A megabyte of address after the prefix is matched (or refused) in one
    // pass, however long the pattern's trailing ".+" has to run.
    const std::string long_tail(1 << 20, 'a');
    // A leading space and an upper-case scheme are both refused, so matching is anchored at the
    // start and case-sensitive. Six cases are allowed, hence the count of six at the end: the four
    // short ones, the long https one, and the "tel:1" with é.
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com", true}, {"http://a.b", true},   {"mailto:ann@example.com", true},
        {"tel:0123", true},            {"mailto:a", false},    {"https://", false},
        {"http://-x.org", false},      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"/home/user/a.png", false},   {" https://example.com", false}, {"HTTPS://example.com", false},
        {"https://" + long_tail, true}, {"tel:1" + std::string(1 << 20, '\n'), false},
        // "." takes no line terminator.
        {"https://a\rb", false}, {"https://a\u2028b", false}, {"tel:1\u00e9", true},
    };
    for (const auto& [target, allowed] : cases) {
        Answer answer;
        // Invokes the plug-in directly, bypassing the router and its permission set, so only the
        // pattern decides the answer.
        plugin.invoke({"open", {{"path", target}}, std::make_unique<RecordingAnswer>(answer), nullptr});
        EXPECT_EQ(answer.ok, allowed) << target.substr(0, 40) << ": " << answer.text.substr(0, 200);
    }
    EXPECT_EQ(opened.size(), 6u);
}

TEST(CallArgumentsTest, NestingIsCountedOnTheTextAndRefusedPast128Levels) {
    // Builds `levels` opening brackets, then `inner`, then the same number of closing brackets;
    // for example nested(2) is "[[]]".
    auto nested = [](std::size_t levels, std::string_view inner = "") {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    // The limit is 128 levels: 128 arrays pass and 129 fail. An object counts as a level too, so
    // {"a": followed by 127 arrays is 128 levels, and with 128 arrays it is 129. In the last case,
    // the escaped backslash closes its string at the next quote, so the 128 arrays that follow,
    // plus the outer one, make 129 levels.
    const std::pair<std::string, bool> cases[] = {
        {"{}", false},
        {nested(128), false},
        {nested(129), true},
        {"{\"a\":" + nested(127) + "}", false},
        {"{\"a\":" + nested(128) + "}", true},
        {nested(10000), true},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", false},
        {"[\"\\\\\"," + nested(128) + "]", true},
    };
    auto failure = [](const std::expected<nlohmann::json, std::string>& parsed) {
        return parsed ? std::string("parsed") : parsed.error();
    };
    // The depth check and the parser must agree case by case. The parser reports depth with its
    // own message rather than a parse error.
    for (const auto& [text, deeper] : cases) {
        EXPECT_EQ(nests_deeper_than(text, MAX_ARGUMENT_NESTING), deeper) << text.substr(0, 60);
        EXPECT_EQ(failure(parse_call_arguments(text)), deeper ? "the call's arguments nest deeper than 128 levels" : "parsed")
            << text.substr(0, 60);
    }
    // An unbalanced "{" is not too deep, so it fails only as text that is not JSON.
    EXPECT_EQ(failure(parse_call_arguments("{")), "the call's arguments are not JSON");
}

// The view's end of a call socket, with the page's end in the hands of a web
// process that does not keep to the rules.
class CallSocketTest : public ::testing::Test {
protected:
    // SOCK_SEQPACKET keeps each send a separate packet, so one write is one message. The close
    // handler resets m_view from inside the socket's own callback, the same way the view drops it.
    CallSocketTest() {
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
    // Closes only the page end; the view end belongs to the PacketSocket.
    ~CallSocketTest() override { close(m_page); }

    // Runs the main loop until `done` holds or five seconds have passed.
    template <typename Predicate>
    void spin_until(Predicate done) {
        // g_main_context_iteration with FALSE never blocks, so this loop polls until the deadline.
        // The five seconds only bound a test that hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    }

    // Sends one packet from the page's end as it stands, with `fds`.
    void send_raw(std::string bytes, std::vector<int> fds) {
        iovec part{bytes.data(), bytes.size()};
        // There is room for at most four descriptors; fds must not hold more.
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
        // MSG_NOSIGNAL makes a send to a closed peer fail with errno instead of raising SIGPIPE.
        // The local copies are closed afterwards, because the message carries duplicates of them.
        ASSERT_GT(sendmsg(m_page, &header, MSG_NOSIGNAL), 0) << std::strerror(errno);
        for (int fd : fds) close(fd);
    }

    void send_call(guint64 id) {
        GVariantBuilder headers;
        g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
        // ref_sink takes ownership of the floating reference, so the single unref below frees the
        // variant.
        GVariant* call = g_variant_ref_sink(
            g_variant_new(wire::CHANNEL_CALL, id, "get_app_version", "{}", FALSE, guint64{0}, &headers));
        // The packet is the one-byte tag "I" followed by the variant's serialized bytes; the
        // oversized packet below uses "M" with a memory file instead.
        std::string bytes = "I" + std::string(static_cast<const char*>(g_variant_get_data(call)), g_variant_get_size(call));
        g_variant_unref(call);
        send_raw(std::move(bytes), {});
    }

    // Whether the view has closed its end: the page reads what is left, then
    // the end of the socket (a reset, when the view left calls unread).
    bool page_sees_end() {
        // poll uses a timeout of zero, so this reports only what is already pending. It drains the
        // data, then returns true on an orderly end (0) or on ECONNRESET, and false as soon as
        // nothing more is readable.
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
    // ftruncate gives the file its size without writing any data. The seals fix that size and
    // forbid writes, so the file cannot change after it is sent.
    int fd = memfd_create("sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(ftruncate(fd, size), 0);
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0);
    return fd;
}

// Three packets in order: call 1 is counted, the 64 GiB file (64 << 30) closes the socket, and
// call 2 is never seen.
TEST_F(CallSocketTest, APacketPastTheCeilingEndsTheSocketWithoutBeingMapped) {
    send_call(1);
    send_raw("M", {sparse_sealed_memfd(off_t{64} << 30)});
    send_call(2);
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(calls, 1);  // the call before it, and nothing after
    EXPECT_TRUE(page_sees_end());
}

TEST_F(CallSocketTest, APeerThatLeavesItsRepliesUnreadLosesTheSocket) {
    // Replies of 16 KiB of text; every 16th also carries a memory file of
    // 1 MiB, which counts with it.
    const std::string text = nlohmann::json(std::string(16 << 10, 'x')).dump();
    const std::vector<std::uint8_t> answer(1 << 20, 7);
    int sent = 0;
    // The page never reads, so the view's outgoing queue keeps growing until send refuses a reply,
    // with a cap of 100000 replies. ++sent also runs after the refused send, so the count includes
    // that reply.
    for (bool taken = true; taken && sent < 100000; ++sent) {
        std::vector<int> fds;
        if (sent % 16 == 0) {
            std::string error;
            fds.push_back(wire::sealed_memfd("answer", answer.data(), answer.size(), error));
            ASSERT_GE(fds.back(), 0) << error;
        }
        const bool binary = !fds.empty();
        // A reply with a file sends empty text and gives the file's byte length in the last field.
        taken = m_view->send(g_variant_new(wire::CHANNEL_REPLY, guint64(sent), TRUE, binary ? "" : text.c_str(), binary,
                                           guint64{binary ? answer.size() : 0}),
                             std::move(fds));
    }
    spin_until([&] { return closed; });
    EXPECT_TRUE(closed) << "after " << sent << " replies";
    EXPECT_TRUE(page_sees_end());
}

// Runs in a fresh thread so that the name of the test's own thread is left unchanged.
TEST(ThreadNameTest, KeepsTheFullNameAndGivesTheSystemItsFirst15Bytes) {
    std::string full;
    char os_name[32] = {};
    std::thread([&] {
        set_current_thread_name("generated host context creation");
        full = current_thread_name();
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    }).join();
    EXPECT_EQ(full, "generated host context creation");
    // Cutting the name to 15 bytes gives "generated host " with a trailing space, and the system
    // name is expected without that space.
    EXPECT_STREQ(os_name, "generated host");
}

}  // namespace
}  // namespace lumenbrook::shell
