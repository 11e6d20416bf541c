#pragma once

#include "base/byte_buffer.hpp"
#include "shell/app_builder.hpp"
#include "shell/application.hpp"
#include "shell/command_call.hpp"
#include "shell/permission_set.hpp"
#include "shell/plugin.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace lumenbrook::shell {

// Where a call came from, as the view that received it sees it.
struct CallOrigin {
    std::string window_label;
    // The page the view shows now, and the page of the frame that sent the
    // call, as the web process reports it.
    std::string view_uri;
    std::string frame_uri;
    // The view's number for the document that the page shows now (see
    // Plugin::document_ended).
    std::uint64_t document = 0;
};

// One call from a page, before it is checked.
struct IncomingCall {
    std::string name;
    CallBody body;
    Headers headers;
    CallOrigin origin;
    std::unique_ptr<AnswerChannel> answer;
};

// Checks every call from a page and hands it to its receiver: calls of pages
// outside the application are refused; "plugin:<name>|<operation>" goes,
// when the permission set admits it, to the shell's core set or to the
// registered plug-in; every other name goes to the command handler.
class CallRouter {
public:
    CallRouter(Application& app, const PermissionSet& permissions, std::vector<std::shared_ptr<Plugin>> plugins,
               CommandHandler command_handler);

    // Answers the call, now or later, exactly once.
    void route(IncomingCall call);

private:
    void route_plugin_call(IncomingCall call);
    void route_core_call(const std::string& window_label, std::string_view module, PluginCall call);
    void route_command(IncomingCall call);

    Application& m_app;
    const PermissionSet& m_permissions;
    std::vector<std::shared_ptr<Plugin>> m_plugins;
    CommandHandler m_command_handler;
};

}  // namespace lumenbrook::shell
