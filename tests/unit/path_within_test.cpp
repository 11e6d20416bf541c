#include "base/path_within.hpp"

#include <gtest/gtest.h>

namespace {

// Containment goes by whole components, so a sibling whose name merely
// begins like the folder's is outside it.
TEST(PathWithin, APathIsWithinAFolderOnlyWhenEveryComponentOfTheFolderLeadsIt) {
    const struct {
        const char* path;
        const char* folder;
        bool within;
    } cases[] = {
        {"/data/plugins/a/index.html", "/data/plugins/a", true},
        {"/data/plugins/a", "/data/plugins/a", true},
        {"/data/plugins/ab/index.html", "/data/plugins/a", false},
        {"/data/plugins", "/data/plugins/a", false},
        {"/etc/passwd", "/data", false},
        {"/anything", "/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(lumenbrook::is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

}  // namespace
