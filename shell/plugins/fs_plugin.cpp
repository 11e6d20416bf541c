/*
 * Serves the page's file-system operations, letting each one touch only paths that a scope of
 * allowed and denied folders admits. invoke looks up the operation, takes the string "path",
 * passes it through FsScope::admit and calls the operation with the canonical path it answers;
 * error messages quote the path as the page gave it. admit resolves the path as the system would,
 * following symbolic links even where the final target is missing, so a link cannot lead out of
 * the scope unseen. A line read keeps its LinesReader in m_readers under m_mutex, keyed by id and
 * tied to its document, until the file ends, a read fails or the document ends.
 */
#include "shell/plugins/fs_plugin.hpp"

#include "base/open_path.hpp"
#include "base/os_error.hpp"
#include "base/path_within.hpp"
#include "base/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenbrook::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Symbolic links followed while resolving one path, as the system's own
// resolution allows (SYMLOOP_MAX on Linux).
constexpr int MAX_LINKS_FOLLOWED = 40;

// Outside paths and unresolvable outside paths get this same text, so the page cannot tell them
// apart.
std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

// Works like realpath but accepts missing trailing components: realpath answers for an existing
// path; otherwise the parent is resolved recursively and the last name appended. links_followed
// counts only the dangling links followed here, since realpath follows the others.
std::expected<fs::path, std::string> resolve_following(const fs::path& absolute, int links_followed) {
    // Without this bound, two dangling links naming each other would recurse forever.
    if (links_followed > MAX_LINKS_FOLLOWED) return std::unexpected(os_error_text(ELOOP));
    // realpath would follow a magic link of /proc by the text it reads, which
    // names what the host holds open: such a path, and one into the host's
    // own folder there, is refused as open_path refuses it.
    if (UniqueFd probe = open_path(AT_FDCWD, absolute.c_str(), O_PATH | O_CLOEXEC); !probe && (errno == ELOOP || errno == EACCES))
        return std::unexpected(os_error_text(errno));
    // realpath with a null buffer allocates the result with malloc, hence the free.
    if (char* real = ::realpath(absolute.c_str(), nullptr)) {
        fs::path resolved(real);
        std::free(real);
        return resolved;
    }
    // Saved at once, before later calls can overwrite errno.
    int error = errno;
    if (error != ENOENT && error != ENOTDIR) return std::unexpected(os_error_text(error));
    // Something is missing (or a file stands where a folder should be, which
    // the operation reports itself): resolve the parent, then look at the
    // last name.
    fs::path trimmed = absolute.has_filename() ? absolute : absolute.parent_path();
    // For "/a/b/" has_filename is false, so trimmed becomes "/a/b" and the name is "b".
    fs::path name = trimmed.filename();
    // Appending "." or ".." after resolving the parent would not mean what the text meant, so such
    // a path is refused.
    if (name.empty() || name == "." || name == "..") return std::unexpected(os_error_text(ENOENT));
    // Recursion depth is bounded by the number of components; the link count carries over
    // unchanged.
    auto parent = resolve_following(trimmed.parent_path(), links_followed);
    if (!parent) return parent;
    fs::path candidate = *parent / name;
    struct stat status{};
    // lstat tells a dangling link from a name that simply does not exist; anything else is
    // answered as the candidate itself.
    if (::lstat(candidate.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // A link whose target is missing: the path is where the link points.
        std::error_code failed;
        fs::path target = fs::read_symlink(candidate, failed);
        if (failed) return std::unexpected(os_error_text(failed.value()));
        // A relative target counts from the link's folder: "/data/cur" pointing at "v2" continues
        // with "/data/v2", one more link counted.
        return resolve_following(target.is_absolute() ? target : *parent / target, links_followed + 1);
    }
    return candidate;
}

// The pointer refers into args and stays valid while args is unchanged; null when args is not an
// object or the member is absent or not a string.
const std::string* string_member(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found != args.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::expected<fs::path, std::string> resolve_canonical(const fs::path& path) {
    // The system would read such a path only up to the NUL: another file.
    if (path.native().find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
    // A relative path is made absolute against the process's current folder.
    std::error_code failed;
    fs::path absolute = fs::absolute(path, failed);
    if (failed) return std::unexpected(os_error_text(failed.value()));
    return resolve_following(absolute, 0);
}

// A folder the system cannot resolve stays empty, and expand then drops every pattern that names
// it.
ScopeFolders user_scope_folders(const platform::BaseFolders& folders) {
    ScopeFolders scope;
    if (auto home = folders.resolve(platform::BaseFolder::Home)) scope.home = fs::path(*home);
    if (auto font = folders.resolve(platform::BaseFolder::Font)) scope.font = fs::path(*font);
    return scope;
}

// expand reads m_folders, so m_folders must already be set when the pattern lists are built.
FsScope::FsScope(std::span<const std::string_view> allow, std::span<const std::string_view> deny, ScopeFolders folders)
    : m_folders(std::move(folders)), m_allow(expand(allow)), m_deny(expand(deny)) {}

std::vector<FsScope::Pattern> FsScope::expand(std::span<const std::string_view> patterns) const {
    std::vector<Pattern> expanded;
    for (std::string_view pattern : patterns) {
        Pattern entry;
        if (pattern.ends_with("/**")) {
            entry.with_descendants = true;
            pattern.remove_suffix(3);
        }
        std::string folder;
        if (pattern.starts_with('$')) {
            // Without a slash end is the whole size: "$HOME" gives the variable "HOME" and an
            // empty rest.
            std::size_t end = std::min(pattern.find('/'), pattern.size());
            std::string_view variable = pattern.substr(1, end - 1);
            const auto& value = variable == "HOME" ? m_folders.home : variable == "FONT" ? m_folders.font : std::nullopt;
            if (!value) continue;
            folder = value->string() + std::string(pattern.substr(end));
        } else {
            folder = std::string(pattern);
        }
        if (folder.find_first_of("*?[{$") != std::string::npos || !fs::path(folder).is_absolute()) continue;
        entry.folder = fs::path(folder);
        expanded.push_back(std::move(entry));
    }
    return expanded;
}

bool FsScope::matches(const std::vector<Pattern>& patterns, const fs::path& canonical) {
    for (const Pattern& pattern : patterns) {
        auto folder = resolve_canonical(pattern.folder);
        if (!folder) continue;
        if (pattern.with_descendants ? is_within(canonical, *folder) : canonical == *folder) return true;
    }
    return false;
}

std::expected<fs::path, std::string> FsScope::admit(std::string_view path) const {
    if (path.empty()) return std::unexpected(forbidden(path));
    auto resolved = resolve_canonical(fs::path(path));
    if (!resolved) {
        // A path that cannot be resolved tells its failure only when it lies
        // in the scope by its name alone; otherwise the page learns nothing
        // about places outside.
        std::error_code failed;
        // lexically_normal folds "." and ".." by their text alone, with no access to the disk.
        fs::path named = fs::absolute(fs::path(path), failed).lexically_normal();
        if (!failed && matches(m_allow, named) && !matches(m_deny, named))
            return std::unexpected("failed to resolve " + std::string(path) + ": " + resolved.error());
        return std::unexpected(forbidden(path));
    }
    // A deny match wins over any allow match.
    if (!matches(m_allow, *resolved) || matches(m_deny, *resolved)) return std::unexpected(forbidden(path));
    // A trailing "/" asks for a folder. Resolution drops it, so it is put back
    // for the operation, where the system refuses a file named so (ENOTDIR).
    if (path.ends_with('/') && resolved->has_filename()) return *resolved / "";
    return resolved;
}

// The open file of one line-by-line read.
class FsPlugin::LinesReader {
public:
    // Takes ownership of the FILE, closed on destruction along with the buffer getline grew.
    explicit LinesReader(std::FILE* file) : m_file(file) {}
    ~LinesReader() {
        std::free(m_line);
        std::fclose(m_file);
    }
    LinesReader(const LinesReader&) = delete;
    LinesReader& operator=(const LinesReader&) = delete;

    // Up to `count` lines, and whether the file has ended.
    std::expected<std::pair<nlohmann::json, bool>, std::string> next(std::size_t count) {
        // getline keeps the newline; it and one "\r" before it are stripped, so CRLF lines come
        // out bare, and a last line without a newline still counts.
        nlohmann::json lines = nlohmann::json::array();
        while (lines.size() < count) {
            // Cleared so a failure that sets no errno is reported as EIO.
            errno = 0;
            ssize_t length = ::getline(&m_line, &m_capacity, m_file);
            if (length < 0) {
                if (std::ferror(m_file)) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
                return std::pair{std::move(lines), true};
            }
            std::string_view line(m_line, static_cast<std::size_t>(length));
            if (line.ends_with('\n')) line.remove_suffix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines.push_back(std::string(line));
        }
        // Peeking one byte reports the end together with a batch that exactly reaches it: three
        // lines in batches of three answer done true, sparing a call that would return nothing.
        int following = std::fgetc(m_file);
        // A read error during the peek answers not done, so the next call reports the error.
        if (following == EOF) return std::pair{std::move(lines), !std::ferror(m_file)};
        std::ungetc(following, m_file);
        return std::pair{std::move(lines), false};
    }

private:
    std::FILE* m_file;
    char* m_line = nullptr;
    std::size_t m_capacity = 0;
};

// A batch of zero would never read a line, and its reader would never reach the end.
FsPlugin::FsPlugin(FsScope scope, std::size_t lines_per_batch)
    : m_scope(std::move(scope)), m_lines_per_batch(std::max<std::size_t>(lines_per_batch, 1)) {}

FsPlugin::~FsPlugin() = default;

void FsPlugin::invoke(PluginCall call) {
    const std::string& operation = call.operation;
    // The next batch names a reader by id, not a path, so it skips admission.
    if (operation == "read_text_file_lines_next") return next_lines(call);
    using Operation = void (FsPlugin::*)(PluginCall&, const fs::path&);
    static const std::map<std::string, Operation, std::less<>> OPERATIONS = {
        {"exists", &FsPlugin::exists},
        {"read_dir", &FsPlugin::read_dir},
        {"read_file", &FsPlugin::read_file},
        {"read_text_file", &FsPlugin::read_text_file},
        {"read_text_file_lines", &FsPlugin::open_lines},
        {"mkdir", &FsPlugin::mkdir},
    };
    auto found = OPERATIONS.find(operation);
    if (found == OPERATIONS.end()) return call.fail_message("plugin:fs|" + operation + " is not available");
    const std::string* path = string_member(call.args, "path");
    if (path == nullptr) return call.fail_message("plugin:fs|" + operation + " needs the path as the string \"path\"");
    // Operations see only the canonical path; their messages quote the path as asked.
    auto admitted = m_scope.admit(*path);
    if (!admitted) return call.fail_message(admitted.error());
    (this->*found->second)(call, *admitted);
}

// stat follows links; ENOENT and ENOTDIR mean absent, any other failure is reported. invoke has
// checked that "path" is a string, so the dereference has a value.
void FsPlugin::exists(PluginCall& call, const fs::path& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0) return call.answer_value(true);
    if (errno == ENOENT || errno == ENOTDIR) return call.answer_value(false);
    call.fail_message("failed to check " + *string_member(call.args, "path") + ": " + os_error_text(errno));
}

// Types come from symlink_status, so a link to a folder is listed as isSymlink, not isDirectory;
// entries are sorted by name.
void FsPlugin::read_dir(PluginCall& call, const fs::path& path) {
    const std::string& asked = *string_member(call.args, "path");
    std::error_code failed;
    fs::directory_iterator entries(path, failed);
    std::vector<std::pair<std::string, fs::file_type>> found;
    // An error while listing stops the loop, and the partial listing is discarded.
    for (; !failed && entries != fs::directory_iterator(); entries.increment(failed))
        found.emplace_back(entries->path().filename().string(), entries->symlink_status().type());
    if (failed) return call.fail_message("failed to read folder " + asked + ": " + os_error_text(failed.value()));
    std::sort(found.begin(), found.end());
    nlohmann::json listing = nlohmann::json::array();
    for (const auto& [name, type] : found)
        listing.push_back({{"name", name},
                           {"isDirectory", type == fs::file_type::directory},
                           {"isFile", type == fs::file_type::regular},
                           {"isSymlink", type == fs::file_type::symlink}});
    call.answer_value(listing);
}

// The answer channel is moved out so it is used once; without one nothing is sent.
void FsPlugin::read_file(PluginCall& call, const fs::path& path) {
    const std::string& asked = *string_member(call.args, "path");
    auto bytes = read_regular_file(path.native());
    if (!bytes) return call.fail_message("failed to read file " + asked + ": " + bytes.error());
    if (auto channel = std::move(call.answer)) channel->succeed_binary(std::move(*bytes));
}

// Bytes are appended as read, in 64 KiB pieces, with no check of their encoding here.
void FsPlugin::read_text_file(PluginCall& call, const fs::path& path) {
    const std::string& asked = *string_member(call.args, "path");
    auto opened = open_regular_file(path.native());
    if (!opened) return call.fail_message("failed to read file " + asked + ": " + opened.error());
    std::string text;
    text.reserve(static_cast<std::size_t>(opened->size));
    std::vector<std::uint8_t> scratch(64 * 1024);
    auto read = read_in_pieces(*opened, scratch, [&](std::span<const std::uint8_t> piece) {
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    if (!read) return call.fail_message("failed to read file " + asked + ": " + read.error());
    call.answer_value(text);
}

// The first batch comes with the open; a reader is kept only if the file did not end, and an id of
// 0 is answered when none is kept.
void FsPlugin::open_lines(PluginCall& call, const fs::path& path) {
    const std::string& asked = *string_member(call.args, "path");
    if (open_readers_of(call.document) >= MAX_LINE_READERS_PER_DOCUMENT)
        return call.fail_message("failed to read file " + asked + ": this page already has " +
                                 std::to_string(MAX_LINE_READERS_PER_DOCUMENT) +
                                 " unfinished line readers; read one to its end first");
    auto opened = open_regular_file(path.native());
    if (!opened) return call.fail_message("failed to read file " + asked + ": " + opened.error());
    // The descriptor is released only after fdopen succeeds, so on failure UniqueFd still closes
    // it.
    std::FILE* file = ::fdopen(opened->fd.get(), "rb");
    if (file == nullptr) return call.fail_message("failed to read file " + asked + ": " + os_error_text(errno));
    opened->fd.release();
    auto reader = std::make_unique<LinesReader>(file);
    auto batch = reader->next(m_lines_per_batch);
    if (!batch) return call.fail_message("failed to read file " + asked + ": " + batch.error());
    auto& [lines, done] = *batch;
    std::uint32_t id = 0;
    if (!done) {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
        m_readers.emplace(id, OpenReader{call.document, std::move(reader)});
    }
    call.answer_value({{"id", id}, {"lines", std::move(lines)}, {"done", done}});
}

// The lock is held through the read, so no two calls read one reader at once; ids above UINT32_MAX
// are never found.
void FsPlugin::next_lines(PluginCall& call) {
    auto id_member = call.args.is_object() ? call.args.find("id") : call.args.end();
    if (id_member == call.args.end() || !id_member->is_number_unsigned())
        return call.fail_message("plugin:fs|read_text_file_lines_next needs the reader's id as the number \"id\"");
    auto id = id_member->get<std::uint64_t>();
    std::unique_lock lock(m_mutex);
    auto reader = id <= UINT32_MAX ? m_readers.find(static_cast<std::uint32_t>(id)) : m_readers.end();
    if (reader == m_readers.end()) return call.fail_message("no open lines reader with id " + std::to_string(id));
    auto batch = reader->second.reader->next(m_lines_per_batch);
    // Erasing destroys the reader and closes its file, on error as well as at the end.
    if (!batch || batch->second) m_readers.erase(reader);
    lock.unlock();
    if (!batch) return call.fail_message("failed to read lines: " + batch.error());
    call.answer_value({{"lines", std::move(batch->first)}, {"done", batch->second}});
}

// Counts under the lock the open readers a document holds.
std::size_t FsPlugin::open_readers_of(std::uint64_t document) {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_readers.begin(), m_readers.end(), [&](const auto& entry) { return entry.second.document == document; }));
}

// Drops, and so closes, every reader the ended document left open.
void FsPlugin::document_ended(std::uint64_t document) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_readers, [&](const auto& entry) { return entry.second.document == document; });
}

// "recursive" may be absent, null or a boolean. Without it ::mkdir applies mode 0777 less the
// umask and fails when the folder exists or its parent is missing.
void FsPlugin::mkdir(PluginCall& call, const fs::path& path) {
    const std::string& asked = *string_member(call.args, "path");
    auto recursive = call.args.find("recursive");
    if (recursive != call.args.end() && !recursive->is_boolean() && !recursive->is_null())
        return call.fail_message("plugin:fs|mkdir takes \"recursive\" as a boolean");
    if (recursive != call.args.end() && recursive->is_boolean() && recursive->get<bool>()) {
        std::error_code failed;
        fs::create_directories(path, failed);
        // If create_directories reports success while a file stands at the path, the call fails
        // with "file exists".
        if (!failed && !fs::is_directory(path, failed) && !failed) failed = std::make_error_code(std::errc::file_exists);
        if (failed) return call.fail_message("failed to create folder " + asked + ": " + os_error_text(failed.value()));
        return call.answer_value(nullptr);
    }
    if (::mkdir(path.c_str(), 0777) != 0) return call.fail_message("failed to create folder " + asked + ": " + os_error_text(errno));
    call.answer_value(nullptr);
}

}  // namespace lumenbrook::shell::plugins
