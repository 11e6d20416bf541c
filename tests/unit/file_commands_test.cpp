/*
 * Unit tests for the host's file commands (read_file_raw, read_file_bytes, read_file_base64 and
 * save_file) and two app commands, driven through FakeApp with invoke and invoke_binary, or by
 * building a call and handing it to host::dispatch_command. Each test makes its files in a
 * TempDir, calls a command, then checks both the answer and what is left on disk. An answer is
 * JSON text, bytes, or a failure message in the "<system text> (os error N)" form. The save tests
 * cover two paths: writing through a new file that replaces the destination, and writing in place
 * where a new file could not stand in for it, with PageHeldBody playing the page's side that
 * writes into a handed-over descriptor. Tests needing root, strace, mkfs.ext2 or x86-64 skip
 * themselves, and those that could crash or install a system-call filter run in a child process
 * through EXPECT_EXIT.
 */
#include "base/os_error.hpp"
#include "host/command_table.hpp"
#include "host/file_io.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <glib.h>
#include <optional>
#include <gtest/gtest.h>
#include <regex>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lumenbrook;
using namespace lumenbrook::host;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using lumenbrook::testing::invoke_binary;
using lumenbrook::testing::TempDir;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, since the
// failed stream yields no characters.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the bytes, truncating any existing file; the temporary stream is flushed and closed at
// the end of the statement, so the file is complete before the next line reads it.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Copies each char into a byte vector, the body form that invoke_binary and make_binary_call take.
std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Encodes a path for the x-lumenbrook-path header: letters, digits and "/._-" pass as they are,
// and every other byte becomes %XX in upper-case hex, so "a+b" gives "a%2Bb" and an embedded NUL
// gives "%00".
std::string percent_encode(std::string_view text) {
    std::string out;
    // Iterating as unsigned char keeps bytes above 0x7F from turning negative, which std::isalnum
    // may not take, and makes %02X print exactly two digits, e.g. 0xC3 as "C3" rather than a
    // sign-extended value.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else {
            // Room for '%', two hex digits and the terminating NUL.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

TEST(ReadFile, AnswersTheBytesInEachForm) {
    TempDir dir;
    FakeApp app;
    struct Case {
        std::string content;
        std::string base64;
        std::string json_bytes;
    };
    // Lengths 0 to 3 cover every base64 padding case, and the last case carries a NUL and a 0xFF
    // byte to show that no form stops at a NUL or alters high bytes.
    const std::vector<Case> cases{
        {"", "", "[]"},
        {"a", "YQ==", "[97]"},
        {"ab", "YWI=", "[97,98]"},
        {"abc", "YWJj", "[97,98,99]"},
        {std::string("\x00\xff\x10", 3), "AP8Q", "[0,255,16]"},
    };
    // The same path is rewritten for each case, so each read sees only that case's content.
    for (const Case& c : cases) {
        write(dir.path() / "f", c.content);
        const nlohmann::json args{{"path", (dir.path() / "f").string()}};
        CapturedAnswer raw = invoke(app, "read_file_raw", args);
        EXPECT_EQ(raw.kind, CapturedAnswer::Kind::Binary);
        EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), c.content);
        EXPECT_EQ(invoke(app, "read_file_base64", args).json(), c.base64);
        EXPECT_EQ(invoke(app, "read_file_bytes", args).text, c.json_bytes);
    }
    // 60 bytes encode to exactly 60 / 3 * 4 = 80 characters with no padding; the length and the
    // absence of '\n' show the base64 answer is one unbroken line.
    write(dir.path() / "sixty", std::string(60, 'z'));
    auto text = invoke(app, "read_file_base64", {{"path", (dir.path() / "sixty").string()}}).json().get<std::string>();
    EXPECT_EQ(text.size(), 80u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ReadFile, LargeFileArrivesWhole) {
    TempDir dir;
    FakeApp app;
    // 3 MiB plus 7 bytes, so the file does not end on a round block boundary and its tail must be
    // handled too.
    std::string content(3 * 1024 * 1024 + 7, '\0');
    // The byte values shift with position (the i >> 9 term changes every 512 bytes), so a chunk
    // that was read twice, dropped or misplaced would not compare equal.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 9));
    write(dir.path() / "big", content);
    const nlohmann::json args{{"path", (dir.path() / "big").string()}};
    CapturedAnswer raw = invoke(app, "read_file_raw", args);
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing megabytes of content.
    EXPECT_TRUE(std::string(raw.bytes.begin(), raw.bytes.end()) == content);
    // The other forms hand over the whole file too.
    const std::vector<std::uint8_t> bytes = as_bytes(content);
    // The expected text comes from GLib's encoder over the same bytes; the returned string belongs
    // to the caller and is released with g_free.
    gchar* base64 = g_base64_encode(bytes.data(), bytes.size());
    EXPECT_TRUE(invoke(app, "read_file_base64", args).json() == base64);
    g_free(base64);
    EXPECT_TRUE(invoke(app, "read_file_bytes", args).json() == nlohmann::json(bytes));
}

TEST(ReadFile, TheWebProcessGetsTheFileItselfReadOnly) {
    TempDir dir;
    FakeApp app;
    write(dir.path() / "f", "abcd");
    struct stat file {};
    ASSERT_EQ(::stat((dir.path() / "f").c_str(), &file), 0);
    const nlohmann::json args{{"path", (dir.path() / "f").string()}};
    // Each read command must answer in its own wire form and hand over the file itself, opened
    // read-only: the device and inode of the answer's source are compared with stat of the path.
    for (auto [name, form] : {std::pair{"read_file_raw", shell::wire::BytesForm::Buffer},
                              std::pair{"read_file_bytes", shell::wire::BytesForm::NumberArray},
                              std::pair{"read_file_base64", shell::wire::BytesForm::Base64}}) {
        CapturedAnswer answer = invoke(app, name, args);
        EXPECT_EQ(answer.form, form) << name;
        EXPECT_EQ(answer.source.st_dev, file.st_dev) << name;
        EXPECT_EQ(answer.source.st_ino, file.st_ino) << name;
        EXPECT_EQ(answer.source_access, O_RDONLY) << name;
    }
}

