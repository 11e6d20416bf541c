/*
 * Answers each call to a plug-in that is not built yet with a failure.
 */
#include "unbuilt_plugins.hpp"

namespace lumenbrook::shell {

void UnbuiltPlugin::invoke(PluginCall call) {
    call.fail_message("plugin:" + std::string(m_name) + "|" + call.operation + " is not available yet");
}

}  // namespace lumenbrook::shell
