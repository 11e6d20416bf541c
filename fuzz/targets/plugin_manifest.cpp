// Sidebar plugin manifests and the paths they name. The manifest text is the
// input; its entry and icon are checked inside a plugin folder made once,
// which holds a page, an icon, a sub-folder, a link to a file outside and a
// link to the folder above. An accepted path never leaves the folder.
#include "host/sidebar_plugins.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct PluginFolder {
    fs::path root;
    std::string folder;

    PluginFolder() {
        char pattern[] = "/tmp/lumenbrook-fuzz-plugin-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "plugin" / "assets");
        std::ofstream(root / "plugin" / "index.html") << "<p>plugin</p>";
        std::ofstream(root / "plugin" / "assets" / "icon.svg") << "<svg/>";
        std::ofstream(root / "outside.html") << "<p>outside</p>";
        fs::create_symlink(root / "outside.html", root / "plugin" / "escape.html");
        fs::create_symlink("..", root / "plugin" / "up");
        folder = fs::canonical(root / "plugin").string();
    }
    ~PluginFolder() { fs::remove_all(root); }
};

const PluginFolder& plugin_folder() {
    static const PluginFolder folder;
    return folder;
}

void check(const std::string& folder, std::string_view relative) {
    auto path = lumenbrook::host::check_plugin_path(folder, relative);
    if (path && !path->starts_with(folder + "/")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = lumenbrook::host::read_plugin_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!manifest) return 0;
    const std::string& folder = plugin_folder().folder;
    check(folder, manifest->entry);
    check(folder, manifest->icon);
    (void)lumenbrook::host::version_at_least(manifest->version, manifest->min_app_version.value_or(""));
    return 0;
}