TEST(ReadFile, FailuresCarryTheSystemText) {
    TempDir dir;
    FakeApp app;
    // A missing path gives the ENOENT text and a directory the EISDIR text, each with its errno
    // number.
    EXPECT_EQ(invoke(app, "read_file_raw", {{"path", (dir.path() / "missing").string()}}).message(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(invoke(app, "read_file_bytes", {{"path", dir.path().string()}}).message(), "Is a directory (os error 21)");
}

TEST(ReadFile, WhatIsNotARegularFileFailsAtOnce) {
    TempDir dir;
    FakeApp app;
    // A FIFO with no writer would block an ordinary open or read; the expected message shows it is
    // turned down before that.
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A link to the FIFO is followed and judged by what it points to.
    fs::create_symlink(fifo, dir.path() / "link-to-fifo");
    const fs::path socket_path = dir.path() / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf bounds the path to sun_path and always terminates it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Each kind of non-regular file gets a message naming its kind, while a directory keeps the
    // system's EISDIR text.
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, "not a regular file (a named pipe)"},
        {dir.path() / "link-to-fifo", "not a regular file (a named pipe)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {socket_path, "not a regular file (a socket)"},
        {dir.path(), "Is a directory (os error 21)"},
    };
    // Every path is tried with all three read commands; the streamed text names the command and
    // path when a check fails.
    for (const auto& [path, message] : cases)
        for (const char* command : {"read_file_raw", "read_file_bytes", "read_file_base64"})
            EXPECT_EQ(invoke(app, command, {{"path", path.string()}}).message(), message) << command << " " << path;
    ::close(listener);
}

// EXPECT_EXIT runs the body in a child process, so a read that takes its process down fails this
// test instead of ending the whole run. The inner block destroys the TempDir and FakeApp before
// std::exit, which runs no destructors of local objects. 40 rounds of 3 commands make 120 reads,
// and each must give exactly one answer.
TEST(ReadFile, AFileShrinkingAndGrowingDuringTheReadGivesWhatWasRead) {
    // Another program cuts the file to nothing and lets it grow again, over
    // and over, while it is read. Every read answers (the bytes it found or
    // an error text); none takes the process down.
    EXPECT_EXIT(
        {
            bool answered = true;
            {
                TempDir dir;
                FakeApp app;
                const fs::path file = dir.path() / "changing";
                const off_t size = 4 << 20;
                const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
                std::atomic<bool> done{false};
                std::thread changer([&] {
                    // The changer flips the file between 4 MiB and empty as fast as it can until
                    // the reads finish; (void)! discards ftruncate's result without an
                    // unused-result warning.
                    while (!done) {
                        (void)!::ftruncate(fd, size);
                        (void)!::ftruncate(fd, 0);
                    }
                });
                for (int round = 0; round < 40; ++round)
                    for (const char* command : {"read_file_raw", "read_file_bytes", "read_file_base64"})
                        answered &= invoke(app, command, {{"path", file.string()}}).answers == 1;
                done = true;
                changer.join();
                ::close(fd);
            }
            std::exit(answered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileCommands, APathHoldingANulNamesNoFile) {
    TempDir dir;
    FakeApp app;
    // The path up to the NUL names a real file, which must stay untouched.
    const fs::path kept = dir.path() / "a";
    write(kept, "kept");
    // std::string keeps the embedded NUL, so the path is ".../a", NUL, "b"; read as a C string it
    // would stop at ".../a" and name the kept file.
    const std::string with_nul = kept.string() + std::string("\0b", 2);
    for (const char* command : {"read_file_raw", "read_file_bytes", "read_file_base64"})
        EXPECT_EQ(invoke(app, command, {{"path", with_nul}}).message(), "Invalid argument (os error 22)") << command;
    // For save_file the NUL reaches the header as "%00" and must fail the same way, without
    // touching ".../a".
    EXPECT_EQ(invoke_binary(app, "save_file", as_bytes("new"), {{"x-lumenbrook-path", percent_encode(with_nul)}}).message(),
              "Invalid argument (os error 22)");
    EXPECT_EQ(slurp(kept), "kept");
    // Exactly one entry in the folder shows that no new or leftover file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Fixture for save_file tests: each test gets a fresh TempDir and FakeApp, destroyed with the
// fixture.
class SaveFile : public ::testing::Test {
protected:
    // Sends the bytes as a binary body, with the path percent-encoded into the x-lumenbrook-path
    // header.
    CapturedAnswer save(const fs::path& path, std::string_view bytes) {
        return invoke_binary(m_app, "save_file", as_bytes(bytes), {{"x-lumenbrook-path", percent_encode(path.string())}});
    }
    // Names in the folder, sorted so comparisons do not depend on directory order; a file left
    // behind by a save shows up here.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir m_dir;
    FakeApp m_app;
};

// Each call gets one more thing right than the one before, so the messages show the order of the
// checks: header present, header readable as text, escapes valid, body binary, then the path
// itself.
TEST_F(SaveFile, RequestChecksComeInOrder) {
    const fs::path target = m_dir.path() / "a.png";
    EXPECT_EQ(invoke(m_app, "save_file", nlohmann::json::object()).message(), "missing X-LumenBrook-Path header");
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x")).message(), "missing X-LumenBrook-Path header");
    // The header holds raw bytes above 0x7F, not percent-encoded, and fails before its escapes are
    // looked at.
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x"), {{"x-lumenbrook-path", "caf\xC3\xA9"}}).message(),
              "failed to convert header to a str");
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x"), {{"x-lumenbrook-path", "a%zz"}}).message(),
              "bad percent-escape %zz");
    // A JSON payload with a valid header fails for its body, which shows the header checks come
    // first.
    EXPECT_EQ(invoke(m_app, "save_file", {{"path", target.string()}}, {{"x-lumenbrook-path", target.string()}}).message(),
              "save_file expects a binary invoke body (Uint8Array), not a JSON payload");
    // An empty path fails as the system fails on an empty path.
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x"), {{"x-lumenbrook-path", ""}}).message(),
              "No such file or directory (os error 2)");
    // None of the failed requests created the target.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveFile, WritesNewAndExistingFiles) {
    const fs::path plus = m_dir.path() / "a+b.png";
    // This header is not percent-encoded: "+" passes through unchanged rather than being read as a
    // space, so the file is named "a+b.png".
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("one"), {{"x-lumenbrook-path", plus.string()}}).text, "null");
    EXPECT_EQ(slurp(plus), "one");

    // Backslashes and a colon are ordinary characters in a Linux file name, so this is one file
    // directly in the folder.
    const fs::path windows_name = m_dir.path() / "C:\\tmp\\a.png";
    EXPECT_EQ(save(windows_name, "two").kind, CapturedAnswer::Kind::Json);
    EXPECT_EQ(slurp(windows_name), "two");

    // A longer previous content and mode 0640: the save must leave only the new bytes and keep the
    // mode.
    write(m_dir.path() / "old", "a much longer previous content");
    fs::permissions(m_dir.path() / "old", fs::perms(0640));
    EXPECT_EQ(save(m_dir.path() / "old", "new").text, "null");
    EXPECT_EQ(slurp(m_dir.path() / "old"), "new");
    EXPECT_EQ(fs::status(m_dir.path() / "old").permissions(), fs::perms(0640));

    // An empty body truncates the file to zero bytes rather than being refused.
    EXPECT_EQ(save(m_dir.path() / "old", "").text, "null");
    EXPECT_EQ(fs::file_size(m_dir.path() / "old"), 0u);
    // Sorted in byte order, so the upper-case "C" comes first; no save left any other file.
    EXPECT_EQ(listing(), (std::vector<std::string>{"C:\\tmp\\a.png", "a+b.png", "old"}));
}

