#include "shell_plugin.hpp"

#include <re2/re2.h>

namespace lumenbrook::shell {
namespace {

// RE2 runs in time linear in the target and in bounded stack, so an address
// of any length is matched or refused at once. Its "\w" and "." are those of
// the configured pattern's syntax for every UTF-8 target (a JSON string
// always is one), except that "." also takes a carriage return and the
// Unicode line and paragraph separators.
std::unique_ptr<const re2::RE2> compile_open_pattern(std::string_view pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return std::make_unique<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

}  // namespace

ShellPlugin::ShellPlugin(std::string_view open_pattern, SystemOpener opener)
    : m_open_pattern(compile_open_pattern(open_pattern)), m_opener(std::move(opener)) {}

ShellPlugin::~ShellPlugin() = default;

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
    if (!m_open_pattern->ok())
        return call.fail_message("plugin:shell|open refused: the allowed pattern cannot be used: " + m_open_pattern->error());
    if (!re2::RE2::PartialMatch(target, *m_open_pattern))
        return call.fail_message("plugin:shell|open refused: " + target + " does not match the allowed pattern");
    auto opened = m_opener(target);
    if (!opened) return call.fail_message("failed to open " + target + ": " + opened.error());
    call.answer_value(nullptr);
}

}  // namespace lumenbrook::shell
