/*
 * Gathers the registered plug-ins' page scripts in registration order, leaving out any plug-in
 * whose script is empty.
 */
#include "shell/app_builder.hpp"

namespace lumenbrook::shell {

std::vector<std::string> AppBuilder::plugin_page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& plugin : m_parts.plugins) {
        std::string script = plugin->page_script();
        if (!script.empty()) scripts.push_back(std::move(script));
    }
    return scripts;
}

}  // namespace lumenbrook::shell