TEST_F(SaveFile, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
    fs::create_directory(m_dir.path() / "real");
    write(m_dir.path() / "real" / "doc.psd", "old");
    // The link's target is relative to its folder; the save changes real/doc.psd's content and
    // link.psd stays a symlink.
    fs::create_symlink("real/doc.psd", m_dir.path() / "link.psd");
    EXPECT_EQ(save(m_dir.path() / "link.psd", "new").text, "null");
    EXPECT_TRUE(fs::is_symlink(m_dir.path() / "link.psd"));
    EXPECT_EQ(slurp(m_dir.path() / "real" / "doc.psd"), "new");
}

TEST_F(SaveFile, InAMissingFolderCreatesNothing) {
    EXPECT_EQ(save(m_dir.path() / "nope" / "a.png", "x").message(), "No such file or directory (os error 2)");
    // The missing folder was not created, and nothing else was either.
    EXPECT_TRUE(listing().empty());
}

TEST_F(SaveFile, ANamedPipeThatNobodyReadsFailsAtOnce) {
    const fs::path fifo = m_dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // ENXIO is what a non-blocking open for writing gives on a FIFO that nobody has open for
    // reading, so the save does not wait for a reader; the FIFO stays the only entry.
    EXPECT_EQ(save(fifo, "x").message(), "No such device or address (os error 6)");
    EXPECT_EQ(listing(), std::vector<std::string>{"fifo"});
}

