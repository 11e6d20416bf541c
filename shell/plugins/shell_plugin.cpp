#include "shell/plugins/shell_plugin.hpp"

#include <re2/re2.h>

namespace lumenbrook::shell::plugins {
namespace {

// The pattern in RE2's syntax. The two agree on everything the configured
// pattern uses but ".", which in the pattern's own syntax takes no line
// terminator and in RE2's takes all but "\n"; each "." outside a class is
// spelled out.
std::string as_re2_syntax(std::string_view pattern) {
    std::string translated;
    bool escaped = false;
    bool in_class = false;
    for (char c : pattern) {
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (in_class) {
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '.') {
            translated += "[^\\n\\r\\x{2028}\\x{2029}]";
            continue;
        }
        translated += c;
    }
    return translated;
}

// RE2 runs in time linear in the target and in bounded stack, so an address
// of any length is matched or refused at once.
std::unique_ptr<const re2::RE2> compile_open_pattern(std::string_view pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return std::make_unique<const re2::RE2>(as_re2_syntax(pattern), options);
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

}  // namespace lumenbrook::shell::plugins
