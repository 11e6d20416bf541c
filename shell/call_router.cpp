#include "shell/call_router.hpp"

#include "base/wire_json.hpp"
#include "shell/app_origin.hpp"
#include "shell/core_path.hpp"
#include "shell/shell_identity.hpp"

#include <mutex>

namespace lumenbrook::shell {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// The shell's own modules, granted under the plug-in name "core".
constexpr std::string_view CORE_MODULES[] = {"app", "event", "path", "image", "resources", "menu", "tray", "webview", "window"};

bool is_core_module(std::string_view name) {
    for (std::string_view module : CORE_MODULES)
        if (module == name) return true;
    return false;
}

void fail(std::unique_ptr<AnswerChannel>& answer, std::string_view message) {
    if (auto channel = std::move(answer))
        channel->fail(wire_string(message));
}

// The channel a plug-in operation receives. It forwards the one answer to the
// view's channel, which the router keeps reachable so that it can still fail
// the call when the plug-in throws.
struct SharedAnswer {
    std::mutex mutex;
    std::unique_ptr<AnswerChannel> channel;

    std::unique_ptr<AnswerChannel> take() {
        std::lock_guard lock(mutex);
        return std::move(channel);
    }
};

class ForwardingAnswer : public AnswerChannel {
public:
    explicit ForwardingAnswer(std::shared_ptr<SharedAnswer> shared) : m_shared(std::move(shared)) {}
    void succeed_json(std::string json_text) override {
        if (auto channel = m_shared->take()) channel->succeed_json(std::move(json_text));
    }
    void succeed_bytes(UniqueFd source, wire::BytesForm form) override {
        if (auto channel = m_shared->take()) channel->succeed_bytes(std::move(source), form);
    }
    void fail(std::string json_value_text) override {
        if (auto channel = m_shared->take()) channel->fail(std::move(json_value_text));
    }

private:
    std::shared_ptr<SharedAnswer> m_shared;
};

const std::string* string_member(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

nlohmann::json payload_member(const nlohmann::json& args) {
    if (!args.is_object()) return nullptr;
    auto found = args.find("payload");
    return found == args.end() ? nlohmann::json(nullptr) : *found;
}

// The core set's operations that take a binary body: an image's RGBA pixels,
// or its encoded bytes.
bool core_takes_bytes(std::string_view module, std::string_view operation) {
    return module == "image" && (operation == "new" || operation == "from_bytes");
}

// Runs `receive`, which hands a call to its receiver, and fails the call
// through `fail_call` with whatever the receiver throws, so that no exception
// reaches the event loop. `fail_call` answers a call only when it is still
// unanswered: a call that was answered before the throw keeps its answer.
template <class Receive, class FailCall>
void answer_throws(const std::string& name, Receive&& receive, FailCall&& fail_call) {
    try {
        receive();
    } catch (const std::exception& error) {
        fail_call(name + " failed: " + error.what());
    } catch (...) {
        fail_call(name + " failed");
    }
}

void answer_emit(PluginCall& call, const std::expected<void, std::string>& emitted) {
    if (emitted)
        call.answer_value(nullptr);
    else
        call.fail_message(emitted.error());
}

}  // namespace

CallRouter::CallRouter(Application& app, const PermissionSet& permissions, std::vector<std::shared_ptr<Plugin>> plugins,
                       CommandHandler command_handler)
    : m_app(app), m_permissions(permissions), m_plugins(std::move(plugins)), m_command_handler(std::move(command_handler)) {}

void CallRouter::route(IncomingCall call) {
    // Only the top frame of a page served from the application's own scheme
    // holds the host object; a call that claims any other page is refused
    // before it reaches a plug-in or a command.
    if (!is_application_uri(call.origin.view_uri) || !is_application_uri(call.origin.frame_uri)) {
        const std::string& page = is_application_uri(call.origin.view_uri) ? call.origin.frame_uri : call.origin.view_uri;
        fail(call.answer, "call refused: the page " + page + " is not part of the application");
        return;
    }
    if (call.name.starts_with(PLUGIN_PREFIX))
        route_plugin_call(std::move(call));
    else
        route_command(std::move(call));
}

void CallRouter::route_plugin_call(IncomingCall call) {
    std::string_view target = std::string_view(call.name).substr(PLUGIN_PREFIX.size());
    std::size_t bar = target.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == target.size()) {
        fail(call.answer, "malformed plug-in call " + call.name + ": expected plugin:<name>|<operation>");
        return;
    }
    std::string_view plugin_name = target.substr(0, bar);
    std::string_view operation = target.substr(bar + 1);
    const bool core = is_core_module(plugin_name);
    const std::string granted_operation = core ? std::string(plugin_name) + ":" + std::string(operation) : std::string(operation);
    if (!m_permissions.admits(call.origin.window_label, core ? "core" : plugin_name, granted_operation)) {
        fail(call.answer, call.name + " not allowed by the permission set of this page");
        return;
    }
    Plugin* plugin = nullptr;
    if (!core) {
        for (const auto& registered : m_plugins)
            if (registered->name() == plugin_name) plugin = registered.get();
        if (plugin == nullptr) {
            fail(call.answer, "plugin " + std::string(plugin_name) + " not found");
            return;
        }
    }
    // The router keeps the answer reachable, so that whatever a plug-in
    // throws answers the call with its text instead of reaching the event loop.
    auto shared = std::make_shared<SharedAnswer>();
    shared->channel = std::move(call.answer);
    PluginCall plugin_call;
    plugin_call.operation = std::string(operation);
    plugin_call.answer = std::make_unique<ForwardingAnswer>(shared);
    plugin_call.app = &m_app;
    plugin_call.document = call.origin.document;
    if (auto* args = std::get_if<nlohmann::json>(&call.body)) {
        plugin_call.args = std::move(*args);
    } else if (auto* bytes = std::get_if<ByteBuffer>(&call.body);
               bytes != nullptr && (core ? core_takes_bytes(plugin_name, operation) : plugin->takes_bytes(operation))) {
        plugin_call.bytes = std::move(*bytes);
    } else {
        plugin_call.fail_message(call.name + " takes a JSON argument object, not bytes");
        return;
    }
    plugin_call.headers = std::move(call.headers);
    answer_throws(
        call.name,
        [&] {
            if (core) return route_core_call(call.origin.window_label, plugin_name, std::move(plugin_call));
            plugin->invoke(std::move(plugin_call));
        },
        [&](const std::string& message) {
            std::unique_ptr<AnswerChannel> channel = shared->take();
            fail(channel, message);
        });
}

