#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Sidebar plugins: one folder per plugin inside the plugins folder, each with
// a manifest "plugin.json", a page and an icon. Discovery checks every folder
// and answers the valid plugins with the canonical paths of their files.
namespace lumenbrook::host {

// The content of "plugin.json".
struct SidebarPluginManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string entry;
    std::string icon;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<bool> themed;
    std::optional<std::string> min_app_version;
};

// One accepted plugin, as the page receives it.
struct DiscoveredSidebarPlugin {
    std::string id;
    std::string name;
    std::string version;
    std::string entry_path;
    std::string icon_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool themed = false;
};

// Parses the whole manifest text, or answers the reader's message (ending
// " at line L column C").
std::expected<SidebarPluginManifest, std::string> read_plugin_manifest(std::string_view bytes);

// Whether the dotted version `current` is at least `minimum`. Pieces that are
// not decimal numbers up to 4294967295 (an optional "+" allowed) are dropped;
// missing positions count as 0.
bool version_at_least(std::string_view current, std::string_view minimum);

// The canonical path of the regular file that `relative` names inside
// `plugin_folder`, or the message of the first check that fails. The file must
// stay inside the folder once every link is resolved.
std::expected<std::string, std::string> check_plugin_path(const std::string& plugin_folder, std::string_view relative);

// Walks an existing plugins folder: every direct sub-folder (links are passed
// over) that passes the checks gives one record, sorted by name; a folder that
// fails costs one line on `log`. Fails only when the folder cannot be listed.
std::expected<std::vector<DiscoveredSidebarPlugin>, std::string> discover_sidebar_plugins(
    const std::string& plugins_folder, std::string_view app_version, std::ostream& log);

}  // namespace lumenbrook::host
