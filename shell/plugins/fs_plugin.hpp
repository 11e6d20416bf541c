#pragma once

#include "platform/base_folders.hpp"
#include "shell/plugin.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenbrook::shell::plugins {

// The folders that the variables of a scope pattern stand for. A variable
// without a folder makes every pattern that uses it admit nothing.
struct ScopeFolders {
    std::optional<std::filesystem::path> home;  // $HOME
    std::optional<std::filesystem::path> font;  // $FONT
};

// The user's folders as `folders` resolves them: $HOME is the home folder,
// $FONT the user's font folder (with the XDG folders "$XDG_DATA_HOME/fonts"
// when XDG_DATA_HOME is an absolute path, else "$HOME/.local/share/fonts").
ScopeFolders user_scope_folders(const platform::BaseFolders& folders);

// Where the file-system plug-in may reach. A pattern is a path that may start
// with "$HOME" or "$FONT"; "<folder>/**" admits the folder and everything
// below it, any other pattern admits exactly that path. A pattern with any
// other wildcard admits nothing. A path is admitted when an allow pattern
// admits it and no deny pattern does.
//
// Both the patterns' folders and the path asked about are compared in their
// canonical form, component by component: the path is made absolute, its
// symbolic links and "." and ".." components are resolved against the real
// folders, and a part that does not exist yet is resolved as its canonical
// existing parent plus the remaining names. So neither ".." nor a symbolic
// link can lead out of the scope. The folders are resolved again at each
// check, so a font folder created later is found.
class FsScope {
public:
    FsScope(std::span<const std::string_view> allow, std::span<const std::string_view> deny, ScopeFolders folders);

    // The canonical path to use in place of `path`, or "forbidden path: <path>"
    // when the scope does not admit it. A path that cannot be resolved (a loop
    // of links, no permission to look into a folder) fails with
    // "failed to resolve <path>: <reason>" when its name alone lies in the
    // scope, else as forbidden, so that nothing is learnt about places outside.
    std::expected<std::filesystem::path, std::string> admit(std::string_view path) const;

private:
    struct Pattern {
        std::filesystem::path folder;
        bool with_descendants = false;
    };
    std::vector<Pattern> expand(std::span<const std::string_view> patterns) const;
    static bool matches(const std::vector<Pattern>& patterns, const std::filesystem::path& canonical);

    ScopeFolders m_folders;
    std::vector<Pattern> m_allow;
    std::vector<Pattern> m_deny;
};

// The canonical form of `path` (see FsScope); a part that does not exist is
// kept as names below its canonical existing parent. Exposed for tests.
std::expected<std::filesystem::path, std::string> resolve_canonical(const std::filesystem::path& path);

// The file-system plug-in: read-only operations and folder creation, each
// only inside its scope. The page's operations ("plugin:fs|<operation>") and
// their arguments; `path` is a string, required by each but the last:
//   exists         {path}                -> boolean
//   read_dir       {path}                -> [{name, isDirectory, isFile, isSymlink}],
//                                           sorted by name; a symbolic link is
//                                           reported as a link, not followed
//   read_file      {path}                -> the bytes (binary answer)
//   read_text_file {path}                -> the content as a string; bytes that
//                                           are not UTF-8 become U+FFFD
//   read_text_file_lines {path}          -> {id, lines: [string], done: boolean}
//   read_text_file_lines_next {id}       -> {lines: [string], done: boolean}
//   mkdir          {path, recursive?: boolean} -> null; recursive also creates
//                                           missing parents and accepts an
//                                           existing folder
// A lines reader answers its lines in batches; a line ends at "\n" (a "\r"
// before it is dropped), and a last line without one counts. When `done` is
// true the reader is closed and its id is no longer known; a file read whole
// by the first batch answers the id 0, which names no reader. A page's
// document holds at most MAX_LINE_READERS_PER_DOCUMENT unfinished readers (each
// keeps a file open); a further read_text_file_lines fails until one is done,
// and the readers close when the document goes. A path outside the scope fails
// with "forbidden path: <path>".
class FsPlugin : public Plugin {
public:
    static constexpr std::size_t DEFAULT_LINES_PER_BATCH = 1000;
    static constexpr std::size_t MAX_LINE_READERS_PER_DOCUMENT = 64;

    explicit FsPlugin(FsScope scope, std::size_t lines_per_batch = DEFAULT_LINES_PER_BATCH);
    ~FsPlugin() override;

    std::string_view name() const override { return "fs"; }
    void invoke(PluginCall call) override;
    void document_ended(std::uint64_t document) override;

private:
    class LinesReader;
    struct OpenReader {
        std::uint64_t document;
        std::unique_ptr<LinesReader> reader;
    };

    void exists(PluginCall& call, const std::filesystem::path& path);
    void read_dir(PluginCall& call, const std::filesystem::path& path);
    void read_file(PluginCall& call, const std::filesystem::path& path);
    void read_text_file(PluginCall& call, const std::filesystem::path& path);
    void open_lines(PluginCall& call, const std::filesystem::path& path);
    void next_lines(PluginCall& call);
    std::size_t open_readers_of(std::uint64_t document);
    void mkdir(PluginCall& call, const std::filesystem::path& path);

    FsScope m_scope;
    std::size_t m_lines_per_batch;
    std::mutex m_mutex;
    std::uint32_t m_next_id = 1;
    std::map<std::uint32_t, OpenReader> m_readers;
};

}  // namespace lumenbrook::shell::plugins
