// The asset packer's walk of a web folder, run on folders built here.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

using lumenbrook::testing::read_text;

// A linked folder is packed under its path inside the web folder, however it
// is reached; links that lead back up are not followed, so the walk ends.
TEST(PackAssets, FollowsLinkedFoldersAndStopsAtLoops) {
    lumenbrook::testing::TempDir dir;
    const fs::path web = dir.path() / "web";
    const fs::path outside = dir.path() / "outside";
    write(web / "index.html", "<p>page</p>");
    write(outside / "part.txt", "part");
    write(outside / "deep" / "inner.txt", "inner");
    fs::create_directory_symlink("../outside", web / "shared");
    fs::create_directory_symlink("../web", outside / "back");
    fs::create_directory_symlink(".", outside / "deep" / "self");
    fs::create_directories(web / "sub");
    fs::create_directory_symlink("..", web / "sub" / "up");

    const fs::path out = dir.path() / "out";
    const fs::path log = dir.path() / "log.txt";
    std::string command = std::string("'") + LUMENBROOK_PACK_ASSETS + "' --quality 1 '" + web.string() + "' '" +
                          out.string() + "' packed >'" + log.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(log);

    std::set<std::string> keys;
    const std::string table = read_text(out / "assets_table.cpp");
    const std::regex slot(R"re(\{"([^"]*)"sv, [0-9]+, [0-9]+\})re");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), slot); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/shared/deep/inner.txt", "/shared/part.txt"})) << table;
    const std::string warnings = read_text(log);
    for (std::string link : {"shared/back", "shared/deep/self", "sub/up"})
        EXPECT_NE(warnings.find("not following \"" + (web / link).string() + "\""), std::string::npos) << warnings;
}

}  // namespace
