/*
 * Drives the file-system plugin against a scope made of allow patterns and a home and font folder
 * placed in a temporary tree. Each test sends an operation with JSON arguments through invoke and
 * checks the single captured answer, which is a JSON value, raw bytes or a failure message. The
 * cases cover path resolution through canonical paths, links, trailing slashes, NUL bytes and
 * /proc magic links. They also cover error texts that carry OS error numbers, line readers counted
 * per document with a cap, and the font folder taken from XDG_DATA_HOME.
 */
#include "shell/plugins/fs_plugin.hpp"

#include "platform/linux/xdg_base_folders.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumenbrook::shell::plugins {
namespace {

using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeAnswer;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Only the $FONT and $HOME patterns map into the temporary tree; the absolute Library paths lie
// outside it and admit nothing the tests create.
constexpr std::array<std::string_view, 4> ALLOW = {"$FONT/**", "$HOME/Library/Fonts/**", "/Library/Fonts/**",
                                                   "/System/Library/Fonts/**"};

void write_file(const fs::path& file, std::string_view content) {
    // Binary mode writes "\r\n" and NUL bytes unchanged; the temporary stream is flushed and
    // closed at the end of the statement.
    std::ofstream(file, std::ios::binary) << content;
}

// A home folder with a font folder and a Library/Fonts folder, a folder
// outside the scope, and links that stay inside or lead out.
class TheFsPlugin : public ::testing::Test {
protected:
    TheFsPlugin() {
        fs::create_directories(font() / "sub");
        fs::create_directories(home() / "Library" / "Fonts");
        fs::create_directories(root() / "outside");
        // "fonts-evil" shares the "fonts" name prefix, so it checks that a prefix alone does not
        // count as being inside the font folder.
        fs::create_directories(root() / "fonts-evil");
        write_file(font() / "a.ttf", "font a");
        write_file(font() / "sub" / "c.ttf", "font c");
        write_file(home() / "Library" / "Fonts" / "b.otf", "font b");
        write_file(root() / "outside" / "secret.txt", "secret");
        write_file(root() / "fonts-evil" / "a.ttf", "evil");
        // The relative target is resolved from the link's own folder, so "escape" leads to
        // root/outside.
        fs::create_directory_symlink("../outside", font() / "escape");
        fs::create_directory_symlink(font() / "sub", font() / "inner_link");
        // The target does not exist yet and lies outside, so creating through this link would land
        // outside the scope; the mkdir test checks that outside/created never appears.
        fs::create_symlink("../outside/created", font() / "dangling");
    }

    fs::path root() const { return m_temp.path(); }
    fs::path home() const { return root() / "home"; }
    fs::path font() const { return root() / "fonts"; }
    // An empty relative path gives an empty string rather than the root itself, so the "" case
    // sends an empty path.
    std::string at(std::string_view relative) const { return relative.empty() ? "" : (root() / relative).string(); }

    // Tags the call with a document id, 0 unless given, and asserts that the plugin answered
    // exactly once before the captured answer is copied out.
    CapturedAnswer call(std::string operation, Json args, std::uint64_t document = 0) {
        std::shared_ptr<CapturedAnswer> out;
        PluginCall call = lumenbrook::testing::make_plugin_call(m_app, std::move(operation), std::move(args), out);
        call.document = document;
        m_plugin.invoke(std::move(call));
        EXPECT_EQ(out->answers, 1);
        return *out;
    }

