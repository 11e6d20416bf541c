#include "command_table.hpp"
#include "file_io.hpp"
#include "path_header.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace lumenbrook;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeApp;
using lumenbrook::testing::invoke;
using lumenbrook::testing::invoke_binary;
using lumenbrook::testing::TempDir;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

TEST(CommandTable, NamesMatchWholeAndCaseSensitively) {
    FakeApp app;
    for (std::string name : {"Read_file_raw", "read_file_raw ", "plugin:store|get", "", "read_file"})
        EXPECT_EQ(invoke(app, name).message(), "Command " + name + " not found") << name;
}

TEST(CommandArguments, MissingWrongTypeAndBytesPayload) {
    FakeApp app;
    EXPECT_EQ(invoke(app, "read_file_raw").message(),
              "invalid args `path` for command `read_file_raw`: command read_file_raw missing required key path");
    EXPECT_EQ(invoke_binary(app, "read_file_bytes", as_bytes("x")).message(),
              "invalid args `path` for command `read_file_bytes`: command read_file_bytes expected a value for key "
              "path but the IPC call used a bytes payload");
    EXPECT_EQ(invoke(app, "read_file_base64", {{"path", 5}}).message(),
              "invalid args `path` for command `read_file_base64`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(invoke(app, "read_file_raw", {{"path", nullptr}}).message(),
              "invalid args `path` for command `read_file_raw`: invalid type: null, expected a string");
}

TEST(ReadFile, AnswersTheBytesInEachForm) {
    TempDir dir;
    FakeApp app;
    struct Case {
        std::string content;
        std::string base64;
        std::string json_bytes;
    };
    const std::vector<Case> cases{
        {"", "", "[]"},
        {"a", "YQ==", "[97]"},
        {"ab", "YWI=", "[97,98]"},
        {"abc", "YWJj", "[97,98,99]"},
        {std::string("\x00\xff\x10", 3), "AP8Q", "[0,255,16]"},
    };
    for (const Case& c : cases) {
        write(dir.path() / "f", c.content);
        const nlohmann::json args{{"path", (dir.path() / "f").string()}};
        CapturedAnswer raw = invoke(app, "read_file_raw", args);
        EXPECT_EQ(raw.kind, CapturedAnswer::Kind::Binary);
        EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), c.content);
        EXPECT_EQ(invoke(app, "read_file_base64", args).json(), c.base64);
        EXPECT_EQ(invoke(app, "read_file_bytes", args).text, c.json_bytes);
    }
    write(dir.path() / "sixty", std::string(60, 'z'));
    auto text = invoke(app, "read_file_base64", {{"path", (dir.path() / "sixty").string()}}).json().get<std::string>();
    EXPECT_EQ(text.size(), 80u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ReadFile, LargeFileArrivesWhole) {
    TempDir dir;
    FakeApp app;
    std::string content(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 9));
    write(dir.path() / "big", content);
    CapturedAnswer raw = invoke(app, "read_file_raw", {{"path", (dir.path() / "big").string()}});
    EXPECT_TRUE(std::string(raw.bytes.begin(), raw.bytes.end()) == content);
}

