/*
 * Tests font listing: the JSON that list_fonts_in_folders_json builds from folders with the
 * FreeType face reader, the collection face count and font file name rules, and the
 * list_system_fonts command run through a FakeApp. The fixture tree in the build directory holds
 * fonts whose family, style and PostScript name are spelled out in the expectations. Temporary
 * folders hold copies, links and crafted files for the cases of walking order, path text and
 * looping links. The command tests point fontconfig at a written configuration through
 * FONTCONFIG_FILE.
 */
#include "host/system_fonts.hpp"
#include "platform/linux/font_database.hpp"
#include "platform/linux/font_faces.hpp"
#include "support/environment_guard.hpp"
#include "support/fake_app.hpp"
#include "support/fontconfig_file.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;
using namespace lumenbrook;
using namespace lumenbrook::host;
using lumenbrook::testing::ScopedEnv;
using lumenbrook::testing::TempDir;
using lumenbrook::testing::write_fontconfig;
using nlohmann::ordered_json;

namespace {

// The fixtures must have been placed under the build directory given by the compile-time macro.
const std::string FIXTURE_TREE = std::string(LUMENBROOK_TEST_BINARY_DIR) + "/fixtures/fonts/tree";

// One listed face: path, family, style, PostScript name.
using Listed = std::tuple<std::string, std::string, std::string, std::string>;

// Parses with ordered_json so the key order survives, and checks every object has exactly these
// four keys in this order. The tuple then puts the path first, so sorting the result sorts by
// path.
std::vector<Listed> listed(const std::string& json_text) {
    std::vector<Listed> out;
    for (const ordered_json& font : ordered_json::parse(json_text)) {
        std::vector<std::string> keys;
        for (const auto& item : font.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"family", "style", "postscript_name", "path"}));
        out.emplace_back(font["path"], font["family"], font["style"], font["postscript_name"]);
    }
    return out;
}

// The listing over `folders`, faces read with FreeType as the program reads them.
std::string listing_of(const std::vector<std::string>& folders) {
    // The same reader the program uses, so a test can compare the command's text with this listing
    // byte for byte.
    platform::linux::FreeTypeFaceReader reader;
    return host::list_fonts_in_folders_json(reader, folders);
}

std::vector<Listed> listed_in(const std::vector<std::string>& folders) { return listed(listing_of(folders)); }

TEST(SystemFonts, FixtureTreeListsEveryReadableFaceByTheNameAndStyleRules) {
    std::vector<Listed> fonts = listed_in({FIXTURE_TREE});
    auto at = [](const std::string& relative) { return FIXTURE_TREE + "/" + relative; };

    // A collection's faces come one after another, in index order.
    auto trio = std::ranges::find_if(fonts, [&](const Listed& font) { return std::get<0>(font) == at("trio.ttc"); });
    // Without this check, trio + 3 below could run past the end of the list.
    ASSERT_GE(std::distance(trio, fonts.end()), 3);
    EXPECT_EQ((std::vector<Listed>(trio, trio + 3)),
              (std::vector<Listed>{{at("trio.ttc"), "Trio One", "Regular", "TrioOne-Regular"},
                                   {at("trio.ttc"), "Trio Two", "Regular", "TrioTwo-Regular"},
                                   {at("trio.ttc"), "Trio Three", "Regular", "TrioThree-Regular"}}));

    // A stable sort by path keeps the three faces of trio.ttc in their listed order, since they
    // share a path; the order of the walk itself is not assumed.
    std::ranges::stable_sort(fonts, {}, [](const Listed& font) { return std::get<0>(font); });
    // Sixteen faces, in byte order of path: "UPPER.TTF" comes first because 'U' sorts before every
    // lower-case letter.
    std::vector<Listed> expected{
        {at("UPPER.TTF"), "Upper Case", "Regular", "UpperCase-Regular"},
        {at("angle.ttf"), "Angle Only", "Italic", "AngleOnly"},
        {at("english-first.ttf"), "English Family", "Regular", "English-Regular"},
        {at("italic-bit.ttf"), "Slant Bit", "Italic", "SlantBit-Italic"},
        {at("mac-english.ttf"), "Mac English", "Regular", "MacEnglish-Regular"},
        {at("mac-french.ttf"), "Nom Fran\u00e7ais", "Regular", "NomFrancais"},
        {at("mac-only.ttf"), "Caf\u00e9 \u2122", "Regular", "CafeMac-Regular"},
        {at("nested/deeper/compact.otf"), "Nested Compact", "Regular", "NestedCompact-Regular"},
        {at("oblique-v3.ttf"), "Oblique Three", "Regular", "ObliqueThree"},
        {at("oblique-v4.ttf"), "Oblique Four", "Oblique", "ObliqueFour"},
        {at("trio.ttc"), "Trio One", "Regular", "TrioOne-Regular"},
        {at("trio.ttc"), "Trio Two", "Regular", "TrioTwo-Regular"},
        {at("trio.ttc"), "Trio Three", "Regular", "TrioThree-Regular"},
        {at("typographic.ttf"), "Typographic Family", "Regular", "Typographic-Regular"},
        {at("undecodable-family.ttf"), "Deuxi\u00e8me", "Regular", "Deuxieme-Regular"},
        {at("unicode-only.ttf"), "Unicode Only", "Regular", "UnicodeOnly-Regular"},
    };
    // Left out: bad-postscript.ttf, no-family.ttf, no-postscript.ttf,
    // truncated.ttf, mixed-case.Ttf and nested/readme.txt.
    EXPECT_EQ(fonts, expected);
}

