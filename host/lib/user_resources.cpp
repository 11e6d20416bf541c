/*
 * Manages the user's resource files: it checks a proposed file name against fixed naming rules,
 * resolves it to a path inside the resources folder, and lists or deletes the files there.
 * validate_resource_name is the gate both path-taking commands pass through, and a name that fails
 * it never reaches the disk. The folder commands and the listing first create the folder, with any
 * missing parents, through ensure_directory. For that reason a first run answers an empty list or
 * a fresh path rather than an error. Every command answers through HostCommandCall, with either a
 * value or the failure text.
 */
#include "app_paths.hpp"
#include "command_args.hpp"
#include "commands.hpp"
#include "os_error.hpp"
#include "strict_json.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenbrook {

namespace {

// The limit counts code points, not bytes, so 120 three-byte characters (360 bytes) still pass.
constexpr std::size_t MAX_NAME_CODE_POINTS = 120;

// These are compared against the part of the name before its first dot, in upper case, so
// "con.txt" and "Lpt1.log" are both refused.
constexpr std::array<std::string_view, 22> RESERVED_DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); for example, "é" (0xC3 0xA9)
// counts as 1.
std::size_t code_point_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_reserved_stem(std::string_view name) {
    // The stem is the text before the first dot, or the whole name when there is no dot; only
    // ASCII letters are upper-cased.
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::find(RESERVED_DEVICE_NAMES.begin(), RESERVED_DEVICE_NAMES.end(), stem) != RESERVED_DEVICE_NAMES.end();
}

// The name rules in their order; true when the name breaks none.
bool is_valid_resource_name(std::string_view name) {
    std::size_t length = code_point_count(name);
    // Refusing length 0 also keeps name.back() and name.front() below from reading an empty view.
    if (length == 0 || length > MAX_NAME_CODE_POINTS) return false;
    if (name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
    // Refuses any byte from 0x00 to 0x1F, which includes tab and NUL.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
    // A trailing dot or space is refused ("a." and "a " fail), but an inner one passes ("a .b").
    if (name.back() == '.' || name.back() == ' ') return false;
    if (name.front() == ' ') return false;
    return !is_reserved_stem(name);
}

// The deleter closes the listing on every return path of list_resources.
struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// Looks the folder up and creates it, as the commands that use it do.
std::expected<std::string, std::string> ensure_directory(std::expected<std::string, std::string> folder) {
    // A lookup error passes through unchanged, and creation runs only on a path that was found.
    if (!folder) return folder;
    if (auto created = create_directory_all(*folder); !created) return std::unexpected(created.error());
    return folder;
}

void answer_path(HostCommandCall& call, const std::expected<std::string, std::string>& path) {
    if (!path) return call.fail_message(path.error());
    call.answer_value(*path);
}

// size is st_size from the entry's own status, in bytes.
struct UserResourceEntry {
    std::string name;
    std::string path;
    std::uint64_t size;
};

// The regular files directly inside the folder, by the listing's own records:
// links and folders are skipped without being followed, and no file is opened.
std::expected<std::vector<UserResourceEntry>, std::string> list_resources(const std::string& folder) {
    // An unopenable folder answers with the errno text of opendir.
    Directory directory(::opendir(folder.c_str()));
    if (!directory) return std::unexpected(os_error_text(errno));
    std::vector<UserResourceEntry> entries;
    // A failing read of the next entry ends the listing with what was read.
    while (const dirent* entry = ::readdir(directory.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Entries whose type the listing does not report (DT_UNKNOWN) go on to fstatat, which
        // settles their type.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        // Hidden names and names that are not valid UTF-8 are left out; d_name is never empty, so
        // front() is defined.
        if (!is_valid_utf8(name) || name.front() == '.') continue;
        struct stat status;
        // AT_SYMLINK_NOFOLLOW makes a link report as a link, which the next line then drops. An
        // entry removed between readdir and fstatat is simply skipped.
        if (::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode)) continue;
        entries.push_back({std::string(name), join_path(folder, name), static_cast<std::uint64_t>(status.st_size)});
    }
    // Names are ordered by byte comparison, so "B" sorts before "a"; readdir gives no order of its
    // own.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const UserResourceEntry& a, const UserResourceEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

std::expected<std::string, std::string> validate_resource_name(std::string_view name) {
    // The error quotes the rejected name as a JSON string literal.
    if (!is_valid_resource_name(name)) return std::unexpected("invalid resource name " + strict_json::quoted_literal(name));
    // Only the path is built here; the folder is not created.
    auto folder = resources_directory();
    if (!folder) return folder;
    return join_path(*folder, name);
}

// Creates the folder if needed and answers its path.
void ensure_resources_directory(HostCommandCall call) { answer_path(call, ensure_directory(resources_directory())); }

void ensure_plugins_directory(HostCommandCall call) { answer_path(call, ensure_directory(plugins_directory())); }

// Creating the folder first means a first run lists nothing rather than failing on a missing
// folder.
void list_user_resources(HostCommandCall call) {
    auto folder = ensure_directory(resources_directory());
    if (!folder) return call.fail_message(folder.error());
    auto entries = list_resources(*folder);
    if (!entries) return call.fail_message(entries.error());
    // ordered_json keeps the keys of each entry in name, path, size order.
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const UserResourceEntry& entry : *entries)
        answer.push_back({{"name", entry.name}, {"path", entry.path}, {"size", entry.size}});
    call.answer_json(answer.dump());
}

void user_resource_path(HostCommandCall call) {
    auto name = required_string(call, "name");
    if (!name) return call.fail_message(name.error());
    auto path = validate_resource_name(*name);
    // The folder is created only after the name passes, so a bad name fails without touching the
    // disk.
    if (path) {
        if (auto folder = ensure_directory(resources_directory()); !folder) path = std::unexpected(folder.error());
    }
    answer_path(call, path);
}

void delete_user_resource(HostCommandCall call) {
    auto name = required_string(call, "name");
    if (!name) return call.fail_message(name.error());
    auto path = validate_resource_name(*name);
    if (!path) return call.fail_message(path.error());
    // unlink ignores the file's own permission bits, so a read-only file goes
    // too; a folder of that name stays and fails with the system's error.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return call.fail_message(os_error_text(errno));
    call.answer_null();
}

}  // namespace lumenbrook
