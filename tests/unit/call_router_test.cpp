// The window shell's checks on calls from pages: which calls reach a
// command or a plug-in, and what a refused call answers.
#include "host/host_config.hpp"
#include "shell/call_router.hpp"
#include "support/recording_answer.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

using lumenbrook::testing::Answer;
using lumenbrook::testing::RecordingAnswer;

// An application stub for the router. Only the window labelled "main" exists. Each emit and
// emit_to is recorded as (target, event, payload), with "*" marking a broadcast. The remaining
// queries answer with nothing.
class FakeApplication : public Application {
public:
    const HostConfig& config() const override { return host::host_config(); }
    bool has_webview_window(std::string_view label) const override { return label == "main"; }
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override {
        emitted.emplace_back("*", std::string(event), payload);
        return {};
    }
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const nlohmann::json& payload) override {
        // EventOperationsEmitThroughTheApplication expects this text word for word in the page's
        // answer.
        if (label != "main") return std::unexpected("no window labelled " + std::string(label));
        emitted.emplace_back(std::string(label), std::string(event), payload);
        return {};
    }
    void request_exit(int) override {}
    WebviewWindow* get_webview_window(std::string_view) override { return nullptr; }
    void deliver_menu_event(std::string_view) override {}
    int run(std::function<void(RunEvent)>) override { return 0; }

    std::vector<std::tuple<std::string, std::string, nlohmann::json>> emitted;

protected:
    void* find_state(std::type_index) override { return nullptr; }
};

// A plug-in that records each operation name, the body bytes if any, and the headers, then answers
// "done". takes_bytes admits a binary body only for "save".
class RecordingPlugin : public Plugin {
public:
    explicit RecordingPlugin(std::string_view name) : m_name(name) {}
    std::string_view name() const override { return m_name; }
    void invoke(PluginCall call) override {
        operations.push_back(call.operation);
        // Copies the body out, because the buffer belongs to the by-value call and goes away when
        // invoke returns.
        if (call.bytes) bodies.emplace_back(call.bytes->bytes().begin(), call.bytes->bytes().end());
        headers.push_back(call.headers);
        call.answer_value("done");
    }
    bool takes_bytes(std::string_view operation) const override { return operation == "save"; }
    std::vector<std::string> operations;
    std::vector<std::vector<std::uint8_t>> bodies;
    std::vector<Headers> headers;

private:
    // A view of the constructor's argument. It stays valid only because these plug-ins are built
    // from string literals.
    std::string_view m_name;
};

// The application's own page. A call passes the origin check in these tests only when both its
// view URI and its frame URI are this page.
constexpr const char* PAGE = "lumenbrook://localhost/index.html";

class TheCallRouter : public ::testing::Test {
protected:
    // The command handler records every name it is given, but handles only "known", answering with
    // the x-lumenbrook-path header. Returning false leaves the router to answer "not found".
    TheCallRouter()
        : m_permissions(PermissionSet::from_config(host::host_config())),
          m_router(m_app, m_permissions, {m_dialog, m_store}, [this](HostCommandCall&& call) {
              commands.push_back(call.name);
              if (call.name != "known") return false;
              call.answer_value(call.header("x-lumenbrook-path").value_or("no header"));
              return true;
          }) {}

    // The answer is read as soon as route returns, so these tests rely on the router answering
    // before that.
    Answer call(std::string name, nlohmann::json args = nlohmann::json::object(),
                CallOrigin origin = {"main", PAGE, PAGE}, Headers headers = {}) {
        Answer answer;
        m_router.route({std::move(name), std::move(args), std::move(headers), std::move(origin),
                        std::make_unique<RecordingAnswer>(answer)});
        return answer;
    }
    Answer call_with_bytes(std::string name, std::vector<std::uint8_t> body, Headers headers = {}) {
        Answer answer;
        // copy_of puts the body into a fresh ByteBuffer; .value() assumes that allocation
        // succeeds.
        m_router.route({std::move(name), std::move(ByteBuffer::copy_of(body).value()), std::move(headers),
                        {"main", PAGE, PAGE}, std::make_unique<RecordingAnswer>(answer)});
        return answer;
    }

    FakeApplication m_app;
    PermissionSet m_permissions;
    std::shared_ptr<RecordingPlugin> m_dialog = std::make_shared<RecordingPlugin>("dialog");
    std::shared_ptr<RecordingPlugin> m_store = std::make_shared<RecordingPlugin>("store");
    std::vector<std::string> commands;
    // Declared last, so it is built after the application, the permissions, both plug-ins and the
    // commands vector its handler writes to, all of which it uses.
    CallRouter m_router;
};