    lumenbrook::testing::TempDir m_temp;
    lumenbrook::testing::FakeApp m_app;
    // Members are initialised in declaration order, so m_temp exists before home() and font() are
    // read here.
    FsPlugin m_plugin{FsScope(ALLOW, {}, ScopeFolders{home(), font()}), 2};
};

TEST_F(TheFsPlugin, ExistsAdmitsOnlyCanonicalPathsInsideTheScope) {
    struct Case {
        std::string_view path;  // below the temporary folder
        std::optional<bool> exists;  // none: forbidden
    };
    // Missing paths inside the scope answer false, not forbidden. Paths are judged after ".." and
    // links are resolved, so "fonts/sub/../a.ttf" and inner_link stay inside while escape and
    // "missing/../../outside" leave it. A dangling link counts by its outside target, "home"
    // itself is not allowed (only Library/Fonts under it), and an empty path is forbidden.
    const Case cases[] = {
        {"fonts/a.ttf", true},
        {"fonts", true},
        {"fonts/", true},
        {"home/Library/Fonts/b.otf", true},
        {"fonts/sub/../a.ttf", true},
        {"fonts/inner_link/c.ttf", true},
        {"fonts/missing.ttf", false},
        {"fonts/missing/deeper", false},
        {"fonts/a.ttf/under_a_file", false},
        {"outside/secret.txt", std::nullopt},
        {"outside/missing", std::nullopt},
        {"fonts/../outside/secret.txt", std::nullopt},
        {"fonts/missing/../../outside/secret.txt", std::nullopt},
        {"fonts/escape/secret.txt", std::nullopt},
        {"fonts/escape", std::nullopt},
        {"fonts/dangling", std::nullopt},
        {"fonts-evil/a.ttf", std::nullopt},
        {"home/secret", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.path);
        std::string path = at(entry.path);
        CapturedAnswer answer = call("exists", {{"path", path}});
        if (entry.exists) {
            ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << answer.text;
            EXPECT_EQ(answer.json(), *entry.exists);
        } else {
            ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Failure);
            // The forbidden message echoes the path as sent, not its resolved form.
            EXPECT_EQ(answer.message(), "forbidden path: " + path);
        }
    }
    EXPECT_EQ(call("exists", {{"path", "/etc/passwd"}}).message(), "forbidden path: /etc/passwd");
    // Without a "path" key the failure names the operation and the expected type.
    EXPECT_EQ(call("exists", Json::object()).message(), "plugin:fs|exists needs the path as the string \"path\"");

