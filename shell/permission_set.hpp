#pragma once

#include "shell/window_config.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenbrook::shell {

// The page's grants to plug-in operations: which windows they apply to and
// which operations are granted. Operations of the shell's core set are granted
// under the plug-in name "core" as "<module>:<operation>" ("event:listen").
// Only pages of the application's own scheme are asked about: the call router
// refuses every call of another page before it asks.
class PermissionSet {
public:
    PermissionSet() = default;
    static PermissionSet from_config(const HostConfig& config);

    // True when a page in window `window_label` may call `operation` of
    // `plugin`.
    bool admits(std::string_view window_label, std::string_view plugin, std::string_view operation) const;

private:
    std::vector<std::string> m_windows;
    std::set<std::pair<std::string, std::string>, std::less<>> m_granted;
};

}  // namespace lumenbrook::shell