TEST_F(TheCallRouter, CallsFromPagesOutsideTheApplicationNeverReachACommandOrPlugin) {
    // Each origin fails for one reason: a foreign page, a foreign frame inside the app's view, the
    // app's frame in a view that has left it, another host under the app's scheme, or no URI at
    // all.
    const CallOrigin foreign[] = {
        {"main", "https://example.com/", "https://example.com/"},
        {"main", PAGE, "data:text/html,x"},           // a frame of another origin
        {"main", "file:///tmp/x.html", PAGE},         // the view has moved on
        {"main", "lumenbrook://elsewhere/index.html", "lumenbrook://elsewhere/index.html"},
        {"main", "", ""},
    };
    for (const CallOrigin& origin : foreign) {
        // One host command, one plug-in operation and one event operation, to show that the
        // refusal applies to every kind of dispatch.
        for (const char* name : {"known", "plugin:dialog|message", "plugin:event|emit"}) {
            Answer answer = call(name, {{"event", "x"}}, origin);
            EXPECT_EQ(answer.ok, false) << name << " from " << origin.view_uri << " / " << origin.frame_uri;
            EXPECT_TRUE(answer.text.starts_with("call refused: the page ")) << answer.text;
        }
    }
    // Nothing was recorded anywhere, so the handler, the plug-in and the application never saw a
    // refused call.
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(m_dialog->operations.empty());
    EXPECT_TRUE(m_app.emitted.empty());
}

TEST_F(TheCallRouter, HostCommandsGetNameHeadersAndTheNotFoundMessage) {
    // The header value reaches the command still percent-encoded and comes back as JSON text.
    Answer known = call("known", nlohmann::json::object(), {"main", PAGE, PAGE}, {{"x-lumenbrook-path", "a%20b"}});
    EXPECT_EQ(known.ok, true);
    EXPECT_EQ(known.text, "\"a%20b\"");
    // Command names match exactly. A change of case or a trailing space makes the name unknown,
    // and the handler's false becomes "Command <name> not found".
    for (const char* name : {"Known", "known ", "unknown"}) {
        Answer answer = call(name);
        EXPECT_EQ(answer.ok, false);
        EXPECT_EQ(answer.text, std::string("Command ") + name + " not found");
    }
}

TEST_F(TheCallRouter, PluginCallsPassThePermissionSet) {
    struct Case {
        const char* name;
        const char* window;
        bool admitted;
    };
    // Under the host config used here, "main" is granted dialog message, dialog open and store
    // get. Everything else is answered "not allowed": an ungranted operation, another window, a
    // name differing in case, an unknown plug-in, or a plug-in that is not granted.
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
    // Only admitted calls reach a plug-in, in the order they were made.
    EXPECT_EQ(m_dialog->operations, (std::vector<std::string>{"message", "open"}));
    EXPECT_EQ(m_store->operations, (std::vector<std::string>{"get"}));
    EXPECT_TRUE(commands.empty());

    // Each lacks the plug-in name, the "|" or the operation, and is answered as malformed.
    for (const char* malformed : {"plugin:", "plugin:dialog", "plugin:dialog|", "plugin:|message"}) {
        Answer answer = call(malformed);
        EXPECT_EQ(answer.ok, false) << malformed;
        EXPECT_NE(answer.text.find("malformed"), std::string::npos) << answer.text;
    }
}

