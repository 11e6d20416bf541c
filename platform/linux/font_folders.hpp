#pragma once

#include <string>
#include <vector>

// The system and per-user font folders, as fontconfig is configured.
namespace lumenbrook::platform::linux {

// Fontconfig's configured font folders in configuration order, reduced to the
// ones that lie inside no other listed folder (walking a folder reaches its
// subfolders anyway). The configuration is loaded afresh on every call, so a
// change shows at once; nothing when it cannot be loaded.
std::vector<std::string> configured_font_folders();

// `folders` in their order without those that equal or lie inside an earlier
// or later member. Compared as written: "/a/b" lies inside "/a" and "/a/",
// "/ab" does not.
std::vector<std::string> top_level_folders(const std::vector<std::string>& folders);

}  // namespace lumenbrook::platform::linux