TEST_F(SaveFile, WritesInPlaceWhereANewFileWouldNotBeTheSame) {
    const fs::path target = m_dir.path() / "doc.psd";
    struct Case {
        std::string what;
        std::function<void()> setup;
        std::function<void()> check;
    };
    // Each case gives the destination something a replacing new file would lose: another name for
    // the same inode, or an extended attribute. The save must then keep the inode.
    const Case cases[] = {
        {"a second hard link sees the new bytes",
         [&] { fs::create_hard_link(target, m_dir.path() / "other-name"); },
         [&] { EXPECT_EQ(slurp(m_dir.path() / "other-name"), "new"); }},
        {"an extended attribute stays",
         [&] { ASSERT_EQ(::setxattr(target.c_str(), "user.origin", "scan", 4, 0), 0) << std::strerror(errno); },
         [&] {
             // Zero-filled, so the 4 bytes read back form a terminated string for EXPECT_STREQ.
             char value[8] = {};
             EXPECT_EQ(::getxattr(target.c_str(), "user.origin", value, sizeof value), 4);
             EXPECT_STREQ(value, "scan");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied and remade, so the second case does not see the first one's hard
        // link.
        fs::remove_all(m_dir.path());
        fs::create_directory(m_dir.path());
        write(target, "an older and longer document");
        c.setup();
        struct stat before {};
        ::stat(target.c_str(), &before);
        EXPECT_EQ(save(target, "new").text, "null");
        struct stat after {};
        ::stat(target.c_str(), &after);
        // The same inode before and after shows that the file was written in place.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(slurp(target), "new");
        c.check();
    }
}

// A file system mounted for one test (root only), unmounted with the owner.
struct Mount {
    // mounted is true only when mount exits with status 0; callers assert on it before relying on
    // the mount.
    Mount(const std::string& what, const fs::path& at)
        : at(at), mounted(::system(("mount " + what + " " + at.string()).c_str()) == 0) {}
    // Unmounts only what was mounted; where Mount is declared after the TempDir, it is destroyed
    // first, so the folder is unmounted before it is removed.
    ~Mount() {
        if (mounted) (void)!::system(("umount " + at.string()).c_str());
    }
    fs::path at;
    bool mounted;
};

// Runs the call under a file-size limit of `bytes`, as a full disk would stop it.
void dispatch_with_size_limit(lumenbrook::shell::HostCommandCall call, rlim_t bytes) {
    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // SIGXFSZ is ignored while the limit holds, so a write past the limit fails with EFBIG ("File
    // too large") instead of the signal ending the process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Only the soft limit changes and the hard limit stays, so the old soft limit can be set back
    // afterwards.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    host::dispatch_command(std::move(call));
    // The limit and the handler are put back, so later tests are not held to the lowered size.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
}

TEST_F(SaveFile, AFailedWriteLeavesThePreviousFileWhole) {
    struct Case {
        std::string fault;
        bool full_disk;  // a 64 KiB file system (root only), else a file-size limit
        bool linked;     // a second link: written in place, else through a new file
        std::string message;
    };
    // The four cases cross the fault (a 4096-byte size limit or a 64 KiB tmpfs) with the way of
    // writing (through a new file, or in place because a hard link exists).
    const Case cases[] = {
        {"size limit, new file", false, false, "File too large (os error 27)"},
        {"size limit, in place", false, true, "File too large (os error 27)"},
        {"full disk, new file", true, false, "No space left on device (os error 28)"},
        {"full disk, in place", true, true, "No space left on device (os error 28)"},
    };
    FakeApp app;
    // 8192 bytes of previous content against a 100000-byte body, which is larger than both the
    // 4096-byte limit and the 64 KiB disk.
    const std::string previous(8192, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Without root the full-disk cases are passed over, and only the size-limit cases run.
        if (c.full_disk && ::geteuid() != 0) continue;  // mounting needs root
        TempDir dir;
        const fs::path folder = c.full_disk ? dir.path() / "disk" : dir.path();
        std::optional<Mount> mount;
        if (c.full_disk) {
            fs::create_directory(folder);
            // This runs "mount -t tmpfs -o size=64k tmpfs <folder>".
            mount.emplace("-t tmpfs -o size=64k tmpfs", folder);
            ASSERT_TRUE(mount->mounted);
        }
        const fs::path target = folder / "doc.psd";
        write(target, previous);
        if (c.linked) fs::create_hard_link(target, folder / "link");
        // answer is filled through the call that make_binary_call builds and is read right after
        // dispatch returns.
        std::shared_ptr<CapturedAnswer> answer;
        auto call = lumenbrook::testing::make_binary_call(app, "save_file", as_bytes(std::string(100000, 'n')), answer,
                                                          {{"x-lumenbrook-path", percent_encode(target.string())}});
        if (c.full_disk) host::dispatch_command(std::move(call));
        else dispatch_with_size_limit(std::move(call), 4096);

        EXPECT_EQ(answer->message(), c.message);
        // The previous bytes are whole, and the entry count shows no new file beside the target
        // and its link.
        EXPECT_TRUE(slurp(target) == previous);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.linked ? 2 : 1);
    }
}

// ext2 can reserve no room ahead (fallocate: "Operation not supported"), so
// an in-place save there checks the free room before it writes a byte: one
// that cannot fit fails with the old bytes whole, and the largest one that
// fits is written whole.
TEST_F(SaveFile, InPlaceWhereNoRoomCanBeReservedTheFreeRoomIsCheckedFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    if (::system("command -v mkfs.ext2 >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.ext2 (e2fsprogs) is not installed";
    TempDir dir;
    const fs::path image = dir.path() / "disk.img";
    const fs::path folder = dir.path() / "disk";
    std::ofstream(image).close();
    // A 48 MiB image: room for the 8 MiB document, too little for the 64 MiB body.
    fs::resize_file(image, 48 << 20);
    ASSERT_EQ(::system(("mkfs.ext2 -q -F " + image.string() + " >/dev/null 2>&1").c_str()), 0);
    fs::create_directory(folder);
    Mount mount("-o loop " + image.string(), folder);
    ASSERT_TRUE(mount.mounted);
    {
        // The probe confirms that this file system refuses fallocate with EOPNOTSUPP, so the test
        // runs the case it names; the probe is removed before the saves so it takes no room.
        const int probe = ::open((folder / "probe").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_NE(::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
        ASSERT_EQ(errno, EOPNOTSUPP);
        ::close(probe);
        fs::remove(folder / "probe");
    }
    const fs::path target = folder / "doc.psd";
    const std::string previous(8 << 20, 'p');
    write(target, previous);
    // The second link makes every save here go in place.
    fs::create_hard_link(target, folder / "link");
    const shell::Headers header{{"x-lumenbrook-path", percent_encode(target.string())}};

    // 64 MiB cannot fit on a 48 MiB file system, so the save must fail before the old bytes are
    // touched.
    EXPECT_EQ(invoke_binary(m_app, "save_file", std::vector<std::uint8_t>(64 << 20, 'n'), header).message(),
              "No space left on device (os error 28)");
    EXPECT_TRUE(slurp(target) == previous);

    struct statvfs disk {};
    struct stat file {};
    ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0);
    ASSERT_EQ(::stat(target.c_str(), &file), 0);
    // The room an in-place save may use: the free blocks plus the blocks the target already holds,
    // since those are overwritten; st_blocks counts 512-byte units.
    const std::uint64_t room = disk.f_bfree * disk.f_frsize + static_cast<std::uint64_t>(file.st_blocks) * 512;
    // 2 MiB below that room leaves a margin for the blocks the file system needs beyond the data,
    // so this body must fit.
    const std::string fits(room - (2 << 20), 'f');
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes(fits), header).text, "null");
    // Read through the other link, to show that the same inode now holds every byte.
    EXPECT_EQ(fs::file_size(folder / "link"), fits.size());
    EXPECT_TRUE(slurp(folder / "link") == fits);
}

// A body that the page's side holds: it writes its bytes into the file that
// it is given, or fails as the page's side does, and notes what it got.
class PageHeldBody : public shell::HeldBody {
public:
    // What the body saw, kept in the fixture so tests can look after the save: how often
    // write_into ran, stat of the descriptor, and its access mode.
    struct Given {
        int calls = 0;
        struct stat file {};
        // Stays -1 until write_into runs.
        int access = -1;
        // Lets a test look at the folder while the page's side is midway through writing.
        std::function<void()> while_writing;  // runs between the two writes
    };
    PageHeldBody(std::string bytes, std::optional<std::string> failure, Given& given)
        : m_bytes(std::move(bytes)), m_failure(std::move(failure)), m_given(given) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    // Records the descriptor it was given, then either fails with the set text or writes its bytes
    // in two pwrite calls at explicit offsets; done carries success or the error text.
    void write_into(UniqueFd file, Done done) override {
        ++m_given.calls;
        ::fstat(file.get(), &m_given.file);
        m_given.access = ::fcntl(file.get(), F_GETFL) & O_ACCMODE;
        // A set failure answers through done before any byte is written.
        if (m_failure) return done(std::unexpected(*m_failure));
        // Half now, half in a second write, as the page's side writes in pieces.
        const std::size_t half = m_bytes.size() / 2;
        // A short or failed write answers with the system's text for errno.
        if (::pwrite(file.get(), m_bytes.data(), half, 0) != static_cast<ssize_t>(half))
            return done(std::unexpected(os_error_text(errno)));
        if (m_given.while_writing) m_given.while_writing();
        if (::pwrite(file.get(), m_bytes.data() + half, m_bytes.size() - half, static_cast<off_t>(half)) !=
                static_cast<ssize_t>(m_bytes.size() - half))
            return done(std::unexpected(os_error_text(errno)));
        done({});
    }

private:
    std::string m_bytes;
    std::optional<std::string> m_failure;
    // A reference: the Given belongs to the test fixture and must outlive the body.
    Given& m_given;
};

// Fixture whose saves send save_file with an empty JSON object and a PageHeldBody as the body, so
// the page's side writes the bytes into the descriptor it is handed.
class SaveFileOfAHeldBody : public SaveFile {
protected:
    CapturedAnswer save_held(const std::string& header, std::string bytes, std::optional<std::string> failure = {}) {
        std::shared_ptr<CapturedAnswer> answer;
        auto call = lumenbrook::testing::make_call(m_app, "save_file", nlohmann::json::object(), answer,
                                                   {{"x-lumenbrook-path", header}});
        // Every body in a test shares m_given, so calls counts across all saves in that test.
        call.body = std::make_unique<PageHeldBody>(std::move(bytes), std::move(failure), m_given);
        host::dispatch_command(std::move(call));
        // Returns a copy, read after dispatch has answered.
        return *answer;
    }
    PageHeldBody::Given m_given;
};

TEST_F(SaveFileOfAHeldBody, ThePageWritesIntoTheNewFileThatBecomesTheDestination) {
    const fs::path target = m_dir.path() / "doc.psd";
    write(target, "a much longer previous document");
    struct stat previous {};
    ::stat(target.c_str(), &previous);
    EXPECT_EQ(save_held(percent_encode(target.string()), "new document").text, "null");
    EXPECT_EQ(slurp(target), "new document");
    // The one descriptor handed over is the new file beside the destination,
    // not the destination itself.
    struct stat now {};
    ::stat(target.c_str(), &now);
    // Exactly one call to write_into, on a descriptor whose device and inode the destination now
    // has.
    EXPECT_EQ(m_given.calls, 1);
    EXPECT_EQ(m_given.file.st_dev, now.st_dev);
    EXPECT_EQ(m_given.file.st_ino, now.st_ino);
    // A different inode from the previous file: the new file replaced the destination rather than
    // being written over it.
    EXPECT_NE(m_given.file.st_ino, previous.st_ino);
    // The handed-over descriptor was open for writing.
    EXPECT_NE(m_given.access, O_RDONLY);
    // No other name is left beside the destination.
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.psd"});
}

TEST_F(SaveFileOfAHeldBody, AFailedWriteOrRequestLeavesTheDestinationAsItWas) {
    const fs::path target = m_dir.path() / "doc.psd";
    write(target, "previous document");
    // The body fails with the disk-full text, and the same text comes back as the answer.
    EXPECT_EQ(save_held(percent_encode(target.string()), std::string(5000, 'x'), "No space left on device (os error 28)")
                  .message(),
              "No space left on device (os error 28)");
    EXPECT_EQ(m_given.calls, 1);
    // Requests that fail their checks never ask the page for its bytes.
    EXPECT_EQ(save_held("a%zz", "x").message(), "bad percent-escape %zz");
    EXPECT_EQ(save_held(percent_encode((m_dir.path() / "nope" / "a").string()), "x").message(),
              "No such file or directory (os error 2)");
    // Still one call: neither failed request asked the page for bytes.
    EXPECT_EQ(m_given.calls, 1);
    EXPECT_EQ(slurp(target), "previous document");
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.psd"});
}

TEST_F(SaveFileOfAHeldBody, WhileThePageWritesTheNewFileHasNoNameInTheFolder) {
    // So a program killed before its commit leaves no file behind.
    const fs::path target = m_dir.path() / "doc.psd";
    // With a previous file and without one, the folder is looked at between the page's two writes.
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over a file" : "a new file");
        // fs::remove of a missing file just returns false, so each pass starts from a known state.
        fs::remove(target);
        if (existing) write(target, "previous document");
        std::optional<std::vector<std::string>> seen;
        m_given.while_writing = [&] { seen = listing(); };
        EXPECT_EQ(save_held(percent_encode(target.string()), "new document").text, "null");
        ASSERT_TRUE(seen);
        // While writing, only the old name is there, or nothing, so the new file is not yet linked
        // into the folder.
        EXPECT_EQ(*seen, existing ? std::vector<std::string>{"doc.psd"} : std::vector<std::string>{});
        EXPECT_EQ(slurp(target), "new document");
        EXPECT_EQ(listing(), std::vector<std::string>{"doc.psd"});
    }
}

TEST_F(SaveFileOfAHeldBody, APageThatStopsWritingInPlaceLeavesOneLineNamingTheFile) {
    const fs::path target = m_dir.path() / "doc.psd";
    const std::string gone = "the page went away before its bytes were written";
    write(target, "previous document");
    // The second link makes the save go in place, where a failing page may leave the destination
    // partly written.
    fs::create_hard_link(target, m_dir.path() / "other-name");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save_held(percent_encode(target.string()), std::string(5000, 'x'), gone).message(), gone);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Exactly one line, naming the file, saying it may be incomplete and quoting the page's error.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(target.string()), std::string::npos) << said;
    EXPECT_NE(said.find("may be incomplete"), std::string::npos) << said;
    EXPECT_NE(said.find(gone), std::string::npos) << said;

    // Through a new file the destination stays whole: nothing to say.
    fs::remove(m_dir.path() / "other-name");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save_held(percent_encode(target.string()), std::string(5000, 'x'), gone).message(), gone);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slurp(target), "previous document");
}

