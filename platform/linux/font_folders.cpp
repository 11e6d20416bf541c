/*
 * Asks fontconfig for its configured font folders and trims the list to those that are not nested
 * in another listed folder. configured_font_folders loads a fresh configuration, copies each
 * folder string out of fontconfig's list into a vector, and passes that vector to
 * top_level_folders. top_level_folders compares every entry with every other entry through
 * lies_inside. The unique_ptr deleters release the configuration and the string list on every
 * return path.
 */
#include "platform/linux/font_folders.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string_view>

namespace lumenbrook::platform::linux {
namespace {

struct ConfigCloser {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct StrListCloser {
    void operator()(FcStrList* list) const { FcStrListDone(list); }
};

// Trailing slashes of outer are dropped first, so "/a/" compares as "/a". The root keeps its
// single slash and holds any longer absolute path. Otherwise inner must continue with '/' right
// after outer: "/a/b" in "/a" is true, while "/ab" in "/a" and "/a" in "/a" are false.
bool lies_inside(std::string_view inner, std::string_view outer) {
    while (outer.size() > 1 && outer.ends_with('/')) outer.remove_suffix(1);
    if (outer == "/") return inner.size() > 1 && inner.starts_with('/');
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

std::vector<std::string> top_level_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        bool inside_another = false;
        // Each entry is checked against all others, so the cost grows with the square of the list.
        // The inner loop stops at the first folder found to contain this one.
        for (std::size_t j = 0; j < folders.size() && !inside_another; ++j) {
            if (i == j) continue;
            // Of two equal entries the first is kept.
            inside_another = lies_inside(folders[i], folders[j]) || (j < i && folders[i] == folders[j]);
        }
        if (!inside_another) kept.push_back(folders[i]);
    }
    return kept;
}

std::vector<std::string> configured_font_folders() {
    // Loading the configuration without its fonts: the folders are walked by
    // the caller, so fontconfig's own scan and caches are not needed.
    std::unique_ptr<FcConfig, ConfigCloser> config(FcInitLoadConfig());
    if (!config) return {};
    std::unique_ptr<FcStrList, StrListCloser> list(FcConfigGetFontDirs(config.get()));
    if (!list) return {};
    std::vector<std::string> folders;
    while (FcChar8* folder = FcStrListNext(list.get())) folders.emplace_back(reinterpret_cast<const char*>(folder));
    return top_level_folders(folders);
}

}  // namespace lumenbrook::platform::linux
