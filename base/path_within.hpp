#pragma once

#include <algorithm>
#include <filesystem>

namespace lumenbrook {

// Whether `path` is `folder` or lies below it, component by component: "/a/bc"
// is not within "/a/b". Both are taken as written; a caller that needs the
// places on disk resolves both first.
inline bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end();
}

}  // namespace lumenbrook