    // A loop of links inside the scope is reported; outside it is forbidden.
    fs::create_symlink("loop", font() / "loop");
    // Each link names itself, one by a relative and one by an absolute target.
    fs::create_symlink(root() / "outside" / "loop", root() / "outside" / "loop");
    // A loop inside the scope surfaces the OS error (ELOOP, 40), while the same loop outside is
    // answered only as forbidden.
    EXPECT_EQ(call("exists", {{"path", at("fonts/loop")}}).message(),
              "failed to resolve " + at("fonts/loop") + ": Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(call("exists", {{"path", at("outside/loop")}}).message(), "forbidden path: " + at("outside/loop"));
}

TEST_F(TheFsPlugin, MkdirCreatesOnlyInsideTheScope) {
    struct Case {
        std::string_view path;
        bool recursive;
        std::string_view failure;  // empty: created; "forbidden": outside
    };
    // A recursive mkdir on an existing folder succeeds. A non-recursive one fails with ENOENT when
    // the parent is missing and with EEXIST when the folder exists, and a recursive one over a
    // file fails with ENOTDIR.
    const Case cases[] = {
        {"fonts/new", false, ""},
        {"fonts/deep/er", true, ""},
        {"fonts/sub", true, ""},
        {"fonts/gap/er", false, "No such file or directory (os error 2)"},
        {"fonts/sub", false, "File exists (os error 17)"},
        {"fonts/a.ttf", true, "Not a directory (os error 20)"},
        {"outside/new", false, "forbidden"},
        {"fonts/escape/new", true, "forbidden"},
        {"fonts/dangling", false, "forbidden"},
        {"fonts/../outside/up", false, "forbidden"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.path);
        std::string path = at(entry.path);
        CapturedAnswer answer = call("mkdir", {{"path", path}, {"recursive", entry.recursive}});
        if (entry.failure.empty()) {
            ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << answer.text;
            EXPECT_TRUE(fs::is_directory(path));
        } else if (entry.failure == "forbidden") {
            EXPECT_EQ(answer.message(), "forbidden path: " + path);
        } else {
            EXPECT_EQ(answer.message(), "failed to create folder " + path + ": " + std::string(entry.failure));
        }
    }
    // Nothing may appear outside the scope, whether aimed at directly, through the dangling link
    // or through "..".
    EXPECT_FALSE(fs::exists(root() / "outside" / "new"));
    EXPECT_FALSE(fs::exists(root() / "outside" / "created"));
    EXPECT_FALSE(fs::exists(root() / "outside" / "up"));
}

TEST_F(TheFsPlugin, CreatesTheFontFolderItselfWhenMissing) {
    fs::remove_all(font());
    EXPECT_EQ(call("mkdir", {{"path", font().string()}}).kind, CapturedAnswer::Kind::Json);
    EXPECT_TRUE(fs::is_directory(font()));
}

TEST_F(TheFsPlugin, ReadsLinesInBatchesAndClosesTheReaderAtTheEnd) {
    // The CRLF ending is stripped, the empty line is kept and the unterminated last line is still
    // returned. With two lines a batch, the answers are [one, two], then [three, ""], then [five]
    // with done.
    write_file(font() / "five.txt", "one\r\ntwo\nthree\n\nfive");
    CapturedAnswer first = call("read_text_file_lines", {{"path", (font() / "five.txt").string()}});
    ASSERT_EQ(first.kind, CapturedAnswer::Kind::Json) << first.text;
    EXPECT_EQ(first.json()["lines"], Json::array({"one", "two"}));
    EXPECT_EQ(first.json()["done"], false);
    Json id = first.json()["id"];
    EXPECT_EQ(call("read_text_file_lines_next", {{"id", id}}).json(), Json({{"lines", {"three", ""}}, {"done", false}}));
    EXPECT_EQ(call("read_text_file_lines_next", {{"id", id}}).json(), Json({{"lines", {"five"}}, {"done", true}}));
    // A reader that reported done is closed, so its id is no longer known.
    EXPECT_EQ(call("read_text_file_lines_next", {{"id", id}}).message(), "no open lines reader with id " + id.dump());

    // A file that ends exactly at a batch's end is done with that batch.
    write_file(font() / "two.txt", "x\ny\n");
    // Two lines filling the first batch exactly give done in the opening answer itself.
    EXPECT_EQ(call("read_text_file_lines", {{"path", (font() / "two.txt").string()}}).json(),
              Json({{"id", 0}, {"lines", {"x", "y"}}, {"done", true}}));
    // The id must be a JSON number; the string "1" is refused.
    EXPECT_EQ(call("read_text_file_lines_next", {{"id", "1"}}).message(),
              "plugin:fs|read_text_file_lines_next needs the reader's id as the number \"id\"");
}

TEST_F(TheFsPlugin, CapsTheUnfinishedReadersOfADocumentAndClosesThemWhenItGoes) {
    // Four lines outlast the first two-line batch, so each reader opened below stays unfinished.
    write_file(font() / "long.txt", "1\n2\n3\n4\n");
    const Json path = {{"path", (font() / "long.txt").string()}};
    std::vector<Json> first_ids;
    for (std::size_t i = 0; i < FsPlugin::MAX_LINE_READERS_PER_DOCUMENT; ++i) {
        CapturedAnswer opened = call("read_text_file_lines", path, 7);
        ASSERT_EQ(opened.kind, CapturedAnswer::Kind::Json) << i << ": " << opened.text;
        first_ids.push_back(opened.json()["id"]);
    }
    // The next reader for the same document goes past the cap and is refused with the cap's count
    // in the message.
    const std::string refused = call("read_text_file_lines", path, 7).message();
    EXPECT_EQ(refused, "failed to read file " + path["path"].get<std::string>() +
                           ": this page already has 64 unfinished line readers; read one to its end first");
    // Another document has readers of its own; a reader read to its end frees
    // its place.
    EXPECT_EQ(call("read_text_file_lines", path, 8).kind, CapturedAnswer::Kind::Json);
    EXPECT_EQ(call("read_text_file_lines_next", {{"id", first_ids[0]}}, 7).json()["done"], true);
    EXPECT_EQ(call("read_text_file_lines", path, 7).kind, CapturedAnswer::Kind::Json);
    EXPECT_EQ(call("read_text_file_lines", path, 7).kind, CapturedAnswer::Kind::Failure);

    // When the document goes, so do its readers, and its page starts afresh.
    m_plugin.document_ended(7);
    EXPECT_EQ(call("read_text_file_lines_next", {{"id", first_ids[1]}}, 7).message(),
              "no open lines reader with id " + first_ids[1].dump());
    EXPECT_EQ(call("read_text_file_lines", path, 7).kind, CapturedAnswer::Kind::Json);
}

TEST_F(TheFsPlugin, ReadsFilesAsBytesAndAsText) {
    // The explicit length 9 keeps the leading NUL byte in the string.
    const std::string bytes("\x00\x01\xFF\xFE font\n", 9);
    write_file(font() / "blob.bin", bytes);
    CapturedAnswer binary = call("read_file", {{"path", (font() / "blob.bin").string()}});
    ASSERT_EQ(binary.kind, CapturedAnswer::Kind::Binary);
    EXPECT_EQ(std::string(binary.bytes.begin(), binary.bytes.end()), bytes);

    write_file(font() / "empty.bin", "");
    // An empty file answers empty bytes, not a failure.
    CapturedAnswer empty = call("read_file", {{"path", (font() / "empty.bin").string()}});
    EXPECT_EQ(empty.kind, CapturedAnswer::Kind::Binary);
    EXPECT_TRUE(empty.bytes.empty());

    EXPECT_EQ(call("read_text_file", {{"path", (font() / "a.ttf").string()}}).json(), "font a");
    // A folder read as a file fails with EISDIR.
    EXPECT_EQ(call("read_file", {{"path", font().string()}}).message(),
              "failed to read file " + font().string() + ": Is a directory (os error 21)");
    EXPECT_EQ(call("read_file", {{"path", at("fonts/escape/secret.txt")}}).message(),
              "forbidden path: " + at("fonts/escape/secret.txt"));
}

TEST_F(TheFsPlugin, ReadsRefuseAPipeAndAPathHoldingANul) {
    const std::string pipe = (font() / "pipe").string();
    // The named pipe is refused with its file type named instead of being read.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Up to the NUL the path names a readable file in the scope.
    const std::string nul = (font() / "a.ttf").string() + std::string("\0.txt", 5);
    for (const char* operation : {"read_file", "read_text_file", "read_text_file_lines"}) {
        EXPECT_EQ(call(operation, {{"path", pipe}}).message(),
                  "failed to read file " + pipe + ": not a regular file (a named pipe)") << operation;
        EXPECT_EQ(call(operation, {{"path", nul}}).message(), "failed to resolve " + nul + ": Invalid argument (os error 22)")
            << operation;
    }
}

// A trailing "/" names a folder, so a file named with one is refused as the
// system refuses it, while folders named so work as without it.
TEST_F(TheFsPlugin, ATrailingSlashAsksForAFolder) {
    const std::string file = at("fonts/a.ttf") + "/";
    for (std::string operation : {"read_file", "read_text_file", "read_text_file_lines"})
        EXPECT_EQ(call(operation, {{"path", file}}).message(), "failed to read file " + file + ": Not a directory (os error 20)")
            << operation;
    // For a file named with a trailing slash, exists answers false instead of failing as the reads
    // do.
    EXPECT_EQ(call("exists", {{"path", file}}).json(), false);
    EXPECT_EQ(call("exists", {{"path", at("fonts/sub") + "/"}}).json(), true);
    EXPECT_EQ(call("read_dir", {{"path", at("fonts/sub") + "/"}}).json().size(), 1u);
    EXPECT_EQ(call("mkdir", {{"path", at("fonts/made") + "/"}}).kind, CapturedAnswer::Kind::Json);
    EXPECT_TRUE(fs::is_directory(font() / "made"));
}

TEST_F(TheFsPlugin, ListsAFolderWithoutFollowingLinks) {
    CapturedAnswer listing = call("read_dir", {{"path", font().string()}});
    ASSERT_EQ(listing.kind, CapturedAnswer::Kind::Json) << listing.text;
    auto entry = [](std::string name, bool directory, bool file, bool link) {
        return Json({{"name", name}, {"isDirectory", directory}, {"isFile", file}, {"isSymlink", link}});
    };
    // The expected array is in name order. Each link reports only isSymlink, with both isDirectory
    // and isFile false, even inner_link whose target is a folder. Links whose targets are outside
    // or missing are still listed.
    EXPECT_EQ(listing.json(), Json::array({entry("a.ttf", false, true, false), entry("dangling", false, false, true),
                                           entry("escape", false, false, true), entry("inner_link", false, false, true),
                                           entry("sub", true, false, false)}));
    // A missing folder fails with ENOENT.
    EXPECT_EQ(call("read_dir", {{"path", at("fonts/missing")}}).message(),
              "failed to read folder " + at("fonts/missing") + ": No such file or directory (os error 2)");
}

// A file name is any bytes; one that is not UTF-8 is listed with U+FFFD in
// place of what is not, and the rest of the folder is listed as well.
TEST_F(TheFsPlugin, ListsANameThatIsNotUtf8WithReplacementCharacters) {
    // The lone byte 0xE9 is not valid UTF-8.
    write_file(font() / "sub" / "caf\xE9.ttf", "latin-1 name");
    CapturedAnswer listing = call("read_dir", {{"path", at("fonts/sub")}});
    ASSERT_EQ(listing.kind, CapturedAnswer::Kind::Json) << listing.text;
    std::vector<std::string> names;
    for (const Json& entry : listing.json()) names.push_back(entry["name"]);
    // EF BF BD is the UTF-8 encoding of U+FFFD, and "c.ttf" sorts before "caf".
    EXPECT_EQ(names, (std::vector<std::string>{"c.ttf", "caf\xEF\xBF\xBD.ttf"}));
}

// A scope that takes all of /proc still gives no operation the host's own
// descriptors (a memory file here) or memory: a magic link fails to resolve,
// and so does the host's own folder there.
TEST_F(TheFsPlugin, NoOperationReachesTheHostsOwnDescriptorsOrMemoryThroughProc) {
    constexpr std::array<std::string_view, 2> PROC = {"/proc/**", "$FONT/**"};
    shell::plugins::FsPlugin plugin{shell::plugins::FsScope(PROC, {}, shell::plugins::ScopeFolders{home(), font()}), 2};
    const std::string kept = "host memory file";
    // The memfd gives this process a descriptor whose /proc/self/fd entry is a magic link.
    const int memory = ::memfd_create("host-memory", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(::write(memory, kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
    const std::string fd = std::to_string(memory);
    // A link inside the font folder that leads to the magic link must fail the same way.
    fs::create_symlink("/proc/self/fd/" + fd, font() / "link");
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    const std::string denied = "Permission denied (os error 13)";
    // The magic link fails with ELOOP whether reached through self, the pid, thread-self, the
    // font-folder link or a trailing slash. /proc/self/mem and the host's own fd folder fail with
    // EACCES.
    const std::pair<std::string, std::string> cases[] = {
        {"/proc/self/fd/" + fd, loop},
        {"/proc/" + std::to_string(::getpid()) + "/fd/" + fd, loop},
        {"/proc/thread-self/fd/" + fd, loop},
        {(font() / "link").string(), loop},
        {"/proc/self/mem", denied},
        {"/proc/self/fd", denied},
        {"/proc/self/fd/" + fd + "/", loop},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        // Every operation, mkdir included, fails at the resolve step with the same message.
        for (const char* operation : {"exists", "read_file", "read_text_file", "read_text_file_lines", "read_dir", "mkdir"}) {
            std::shared_ptr<CapturedAnswer> out;
            plugin.invoke(lumenbrook::testing::make_plugin_call(m_app, operation, {{"path", path}}, out));
            ASSERT_EQ(out->kind, CapturedAnswer::Kind::Failure) << operation;
            EXPECT_EQ(out->message(), "failed to resolve " + path + ": " + message) << operation;
        }
    }
    // The buffer is zeroed and larger than what was written, so the string stops at the written
    // bytes. Reading them back checks that nothing altered the memory file.
    char now[64] = {};
    EXPECT_EQ(::pread(memory, now, sizeof now, 0), static_cast<ssize_t>(kept.size()));
    EXPECT_EQ(std::string(now), kept);
    ::close(memory);
    // What /proc holds of the system is read as before.
    std::shared_ptr<CapturedAnswer> out;
    // /proc/meminfo is not one of the host's own descriptors, so it stays readable under this
    // scope.
    plugin.invoke(lumenbrook::testing::make_plugin_call(m_app, "read_text_file", {{"path", "/proc/meminfo"}}, out));
    ASSERT_EQ(out->kind, CapturedAnswer::Kind::Json) << out->text;
    EXPECT_NE(out->json().get<std::string>().find("MemTotal"), std::string::npos);
}

TEST(FsScope, FollowsTheEnvironmentsFontFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_DATA_HOME", "/data/home", 1);
    // The same xdg object is asked again after the variable changes, so its answers must follow
    // the environment as it stands when asked.
    const auto xdg = platform::linux::make_xdg_base_folders();
    EXPECT_EQ(shell::plugins::user_scope_folders(*xdg).font, fs::path("/data/home/fonts"));
    // A relative XDG_DATA_HOME is ignored and the fallback under home is used; that fallback is
    // checked only when a home folder is known.
    setenv("XDG_DATA_HOME", "relative", 1);
    auto folders = shell::plugins::user_scope_folders(*xdg);
    if (folders.home) {
        EXPECT_EQ(folders.font, *folders.home / ".local/share/fonts");
    }
    // Only EXPECT checks come before this, so the saved value is always restored.
    if (previous) {
        setenv("XDG_DATA_HOME", previous->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace lumenbrook::shell::plugins