// Where the file system makes no unnamed file (O_TMPFILE is refused here by a
// system-call filter, in a process of its own, as a file system without it
// refuses it), the new file has a hidden name with this process's id while
// the page writes, and it becomes the destination as before.
TEST_F(SaveFileOfAHeldBody, WhereNoUnnamedFileCanBeMadeTheNewFileHasAHiddenNameUntilItsRename) {
#if defined(__x86_64__)
    const fs::path target = m_dir.path() / "doc.psd";
    write(target, "previous document");
    // Answers the exit status of the process that saves under the filter.
    auto save_under_filter = [&]() -> int {
        // O_TMPFILE includes the O_DIRECTORY bit, so that bit is masked off; without the mask,
        // every O_DIRECTORY open would match and fail.
        constexpr std::uint32_t TMPFILE_BIT = O_TMPFILE & ~O_DIRECTORY;
        // The filter allows every call on an architecture other than x86-64; openat2 fails with
        // ENOSYS; openat whose flags carry the O_TMPFILE bit fails with EOPNOTSUPP; everything
        // else is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, TMPFILE_BIT, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // Jump offsets count instructions skipped: a failed openat2 match skips its ENOSYS return
        // to reach the openat test, and a failed openat match skips three to the final allow.
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // PR_SET_NO_NEW_PRIVS lets an unprivileged process install the filter; exit code 2 means
        // it could not be installed, kept apart from 1, a failed check.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 2;
        std::vector<std::string> seen;
        m_given.while_writing = [&] { seen = listing(); };
        const bool saved = save_held(percent_encode(target.string()), "new document").text == "null";
        // The expected hidden name: a dot, the destination's name, ".lumenbrook-save-", this
        // process's id, a dash, then 12 more characters.
        const std::string hidden = ".doc.psd.lumenbrook-save-" + std::to_string(::getpid()) + "-";
        // seen is sorted and "." sorts before "d", so the hidden file comes first and doc.psd
        // second.
        const bool named = seen.size() == 2 && seen[0].starts_with(hidden) && seen[0].size() == hidden.size() + 12;
        return saved && named && slurp(target) == "new document" && listing() == std::vector<std::string>{"doc.psd"} ? 0 : 1;
    };
    // EXPECT_EXIT runs this in a child, so the filter never reaches the rest of the test run.
    EXPECT_EXIT(std::exit(save_under_filter()), ::testing::ExitedWithCode(0), "");
#else
    GTEST_SKIP() << "the system-call filter is written for x86-64";
#endif
}

