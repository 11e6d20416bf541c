#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace lumenbrook::shell {

// One window of the configuration, as the build reads it from host.conf.json.
struct WindowConfig {
    std::string_view label;
    std::string_view url;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool center;
    bool create;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool visible;
    bool decorations;
    bool focus;
    bool fullscreen;
    bool maximized;
    bool always_on_top;
    bool drag_drop_enabled;
    bool devtools;
    bool javascript_disabled;
};

// One plug-in operation the page may call, for example {"store", "get"}.
struct Permission {
    std::string_view plugin;
    std::string_view operation;
};

struct HostConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view description;
    std::string_view package_name;
    std::span<const WindowConfig> windows;
    // The one capability: which windows it applies to and what it grants.
    std::span<const std::string_view> capability_windows;
    std::span<const Permission> permissions;
    std::string_view shell_open_pattern;
    std::span<const std::string_view> fs_scope_allow;
    std::span<const std::string_view> fs_scope_deny;
};

}  // namespace lumenbrook::shell
