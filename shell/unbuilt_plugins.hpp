#pragma once

#include "plugin.hpp"

#include <string_view>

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

// Stand-ins for the store and dialog plug-ins, which register in their place
// once they are built.
class StorePluginStandIn : public UnbuiltPlugin {
public:
    StorePluginStandIn() : UnbuiltPlugin("store") {}
};
class DialogPluginStandIn : public UnbuiltPlugin {
public:
    DialogPluginStandIn() : UnbuiltPlugin("dialog") {}
};

}  // namespace lumenbrook::shell
