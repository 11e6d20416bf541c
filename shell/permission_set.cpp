/*
 * Builds the grants from the host configuration and answers whether a call is allowed: the window
 * label must be listed, and the exact plug-in and operation pair must be granted.
 */
#include "shell/permission_set.hpp"

#include <algorithm>

namespace lumenbrook::shell {

PermissionSet PermissionSet::from_config(const HostConfig& config) {
    PermissionSet set;
    // Empty window labels are skipped.
    for (std::string_view window : config.capability_windows)
        if (!window.empty()) set.m_windows.emplace_back(window);
    for (const Permission& permission : config.permissions)
        set.m_granted.emplace(std::string(permission.plugin), std::string(permission.operation));
    return set;
}

bool PermissionSet::admits(std::string_view window_label, std::string_view plugin, std::string_view operation) const {
    if (std::find(m_windows.begin(), m_windows.end(), window_label) == m_windows.end()) return false;
    return m_granted.contains(std::pair<std::string, std::string>(plugin, operation));
}

}  // namespace lumenbrook::shell