// A binary body reaches only the plug-in operations that take one, with the
// call's headers; every other operation refuses it as before.
TEST_F(TheCallRouter, BinaryBodiesReachOnlyTheOperationsThatTakeThem) {
    // "save" is the one operation RecordingPlugin::takes_bytes admits, and the call's headers
    // arrive with the body unchanged.
    Answer taken = call_with_bytes("plugin:dialog|save", {1, 2, 3}, {{"width", "3"}});
    EXPECT_EQ(taken.ok, true) << taken.text;
    ASSERT_EQ(m_dialog->bodies.size(), 1u);
    EXPECT_EQ(m_dialog->bodies[0], (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_dialog->headers.back(), (Headers{{"width", "3"}}));

    // Each refusal names the full call and says that it takes a JSON argument object, not bytes.
    const std::pair<const char*, const char*> refused[] = {
        {"plugin:dialog|message", "plugin:dialog|message takes a JSON argument object, not bytes"},
        {"plugin:store|get", "plugin:store|get takes a JSON argument object, not bytes"},
        {"plugin:image|size", "plugin:image|size takes a JSON argument object, not bytes"},
        {"plugin:path|join", "plugin:path|join takes a JSON argument object, not bytes"},
    };
    for (const auto& [name, message] : refused) {
        Answer answer = call_with_bytes(name, {1});
        EXPECT_EQ(answer.ok, false) << name;
        EXPECT_EQ(answer.text, message);
    }
    // No refused body reached a plug-in: dialog saw only the earlier save, and store saw nothing.
    EXPECT_EQ(m_dialog->operations, (std::vector<std::string>{"save"}));
    EXPECT_TRUE(m_store->operations.empty());
    // The core set's image operations that take bytes reach the window's
    // core set (which this application does not have).
    for (const char* name : {"plugin:image|new", "plugin:image|from_bytes"})
        EXPECT_EQ(call_with_bytes(name, {1}).text, std::string(name) + " is not available");
}

// A host command that throws is answered with the error's text, like a
// plug-in, and the calls after it go on.
TEST_F(TheCallRouter, AnswersACommandWithWhatItThrows) {
    // A router of its own with no plug-ins, whose handler fails in a different way for each
    // command name.
    FakeApplication app;
    PermissionSet permissions = PermissionSet::from_config(host::host_config());
    CallRouter router(app, permissions, {}, [](HostCommandCall&& call) {
        if (call.name == "read_file_raw") throw std::runtime_error("the disk is gone");
        // Converting a JSON string to int throws nlohmann's type_error. The answer is "<name>
        // failed: " followed by its what() text.
        if (call.name == "save_file") (void)nlohmann::json("text").get<int>();
        // A thrown value that is not an exception has no text, so the answer is just "<name>
        // failed".
        if (call.name == "list_printers") throw 42;
        if (call.name == "get_app_version") {
            call.answer_value("1.0");
            // Throwing after answering leaves the first answer in place; the case below expects
            // success with "1.0".
            throw std::runtime_error("after the answer");
        }
        if (call.name != "quit") return false;
        call.answer_null();
        return true;
    });
    const std::pair<const char*, std::pair<bool, const char*>> cases[] = {
        {"read_file_raw", {false, "read_file_raw failed: the disk is gone"}},
        {"save_file", {false, "save_file failed: [json.exception.type_error.302] type must be number, but is string"}},
        {"list_printers", {false, "list_printers failed"}},
        {"get_app_version", {true, "\"1.0\""}},
        {"quit", {true, "null"}},
        {"unknown", {false, "Command unknown not found"}},
    };
    for (const auto& [name, expected] : cases) {
        Answer answer;
        router.route({name, nlohmann::json::object(), {}, {"main", PAGE, PAGE}, std::make_unique<RecordingAnswer>(answer)});
        EXPECT_EQ(answer.ok, expected.first) << name;
        EXPECT_EQ(answer.text, expected.second);
    }
}

TEST_F(TheCallRouter, EventOperationsEmitThroughTheApplication) {
    // emit is recorded under "*" with its payload. emit_to reaches only "main", and a missing
    // payload is recorded as JSON null.
    EXPECT_EQ(call("plugin:event|emit", {{"event", "a:b"}, {"payload", {1, 2}}}).ok, true);
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", "c"}}).ok, true);
    // The application's error text is passed to the page unchanged.
    Answer missing_target = call("plugin:event|emit_to", {{"target", "other"}, {"event", "c"}});
    EXPECT_EQ(missing_target.ok, false);
    EXPECT_EQ(missing_target.text, "no window labelled other");
    // A non-string event name never reaches the application, which is why only two emits are
    // recorded.
    EXPECT_EQ(call("plugin:event|emit", {{"event", 3}}).ok, false);
    ASSERT_EQ(m_app.emitted.size(), 2u);
    EXPECT_EQ(m_app.emitted[0], std::make_tuple(std::string("*"), std::string("a:b"), nlohmann::json({1, 2})));
    EXPECT_EQ(m_app.emitted[1], std::make_tuple(std::string("main"), std::string("c"), nlohmann::json(nullptr)));
}

// Whatever a plug-in's operation throws answers the call with its text and
// never reaches the event loop.
TEST_F(TheCallRouter, AnswersACallWithWhatItsPluginThrows) {
    // Fails in the same three ways as the command handler above; any other operation answers true.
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
    PermissionSet permissions = PermissionSet::from_config(host::host_config());
    // The only plug-in registered, named "store", so these calls pass the permission check and
    // reach invoke.
    CallRouter router(app, permissions, {std::make_shared<ThrowingPlugin>()}, [](HostCommandCall&&) { return false; });
    const std::pair<const char*, const char*> cases[] = {
        {"plugin:store|get", "plugin:store|get failed: the disk is gone"},
        {"plugin:store|set", "plugin:store|set failed: [json.exception.type_error.302] type must be number, but is string"},
        {"plugin:store|has", "plugin:store|has failed"},
    };
    for (const auto& [name, message] : cases) {
        Answer answer;
        router.route({name, nlohmann::json::object(), {}, {"main", PAGE, PAGE}, std::make_unique<RecordingAnswer>(answer)});
        EXPECT_EQ(answer.ok, false) << name;
        EXPECT_EQ(answer.text, message);
    }
    Answer answer;
    // A call after the three failures still succeeds, so a throwing operation leaves the router
    // usable.
    router.route({"plugin:store|keys", nlohmann::json::object(), {}, {"main", PAGE, PAGE}, std::make_unique<RecordingAnswer>(answer)});
    EXPECT_EQ(answer.ok, true);
}
}  // namespace
}  // namespace lumenbrook::shell
