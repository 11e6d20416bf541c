#pragma once

#include "shell/plugin.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace lumenbrook::shell::plugins {

// Opens a path or URL with the system's handler.
using SystemOpener = std::function<std::expected<void, std::string>(const std::string& target)>;

// The shell plug-in: "open" hands a path or URL to the system's handler, only
// when it matches the configured pattern. Its page script turns a click on a
// link that opens a new window onto a web, mail or telephone address into that
// operation.
class ShellPlugin : public Plugin {
public:
    ShellPlugin(std::string_view open_pattern, SystemOpener opener);
    ~ShellPlugin() override;

    std::string_view name() const override { return "shell"; }
    std::string page_script() const override;
    void invoke(PluginCall call) override;

private:
    std::unique_ptr<const re2::RE2> m_open_pattern;
    SystemOpener m_opener;
};

}  // namespace lumenbrook::shell::plugins