TEST(SystemFonts, FoldersAreWalkedInTheirOrderAndAFontInTwoFoldersIsListedTwice) {
    TempDir first, second;
    for (const TempDir* dir : {&first, &second}) {
        fs::copy_file(FIXTURE_TREE + "/typographic.ttf", dir->path() / "same.ttf");
        fs::copy_file(FIXTURE_TREE + "/angle.ttf", dir->path() / "angle.ttf");
    }
    // The missing folder in the middle is skipped without failing the listing.
    std::vector<Listed> fonts = listed_in({first.path().string(), "/nonexistent/fonts", second.path().string() + "/"});
    ASSERT_EQ(fonts.size(), 4u);
    // Only which folder each face came from is checked, not the order of the two files inside a
    // folder.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::get<0>(fonts[i]).starts_with(first.path().string() + "/"));
    for (int i = 2; i < 4; ++i) EXPECT_TRUE(std::get<0>(fonts[i]).starts_with(second.path().string() + "/"));
    // A folder given with a trailing slash is joined without a second one.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), Listed{second.path().string() + "/same.ttf", "Typographic Family",
                                                            "Regular", "Typographic-Regular"}),
              1);
}

TEST(SystemFonts, PathsAreEscapedAndInvalidUtf8IsReplacedWhileLinksAreFollowedWithoutLooping) {
    TempDir dir;
    const std::string font = FIXTURE_TREE + "/unicode-only.ttf";
    fs::copy_file(font, dir.path() / "quote\"back\\slash\ttab.ttf");
    fs::copy_file(font, dir.path() / "bad\xff.ttf");
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink(font, dir.path() / "sub" / "link.ttf");
    fs::create_symlink("..", dir.path() / "sub" / "up");  // would walk forever if followed blindly
    // A collection header claiming four billion faces in a small file.
    std::ofstream(dir.path() / "huge.ttc", std::ios::binary) << std::string("ttcf\0\1\0\0\xff\xff\xff\xff", 12)
                                                                << std::string(64, '\0');

    // Three paths are expected: huge.ttc and the looping "up" link list nothing. The 0xFF byte
    // becomes U+FFFD, written in UTF-8 as EF BF BD, while the quote, backslash and tab come back
    // unchanged once the JSON is parsed.
    std::vector<std::string> paths;
    for (const Listed& listed_font : listed_in({dir.path().string()})) paths.push_back(std::get<0>(listed_font));
    std::ranges::sort(paths);
    const std::string base = dir.path().string() + "/";
    EXPECT_EQ(paths, (std::vector<std::string>{base + "bad\xef\xbf\xbd.ttf", base + "quote\"back\\slash\ttab.ttf",
                                               base + "sub/link.ttf"}));
}