void CallRouter::route_core_call(const std::string& window_label, std::string_view module, PluginCall call) {
    const HostConfig& config = m_app.config();
    const std::string& operation = call.operation;
    if (module == "app") {
        if (operation == "name") return call.answer_value(std::string(config.product_name));
        if (operation == "version") return call.answer_value(std::string(config.version));
        if (operation == "identifier") return call.answer_value(std::string(config.identifier));
        if (operation == "shell_version") return call.answer_value(std::string(SHELL_VERSION));
        if (operation == "bundle_type") {
            auto type = bundle_type(config.package_name);
            return call.answer_value(type ? nlohmann::json(*type) : nlohmann::json(nullptr));
        }
        // The shell shows one window only.
        if (operation == "supports_multiple_windows") return call.answer_value(false);
    } else if (module == "event") {
        // Listeners live in the page; the host only confirms that the page
        // may listen.
        if (operation == "listen" || operation == "unlisten") return call.answer_value(nullptr);
        const std::string* event = string_member(call.args, "event");
        if (event == nullptr) return call.fail_message("plugin:event|" + operation + " needs the event name as a string");
        if (operation == "emit") return answer_emit(call, m_app.emit(*event, payload_member(call.args)));
        if (operation == "emit_to") {
            const std::string* target = string_member(call.args, "target");
            if (target == nullptr) return call.fail_message("plugin:event|emit_to needs the target window label as a string");
            return answer_emit(call, m_app.emit_to(*target, *event, payload_member(call.args)));
        }
    } else if (module == "path") {
        const auto* folders = m_app.try_state<platform::ManagedBaseFolders>();
        auto answer = path_operation(operation, call.args, folders != nullptr ? folders->folders.get() : nullptr);
        if (!answer) return call.fail_message(answer.error());
        return call.answer_value(*answer);
    } else {
        return m_app.invoke_core(window_label, module, std::move(call));
    }
    call.fail_message("plugin:" + std::string(module) + "|" + operation + " is not available");
}

void CallRouter::route_command(IncomingCall call) {
    HostCommandCall command{std::move(call.name), std::move(call.body), std::move(call.headers), std::move(call.answer),
                            &m_app};
    const std::string name = command.name;
    // The handler takes the call only when it knows the name; an answer still
    // in `command` afterwards is one that the handler neither took nor gave.
    bool known = false;
    answer_throws(
        name, [&] { known = m_command_handler && m_command_handler(std::move(command)); },
        [&](const std::string& message) { command.fail_message(message); });
    if (!known) command.fail_message("Command " + name + " not found");
}

}  // namespace lumenbrook::shell