// A destination that cannot seek takes plain writes in order, whether the
// page's side holds the body or sent it with the call.
TEST_F(SaveFileOfAHeldBody, ANamedPipeWithAReaderGetsTheBytesInOrder) {
    const fs::path fifo = m_dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 3 MiB, many times a pipe's buffer, so the save's writes must wait for the reader and keep
    // their order; the position-dependent pattern makes reordered pieces fail the comparison.
    std::string bytes(3 << 20, '\0');  // many times what a pipe holds
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by the page's side" : "sent with the call");
        // Opening for reading with O_NONBLOCK returns without waiting for a writer; clearing the
        // flags afterwards makes the reads block.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
        // A writer of the test's own keeps the pipe from ending before the
        // save opens it.
        const int keeper = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(keeper, 0);
        std::string got;
        // Reads until end of file, which comes only once keeper and the save's descriptor are both
        // closed.
        std::thread reading([&] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
        });
        // The first pass has the page's side write into the pipe, and the second sends the bytes
        // with the call.
        const CapturedAnswer answer = held ? save_held(percent_encode(fifo.string()), bytes) : save(fifo, bytes);
        ::close(keeper);
        reading.join();
        ::close(reader);
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(got.size(), bytes.size());
        EXPECT_TRUE(got == bytes);
    }
    // No new file was made beside the FIFO.
    EXPECT_EQ(listing(), std::vector<std::string>{"fifo"});
}