TEST(SystemFonts, CountsTheFacesOfACollectionAndKnowsFontFileNames) {
    // Passes at most HEAD_SIZE bytes as the head and the whole length separately, so a short head
    // can still be judged against a longer file.
    auto count = [](std::string bytes) {
        std::size_t head = std::min<std::size_t>(bytes.size(), platform::FontFile::HEAD_SIZE);
        return host::font_file_face_count({reinterpret_cast<const std::uint8_t*>(bytes.data()), head}, bytes.size());
    };
    const std::string header = std::string("ttcf\0\2\0\0", 8);
    // An empty file and a file too short for a collection header both count as a single face.
    EXPECT_EQ(count(""), 1u);
    EXPECT_EQ(count(std::string("ttcf\0\0\0\0\0\0\0", 11)), 1u);  // too short for a collection header
    // 24 bytes: a 12-byte header and room for exactly 3 four-byte offsets, matching the claimed 3.
    EXPECT_EQ(count(header + std::string("\0\0\0\3", 4) + std::string(12, '\0')), 3u);
    EXPECT_EQ(count(std::string("OTTO") + std::string(20, '\0')), 1u);
    // No more faces than four-byte offsets fit in the file, and no more than the reader can address.
    EXPECT_EQ(count(header + "\xff\xff\xff\xff" + std::string(8, '\0')), 2u);
    // 280000 bytes after the header would fit 70000 offsets, so the reader's own ceiling decides.
    EXPECT_EQ(count(header + "\xff\xff\xff\xff" + std::string(4 * 70000, '\0')), platform::MAX_FACE_COUNT);

    // Accepted extensions are .ttf, .ttc, .otf and .otc, in all lower or all upper case; mixed
    // case, another suffix, or a name with no stem is refused.
    for (const char* name : {"a.ttf", "a.ttc", "a.otf", "a.otc", "A.TTF", "A.TTC", "A.OTF", "A.OTC", "a..ttf", "x.y.otf"})
        EXPECT_TRUE(host::is_font_file_name(name)) << name;
    for (const char* name : {"a.Ttf", "a.tTF", "a.OTf", "a.woff", "a.ttf.bak", "ttf", ".ttf", "a.", "a.pfb"})
        EXPECT_FALSE(host::is_font_file_name(name)) << name;
}

TEST(ListSystemFonts, AnswersTheConfiguredFoldersFacesAndIgnoresItsArguments) {
    TempDir dir;
    lumenbrook::testing::FakeApp app;
    // The database is made before FONTCONFIG_FILE is set, and the listing changes when the
    // variable changes, so the test expects the configuration to be read when the command runs.
    app.manage<host::ManagedFontDatabase>(platform::linux::make_fontconfig_font_database());
    {
        ScopedEnv config("FONTCONFIG_FILE", write_fontconfig(dir.path(), {FIXTURE_TREE}));
        // The "path" argument must be ignored: the answer equals the plain listing of the
        // configured folder.
        auto answer = lumenbrook::testing::invoke(app, "list_system_fonts", {{"path", 3}});
        ASSERT_EQ(answer.kind, lumenbrook::testing::CapturedAnswer::Kind::Json);
        EXPECT_EQ(answer.text, listing_of({FIXTURE_TREE}));
        EXPECT_EQ(listed(answer.text).size(), 16u);

        const std::uint8_t body[] = {1, 2, 3};
        // A binary body is ignored the same way.
        EXPECT_EQ(lumenbrook::testing::invoke_binary(app, "list_system_fonts", body).text, answer.text);
    }
    // The first ScopedEnv has been restored at the end of the block; a folder that does not exist
    // lists as an empty array.
    ScopedEnv config("FONTCONFIG_FILE", write_fontconfig(dir.path(), {(dir.path() / "missing").string()}));
    auto empty = lumenbrook::testing::invoke(app, "list_system_fonts");
    EXPECT_EQ(empty.kind, lumenbrook::testing::CapturedAnswer::Kind::Json);
    EXPECT_EQ(empty.text, "[]");
}

// The font listing reads the fonts of the database that start-up hands it; an
// application that hands none gets a failure, never the machine's fonts.
TEST(ListSystemFonts, FailsWithoutAFontDatabaseInsteadOfReadingTheSystemFonts) {
    // Only the default states of FakeApp are present, with no ManagedFontDatabase.
    lumenbrook::testing::FakeApp app;
    auto answer = lumenbrook::testing::invoke(app, "list_system_fonts");
    // The first 200 characters are enough to show what came back if a listing was answered
    // instead.
    ASSERT_EQ(answer.kind, lumenbrook::testing::CapturedAnswer::Kind::Failure) << answer.text.substr(0, 200);
    EXPECT_EQ(answer.message(), "the font database is not set up");
}

}  // namespace
