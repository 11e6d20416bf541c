#pragma once

#include "plugin.hpp"

#include <expected>
#include <memory>
#include <string>

namespace lumenbrook::shell {

// A plug-in whose operations are not built yet: every permitted call fails
// with "plugin:<name>|<operation> is not available yet".
class UnbuiltPlugin : public Plugin {
public:
    std::string_view name() const override { return m_name; }
    void invoke(PluginCall call) override;

protected:
    explicit UnbuiltPlugin(std::string_view name) : m_name(name) {}

private:
    std::string_view m_name;
};

// The file-system plug-in.
class FsPlugin : public UnbuiltPlugin {
public:
    FsPlugin() : UnbuiltPlugin("fs") {}
};

// The clipboard plug-in, made by its builder.
class ClipboardPlugin : public UnbuiltPlugin {
public:
    class Builder {
    public:
        std::expected<std::unique_ptr<ClipboardPlugin>, std::string> build() const {
            return std::unique_ptr<ClipboardPlugin>(new ClipboardPlugin());
        }
    };

private:
    ClipboardPlugin() : UnbuiltPlugin("clipboard") {}
};

}  // namespace lumenbrook::shell