// The host's own descriptors (a memory file here, as WebKit's shared memory
// is one) and its memory, as /proc shows them to the host itself: no file
// command reads or writes them, by any of the names that lead there.
TEST_F(SaveFileOfAHeldBody, NoPathReachesTheHostsOwnDescriptorsOrMemoryThroughProc) {
    const std::string kept = "host memory file";
    // memfd_create makes a file the process holds only by descriptor; its content and offset are
    // checked at the end.
    const int memory = ::memfd_create("host-memory", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(::write(memory, kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
    const std::string fd = std::to_string(memory);
    // A link in the test folder to the descriptor's entry, reached again further down through
    // /proc/self/root.
    fs::create_symlink("/proc/self/fd/" + fd, m_dir.path() / "link");
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    const std::string denied = "Permission denied (os error 13)";
    // Every name leading to the descriptor must fail with the ELOOP text, and the process's mem
    // and environ with EACCES, for each read command and for both kinds of save.
    const std::pair<std::string, std::string> cases[] = {
        {"/proc/self/fd/" + fd, loop},
        {"/proc/" + std::to_string(::getpid()) + "/fd/" + fd, loop},
        {"/proc/thread-self/fd/" + fd, loop},
        {"/dev/fd/" + fd, loop},
        {(m_dir.path() / "link").string(), loop},
        {"/proc/self/root" + (m_dir.path() / "link").string(), loop},
        {"/proc/self/mem", denied},
        {"/proc/thread-self/mem", denied},
        {"/proc/self/environ", denied},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        for (const char* command : {"read_file_raw", "read_file_bytes", "read_file_base64"}) {
            const CapturedAnswer answer = invoke(m_app, command, {{"path", path}});
            ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Failure) << command;
            EXPECT_EQ(answer.message(), message) << command;
        }
        EXPECT_EQ(save(path, "written").message(), message);
        EXPECT_EQ(save_held(percent_encode(path), "written").message(), message);
    }
    // No held body was ever asked to write.
    EXPECT_EQ(m_given.calls, 0);
    char now[64] = {};
    // pread leaves the offset alone; unchanged content and an offset still at the end of what
    // write put there show nothing read or wrote through the descriptor.
    EXPECT_EQ(::pread(memory, now, sizeof now, 0), static_cast<ssize_t>(kept.size()));
    EXPECT_EQ(std::string(now), kept);
    EXPECT_EQ(::lseek(memory, 0, SEEK_CUR), static_cast<off_t>(kept.size()));
    ::close(memory);
    // A plain link is still followed.
    write(m_dir.path() / "real", "real");
    // A relative link to an ordinary file still reads; the array is the four bytes of "real".
    fs::create_symlink("real", m_dir.path() / "plain");
    EXPECT_EQ(invoke(m_app, "read_file_bytes", {{"path", (m_dir.path() / "plain").string()}}).text, "[114,101,97,108]");
}

// Saves killed before their commit left named new files (where the file
// system makes no unnamed ones, or in the moment between naming one and its
// rename). The next save into the folder removes those whose process is gone
// and nobody holds, and no other file.
TEST_F(SaveFile, RemovesTheNewFilesThatKilledSavesLeftAndNoOtherFile) {
    // The child exits at once and is reaped, so its pid names a process that is gone.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    // The parent of the test process is running, so its pid is a live one.
    const std::string running = std::to_string(::getppid());
    // Both leftover forms carry the gone pid and must be removed: the per-destination
    // ".<name>.lumenbrook-save-<pid>-<12 chars>" and ".lumenbrook-save-<pid>-<12 chars>".
    const std::vector<std::string> removed{".doc.psd.lumenbrook-save-" + gone + "-0123456789ab",
                                           ".lumenbrook-save-" + gone + "-abcdef012345"};
    // The last two names differ from a removed one only by a 13-character end and a non-digit
    // after the pid.
    std::vector<std::string> kept{
        "doc.psd",
        ".doc.psd.lumenbrook-save-" + running + "-0123456789ab",
        ".doc.psd.lumenbrook-save-" + gone + "-fedcba987654",  // locked: a saver in a process this one cannot see
        ".doc.psd.lumenbrook-save-0123456789ab",               // no process named
        "doc.psd.lumenbrook-save-" + gone + "-0123456789ab",   // not hidden
        ".doc.psd.lumenbrook-save-" + gone + "-0123456789abc",
        ".doc.psd.lumenbrook-save-" + gone + "x-0123456789ab",
    };
    for (const auto& name : removed) write(m_dir.path() / name, "abandoned");
    for (const auto& name : kept) write(m_dir.path() / name, "kept");
    // flock on kept[2] makes it held: its pid looks gone, yet the lock shows the file is in use,
    // so it must stay.
    const int holder = ::open((m_dir.path() / kept[2]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // A save of another file in the same folder triggers the removal.
    EXPECT_EQ(save(m_dir.path() / "other.psd", "new").text, "null");
    ::close(holder);
    kept.push_back("other.psd");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(listing(), kept);
}

TEST_F(SaveFile, OverAMountPointWritesTheMountedFileWhenTheRenameIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    FakeApp app;
    const fs::path mounted = dir.path() / "mounted.psd";
    const fs::path source = dir.path() / "elsewhere.psd";
    write(mounted, "hidden");
    write(source, "the document");
    // A bind mount puts elsewhere.psd over mounted.psd; renaming a file onto a mount point fails
    // with EBUSY, so the save must write the mounted file instead.
    Mount mount("--bind " + source.string(), mounted);
    ASSERT_TRUE(mount.mounted);
    EXPECT_EQ(invoke_binary(app, "save_file", as_bytes("saved"), {{"x-lumenbrook-path", percent_encode(mounted.string())}}).text,
              "null");
    EXPECT_EQ(slurp(mounted), "saved");
    // The bytes land in the bind source, the file actually mounted there.
    EXPECT_EQ(slurp(source), "saved");
    // Only the two names, with no new file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Runs a command line and answers what it printed.
std::string run(const std::string& command) {
    std::string out;
    // If popen fails, the answer is empty.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        // fread returns 0 at the end of the output or on error, which ends the loop.
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

// String-literal concatenation joins the build's binary directory with the program's name; the
// tests pipe the body to it on stdin, pass the encoded path as its argument and compare what it
// prints with the answer text.
const std::string SAVE_PROGRAM = LUMENBROOK_TEST_BINARY_DIR "/lumenbrook_test_save_file";

TEST_F(SaveFile, TheFolderIsFlushedAfterTheRename) {
    if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    const fs::path target = m_dir.path() / "doc.psd";
    write(target, "old");
    const fs::path trace = m_dir.path() / "trace";
    // strace -f follows child processes, -qq drops its own notices, and only opens, renames and
    // fsyncs go to the trace file.
    run("echo -n new | strace -f -qq -e trace=openat,rename,renameat,renameat2,fsync -o " + trace.string() + " " +
        SAVE_PROGRAM + " " + percent_encode(target.string()));
    EXPECT_EQ(slurp(target), "new");
    // The folder opened for reading after the rename, by its path or through
    // the descriptor that the save holds of it ("."), then fsync of it.
    const std::string calls = slurp(trace);
    // Only the calls after the first rename count.
    const auto renamed = calls.find("rename");
    ASSERT_NE(renamed, std::string::npos) << calls;
    std::smatch folder_open;
    const std::string after = calls.substr(renamed);
    // Group 1 matches the folder either by path from AT_FDCWD or as "." relative to a descriptor;
    // group 2 captures the descriptor number the open returns.
    ASSERT_TRUE(std::regex_search(after, folder_open,
                                  std::regex("openat\\((AT_FDCWD, \"" + m_dir.path().string() +
                                             "\"|\\d+, \"\\.\"), [^)]*O_DIRECTORY[^)]*\\) = (\\d+)")))
        << calls;
    // " +=" allows any spaces before "="; the fsync must be of that descriptor and succeed.
    EXPECT_TRUE(std::regex_search(after, std::regex("fsync\\(" + folder_open[2].str() + "\\) += 0"))) << calls;
}

// What another user's save does, as a table: the folder and the file as
// root sets them up, the saver "nobody" (65534) with the shared group 4242,
// and what is on disk afterwards.
TEST_F(SaveFile, KeepsTheOwnerAndModeOfTheFileItReplacesAndRefusesWhatTheSaverMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up other users' files";
    constexpr uid_t SAVER = 65534;
    constexpr gid_t SHARED = 4242;
    struct Case {
        std::string what;
        uid_t folder_owner;
        gid_t folder_group;
        mode_t folder_mode;
        uid_t file_owner;
        gid_t file_group;
        mode_t file_mode;
        std::string answer;
        bool replaced;  // the new bytes are there
        bool same_file; // the same inode: written in place (or untouched)
    };
    // The saver's own writable file in its own folder is replaced through a new file (a new inode)
    // that keeps owner and mode. Read-only files are refused and untouched. Where a new file could
    // not be made in the folder or could not carry root's ownership, the file is written in place.
    const Case cases[] = {
        {"own file in own folder", SAVER, SAVER, 0755, SAVER, SAVER, 0640, "null", true, false},
        {"own read-only file", SAVER, SAVER, 0755, SAVER, SAVER, 0444, "Permission denied (os error 13)", false, true},
        {"another user's read-only file in own folder", SAVER, SAVER, 0755, 0, 0, 0644,
         "Permission denied (os error 13)", false, true},
        {"another user's file, writable by the shared group", 0, SHARED, 02775, 0, SHARED, 0664, "null", true, true},
        {"another user's writable file in a sticky folder", 0, 0, 01777, 0, 0, 0666, "null", true, true},
        {"own file in a folder that takes no new files", 0, 0, 0755, SAVER, SAVER, 0644, "null", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        // The top folder is opened to 0755 so the saver can reach the folder inside it.
        fs::permissions(top.path(), fs::perms(0755));
        const fs::path folder = top.path() / "folder";
        const fs::path file = folder / "doc.psd";
        fs::create_directory(folder);
        write(file, "the owner's document");
        ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        struct stat before {};
        ::stat(file.c_str(), &before);

        // setpriv runs the program as uid and gid 65534 with 4242 as its only supplementary group.
        const std::string answer = run("echo -n saved | setpriv --reuid=65534 --regid=65534 --groups=4242 -- " +
                                       SAVE_PROGRAM + " " + percent_encode(file.string()));
        EXPECT_EQ(answer, c.answer);
        struct stat after {};
        ::stat(file.c_str(), &after);
        EXPECT_EQ(slurp(file), c.replaced ? "saved" : "the owner's document");
        // The inode stays the same exactly where the table expects an in-place write or no change.
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
        EXPECT_EQ(after.st_uid, c.file_owner);
        EXPECT_EQ(after.st_gid, c.file_group);
        EXPECT_EQ(after.st_mode & 07777, c.file_mode);
        // One entry: no save left a file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

TEST(AppCommands, AnswerTheVersionAndExitWithCodeZero) {
    FakeApp app;
    // Arguments the command does not use are ignored.
    EXPECT_EQ(invoke(app, "get_app_version", {{"ignored", 1}}).json(), "0.9.7");
    // The exit command answers null and records exit code 0 on the fake app.
    EXPECT_EQ(invoke(app, "lumenbrook_exit_app").text, "null");
    EXPECT_EQ(app.exit_code, 0);
}

}  // namespace
