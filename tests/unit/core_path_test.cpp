/*
 * Tests path_operation, which answers POSIX-style path operations named by a string with JSON
 * args, and resolves named base folders through an optional BaseFolders. Operations that only work
 * on paths are called with a null folders pointer. resolve_directory asks the given folders and
 * reports when none are set up. The table rows pair each operation and its args with the expected
 * JSON answer.
 */
#include "shell/core_path.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

using Json = nlohmann::json;

// One row: the operation name, its JSON args and the expected answer.
struct PathCase {
    const char* operation;
    Json args;
    Json expected;
};

TEST(CorePath, OperationsFollowTheSystemsRules) {
    // Worked rows: in "a//b/./c/.." the double slash and the dot collapse and the .. cancels c,
    // giving "a/b"; in "/../a/" the .. at the root is dropped and the trailing slash is kept. join
    // drops empty parts and treats "/b" as an ordinary part, so "../c" cancels b. resolve starts
    // over at each absolute part and drops the trailing slash. basename keeps ".png" whole when
    // removing the ext would leave nothing.
    const PathCase cases[] = {
        {"normalize", {{"path", ""}}, "."},
        {"normalize", {{"path", "a//b/./c/.."}}, "a/b"},
        {"normalize", {{"path", "/../a/"}}, "/a/"},
        {"normalize", {{"path", "../../x"}}, "../../x"},
        {"normalize", {{"path", "a/.."}}, "."},
        {"normalize", {{"path", "//"}}, "/"},
        {"join", {{"paths", Json::array()}}, "."},
        {"join", {{"paths", {"a", "", "/b", "../c"}}}, "a/c"},
        {"join", {{"paths", {"/", ".."}}}, "/"},
        {"resolve", {{"paths", {"/a", "b", "/c", "d/"}}}, "/c/d"},
        {"resolve", {{"paths", {"/a/b", "../.."}}}, "/"},
        {"dirname", {{"path", "/a/b/"}}, "/a"},
        {"dirname", {{"path", "/a"}}, "/"},
        {"dirname", {{"path", "a"}}, "."},
        {"dirname", {{"path", "a//b"}}, "a"},
        {"dirname", {{"path", "/"}}, "/"},
        {"basename", {{"path", "/a/b.png/"}}, "b.png"},
        {"basename", {{"path", "/a/b.png"}, {"ext", ".png"}}, "b"},
        {"basename", {{"path", ".png"}, {"ext", ".png"}}, ".png"},
        {"basename", {{"path", "/"}}, ""},
        {"extname", {{"path", "a/b.tar.gz"}}, ".gz"},
        {"extname", {{"path", ".bashrc"}}, ""},
        {"extname", {{"path", "a."}}, "."},
        {"extname", {{"path", ".."}}, ""},
        {"extname", {{"path", "a.b/c"}}, ""},
        {"is_absolute", {{"path", "/x"}}, true},
        {"is_absolute", {{"path", "x/"}}, false},
    };
    for (const PathCase& c : cases) {
        // A null folders pointer is enough here, because none of these rows resolves a base
        // folder.
        auto answer = path_operation(c.operation, c.args, nullptr);
        ASSERT_TRUE(answer) << c.operation << " " << c.args << ": " << answer.error();
        EXPECT_EQ(*answer, c.expected) << c.operation << " " << c.args;
    }
}

TEST(CorePath, ArgumentsOfTheWrongTypeFailWithTheirName) {
    EXPECT_EQ(path_operation("join", {{"paths", {"a", 1}}}, nullptr).error(), "plugin:path|join needs \"paths\" as an array of strings");
    EXPECT_EQ(path_operation("dirname", Json::object(), nullptr).error(), "plugin:path|dirname needs \"path\" as a string");
    EXPECT_EQ(path_operation("resolve_directory", {{"directory", "attic"}}, nullptr).error(),
              "plugin:path|resolve_directory: unknown folder \"attic\"");
}

// Folders at "/f/<name>", but for the temp folder, which cannot be known.
class FixedFolders : public platform::BaseFolders {
public:
    // Temp fails with a message that path_operation passes on unchanged, as the test below
    // expects.
    std::expected<std::string, std::string> resolve(platform::BaseFolder folder) const override {
        if (folder == platform::BaseFolder::Temp) return std::unexpected("the temp folder cannot be known: no reason");
        return "/f/" + std::string(platform::base_folder_name(folder));
    }
};

TEST(CorePath, ResolveDirectoryAsksTheFoldersItIsGiven) {
    const FixedFolders folders;
    // An empty path gives the folder itself, a relative path is normalised under the folder, and
    // an absolute path replaces the folder.
    const PathCase cases[] = {
        {"resolve_directory", {{"directory", "pictures"}}, "/f/pictures"},
        {"resolve_directory", {{"directory", "downloads"}, {"path", ""}}, "/f/downloads"},
        {"resolve_directory", {{"directory", "data"}, {"path", "a/../b/"}}, "/f/data/b"},
        {"resolve_directory", {{"directory", "home"}, {"path", "/elsewhere"}}, "/elsewhere"},
    };
    for (const PathCase& c : cases) {
        auto answer = path_operation(c.operation, c.args, &folders);
        ASSERT_TRUE(answer) << c.args << ": " << answer.error();
        EXPECT_EQ(*answer, c.expected) << c.args;
    }
    EXPECT_EQ(path_operation("resolve_directory", {{"directory", "temp"}}, &folders).error(),
              "the temp folder cannot be known: no reason");
    // With no folders given, resolve_directory fails with a message that names the folder asked
    // for.
    EXPECT_EQ(path_operation("resolve_directory", {{"directory", "data"}}, nullptr).error(),
              "the data folder cannot be known: no base folders are set up");
}

}  // namespace
}  // namespace lumenbrook::shell
