#include "shell_plugin.hpp"

namespace lumenbrook::shell {

ShellPlugin::ShellPlugin(std::string_view open_pattern, SystemOpener opener)
    : m_open_pattern(std::string(open_pattern), std::regex::ECMAScript), m_opener(std::move(opener)) {}

std::string ShellPlugin::page_script() const {
    return R"JS((() => {
  const OPENED_OUTSIDE = /^(https?:\/\/|mailto:|tel:)/;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || link.target !== "_blank" || !OPENED_OUTSIDE.test(link.href)) return;
    event.preventDefault();
    window.__HOST__.core.invoke("plugin:shell|open", { path: link.href }).catch(() => {});
  }, true);
})();)JS";
}

void ShellPlugin::invoke(PluginCall call) {
    if (call.operation != "open") return call.fail_message("plugin:shell|" + call.operation + " is not available");
    auto path = call.args.is_object() ? call.args.find("path") : call.args.end();
    if (!call.args.is_object() || path == call.args.end() || !path->is_string())
        return call.fail_message("plugin:shell|open needs the path or URL to open as the string \"path\"");
    const std::string& target = path->get_ref<const std::string&>();
    if (!std::regex_search(target, m_open_pattern))
        return call.fail_message("plugin:shell|open refused: " + target + " does not match the allowed pattern");
    auto opened = m_opener(target);
    if (!opened) return call.fail_message("failed to open " + target + ": " + opened.error());
    call.answer_value(nullptr);
}

}  // namespace lumenbrook::shell