TEST(ReadFile, TheWebProcessGetsTheFileItselfReadOnly) {
    TempDir dir;
    FakeApp app;
    write(dir.path() / "f", "abcd");
    struct stat file {};
    ASSERT_EQ(::stat((dir.path() / "f").c_str(), &file), 0);
    const nlohmann::json args{{"path", (dir.path() / "f").string()}};
    for (auto [name, form] : {std::pair{"read_file_raw", shell::BytesForm::Buffer},
                              std::pair{"read_file_bytes", shell::BytesForm::NumberArray},
                              std::pair{"read_file_base64", shell::BytesForm::Base64}}) {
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
    EXPECT_EQ(invoke(app, "read_file_raw", {{"path", (dir.path() / "missing").string()}}).message(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(invoke(app, "read_file_bytes", {{"path", dir.path().string()}}).message(), "Is a directory (os error 21)");
}

TEST(DecodePathHeader, Cases) {
    struct Case {
        std::string input;
        std::string decoded_or_error;
        bool ok;
    };
    const std::vector<Case> cases{
        {"C%3A%5Ctmp%5Ca.png", "C:\\tmp\\a.png", true},
        {"a+b.png", "a+b.png", true},
        {"%25", "%", true},
        {"%C3%A9", "\xC3\xA9", true},
        {"%c3%A9", "\xC3\xA9", true},
        {"a\tb", "a\tb", true},
        {"", "", true},
        {"abc%", "truncated percent-escape in path", false},
        {"abc%4", "truncated percent-escape in path", false},
        {"%zz", "bad percent-escape %zz", false},
        {"%-1", "bad percent-escape %-1", false},
        {"%+A", "bad percent-escape %+A", false},
        {"%C3", "path is not valid UTF-8", false},
    };
    for (const Case& c : cases) {
        auto result = decode_path_header(c.input);
        ASSERT_EQ(result.has_value(), c.ok) << c.input;
        EXPECT_EQ(c.ok ? *result : result.error(), c.decoded_or_error) << c.input;
    }
    EXPECT_TRUE(is_header_text("a\tb ~"));
    EXPECT_FALSE(is_header_text("caf\xC3\xA9"));
    EXPECT_FALSE(is_header_text("a\nb"));
}

class SaveFileTest : public ::testing::Test {
protected:
    CapturedAnswer save(const fs::path& path, std::string_view bytes) {
        return invoke_binary(m_app, "save_file", as_bytes(bytes), {{"x-lumenbrook-path", percent_encode(path.string())}});
    }
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir m_dir;
    FakeApp m_app;
};

TEST_F(SaveFileTest, RequestChecksComeInOrder) {
    const fs::path target = m_dir.path() / "a.png";
    EXPECT_EQ(invoke(m_app, "save_file", nlohmann::json::object()).message(), "missing X-LumenBrook-Path header");
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x")).message(), "missing X-LumenBrook-Path header");
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x"), {{"x-lumenbrook-path", "caf\xC3\xA9"}}).message(),
              "failed to convert header to a str");
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x"), {{"x-lumenbrook-path", "a%zz"}}).message(),
              "bad percent-escape %zz");
    EXPECT_EQ(invoke(m_app, "save_file", {{"path", target.string()}}, {{"x-lumenbrook-path", target.string()}}).message(),
              "save_file expects a binary invoke body (Uint8Array), not a JSON payload");
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("x"), {{"x-lumenbrook-path", ""}}).message(),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveFileTest, WritesNewAndExistingFiles) {
    const fs::path plus = m_dir.path() / "a+b.png";
    EXPECT_EQ(invoke_binary(m_app, "save_file", as_bytes("one"), {{"x-lumenbrook-path", plus.string()}}).text, "null");
    EXPECT_EQ(slurp(plus), "one");

    const fs::path windows_name = m_dir.path() / "C:\\tmp\\a.png";
    EXPECT_EQ(save(windows_name, "two").kind, CapturedAnswer::Kind::Json);
    EXPECT_EQ(slurp(windows_name), "two");

    write(m_dir.path() / "old", "a much longer previous content");
    fs::permissions(m_dir.path() / "old", fs::perms(0640));
    EXPECT_EQ(save(m_dir.path() / "old", "new").text, "null");
    EXPECT_EQ(slurp(m_dir.path() / "old"), "new");
    EXPECT_EQ(fs::status(m_dir.path() / "old").permissions(), fs::perms(0640));

    EXPECT_EQ(save(m_dir.path() / "old", "").text, "null");
    EXPECT_EQ(fs::file_size(m_dir.path() / "old"), 0u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"C:\\tmp\\a.png", "a+b.png", "old"}));
}

TEST_F(SaveFileTest, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
    fs::create_directory(m_dir.path() / "real");
    write(m_dir.path() / "real" / "doc.psd", "old");
    fs::create_symlink("real/doc.psd", m_dir.path() / "link.psd");
    EXPECT_EQ(save(m_dir.path() / "link.psd", "new").text, "null");
    EXPECT_TRUE(fs::is_symlink(m_dir.path() / "link.psd"));
    EXPECT_EQ(slurp(m_dir.path() / "real" / "doc.psd"), "new");
}

TEST_F(SaveFileTest, MissingFolderCreatesNothing) {
    EXPECT_EQ(save(m_dir.path() / "nope" / "a.png", "x").message(), "No such file or directory (os error 2)");
    EXPECT_TRUE(listing().empty());
}

TEST_F(SaveFileTest, AFailedWriteLeavesThePreviousFileWhole) {
    const fs::path target = m_dir.path() / "doc.psd";
    write(target, "previous document");
    std::shared_ptr<CapturedAnswer> answer;
    auto call = lumenbrook::testing::make_binary_call(m_app, "save_file", as_bytes(std::string(100000, 'x')), answer,
                                                      {{"x-lumenbrook-path", percent_encode(target.string())}});
    // A file size limit makes the write fail midway, as a full disk would.
    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    dispatch_command(std::move(call));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(answer->message(), "File too large (os error 27)");
    EXPECT_EQ(slurp(target), "previous document");
    EXPECT_EQ(listing(), (std::vector<std::string>{"doc.psd"}));
}

TEST(AppCommands, VersionAndExit) {
    FakeApp app;
    EXPECT_EQ(invoke(app, "get_app_version", {{"ignored", 1}}).json(), "0.9.7");
    EXPECT_EQ(invoke(app, "lumenbrook_exit_app").text, "null");
    EXPECT_EQ(app.exit_code, 0);
}

}  // namespace
