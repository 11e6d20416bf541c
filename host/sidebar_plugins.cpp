/*
 * Discovers sidebar plugins in the folders directly inside the plugins folder and answers them as
 * JSON. Each folder's plugin.json is read as a bounded regular file and parsed strictly into a
 * SidebarPluginManifest. It is then checked in a fixed order: id, name, size, minimum app version,
 * then the entry and icon paths, which must resolve to regular files inside the folder. A folder
 * that fails is logged and skipped, and when an id repeats, the first folder read keeps it. The
 * remaining plugins are sorted by name.
 */
#include "host/sidebar_plugins.hpp"

#include "base/os_error.hpp"
#include "base/path_within.hpp"
#include "base/regular_file.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "base/wire_json.hpp"
#include "host/app_paths.hpp"
#include "host/commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumenbrook::host {

namespace sj = strict_json;

namespace {

constexpr std::size_t MAX_ID_LENGTH = 64;

// Only themed and minAppVersion are marked optional; the discovered plugin treats a missing themed
// as false.
constexpr sj::Field MANIFEST_FIELDS[] = {
    sj::field<&SidebarPluginManifest::id>("id"),
    sj::field<&SidebarPluginManifest::name>("name"),
    sj::field<&SidebarPluginManifest::version>("version"),
    sj::field<&SidebarPluginManifest::entry>("entry"),
    sj::field<&SidebarPluginManifest::icon>("icon"),
    sj::field<&SidebarPluginManifest::width>("width"),
    sj::field<&SidebarPluginManifest::height>("height"),
    sj::field<&SidebarPluginManifest::themed>("themed", sj::Presence::Optional),
    sj::field<&SidebarPluginManifest::min_app_version>("minAppVersion", sj::Presence::Optional),
};

const sj::RecordType<SidebarPluginManifest>& manifest_type() {
    // A function-local static, built on the first call and reused afterwards; C++ runs that first
    // construction only once, even under concurrent calls.
    static const sj::RecordType<SidebarPluginManifest> type{{"SidebarPluginManifest", MANIFEST_FIELDS}};
    return type;
}

// Only a regular file is read, so that a pipe or a device named plugin.json
// cannot make discovery wait or read forever. A regular manifest is read
// whole: the ceiling lies far above any real manifest (one that carries its
// icons or translations inline still stays within a few MiB) and exists only
// so that a file that keeps growing while it is read cannot exhaust memory.
constexpr ReadLimit MANIFEST_LIMIT{std::uint64_t{64} << 20, "larger than 64 MiB"};

// The path with every link, "." and ".." resolved, or the system error text.
std::expected<std::string, std::string> canonical_path(const std::string& path) {
    // realpath with a null buffer allocates its result, so the unique_ptr frees it with std::free.
    // errno is read right after the call, before anything else can change it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(os_error_text(errno));
    return std::string(resolved.get());
}

bool is_unsafe_relative_path(std::string_view relative) {
    // These are rejected on the text alone, before any file access: empty text, any backslash, a
    // leading slash, a drive prefix such as "C:", and "." or a "./" start.
    if (relative.empty() || relative.find('\\') != std::string_view::npos || relative.front() == '/') return true;
    if (relative.size() >= 2 && relative[1] == ':' &&
        ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z')))
        return true;
    if (relative == "." || relative.starts_with("./")) return true;
    // The loop runs until start passes the size, so the last segment is checked too. "a/.." splits
    // into "a" and ".." and is rejected, while "..a" is a plain name.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Whether the text holds only characters of the Unicode White_Space property.
bool is_blank(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t next = 0; next < length;) {
        UChar32 c;
        // U8_NEXT sets c negative for an ill-formed sequence, so invalid UTF-8 never counts as
        // blank. Empty text does count as blank, which makes an empty name fail.
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

bool is_valid_plugin_id(std::string_view id) {
    return !id.empty() && id.size() <= MAX_ID_LENGTH && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// One decimal piece of a version, or nothing when the piece does not count.
std::optional<std::uint32_t> version_number(std::string_view piece) {
    // One leading '+' is allowed. Any other non-digit, or a value beyond the uint32 range,
    // discards the piece.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::uint32_t> version_numbers(std::string_view version) {
    std::vector<std::uint32_t> numbers;
    for (std::size_t start = 0; start <= version.size();) {
        std::size_t end = std::min(version.find('.', start), version.size());
        // Pieces that do not count are dropped rather than read as 0: "1.2.3-beta" gives 1, 2, so
        // it does not reach a minimum of "1.2.1".
        if (auto number = version_number(version.substr(start, end - start))) numbers.push_back(*number);
        start = end + 1;
    }
    return numbers;
}

// The folder checks in their order; the first failure gives the message.
std::expected<DiscoveredSidebarPlugin, std::string> check_plugin_folder(const std::string& folder,
                                                                        std::string_view app_version) {
    std::string manifest_path = join_path(folder, "plugin.json");
    auto bytes = read_regular_file(manifest_path, MANIFEST_LIMIT);
    if (!bytes) return std::unexpected("failed to read " + utf8_lossy(manifest_path) + ": " + bytes.error());
    auto manifest = read_plugin_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!manifest) return std::unexpected("invalid plugin.json: " + manifest.error());
    if (!is_valid_plugin_id(manifest->id))
        return std::unexpected("invalid plugin id " + sj::quoted_literal(manifest->id) +
                               " (use 1-64 chars: letters, digits, -, _)");
    if (is_blank(manifest->name)) return std::unexpected("manifest.name must be non-empty");
    if (manifest->width == 0 || manifest->height == 0)
        return std::unexpected("manifest width and height must be greater than zero");
    const std::optional<std::string>& minimum = manifest->min_app_version;
    // A missing or blank minAppVersion sets no version requirement.
    if (minimum && !is_blank(*minimum) && !version_at_least(app_version, *minimum))
        return std::unexpected("requires app version " + *minimum + " (current " + std::string(app_version) + ")");
    // The entry path is checked before the icon, so a folder with both paths wrong reports only
    // the entry.
    auto entry_path = check_plugin_path(folder, manifest->entry);
    if (!entry_path) return std::unexpected(entry_path.error());
    auto icon_path = check_plugin_path(folder, manifest->icon);
    if (!icon_path) return std::unexpected(icon_path.error());
    return DiscoveredSidebarPlugin{std::move(manifest->id), std::move(manifest->name), std::move(manifest->version),
                                   std::move(*entry_path), std::move(*icon_path), manifest->width, manifest->height,
                                   manifest->themed.value_or(false)};
}

// Whether the listing itself reports the entry as a folder; links count as
// links and are not followed.
bool is_listed_folder(DIR* directory, const dirent& entry) {
    // The listing's own type is used whenever the file system supplies one, so a DT_LNK entry is
    // not a folder. Only DT_UNKNOWN costs an fstatat, made relative to the open directory.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat status;
    return ::fstatat(::dirfd(directory), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::expected<SidebarPluginManifest, std::string> read_plugin_manifest(std::string_view bytes) {
    return sj::read_record(bytes, manifest_type());
}

bool version_at_least(std::string_view current, std::string_view minimum) {
    std::vector<std::uint32_t> have = version_numbers(current), need = version_numbers(minimum);
    // Missing pieces count as 0 and the first differing piece decides. For example, "1.10" is at
    // least "1.9", "2" equals "2.0.0", and equal versions give true.
    for (std::size_t i = 0; i < std::max(have.size(), need.size()); ++i) {
        std::uint32_t a = i < have.size() ? have[i] : 0, b = i < need.size() ? need[i] : 0;
        if (a != b) return a > b;
    }
    return true;
}

std::expected<std::string, std::string> check_plugin_path(const std::string& plugin_folder, std::string_view relative) {
    const std::string shown(relative);
    // The text check comes first, so unsafe text never reaches the file system.
    if (is_unsafe_relative_path(relative)) return std::unexpected("unsafe relative path: " + shown);
    std::string joined = join_path(plugin_folder, relative);
    // Both paths are made canonical, so links are resolved before is_within compares them; a link
    // inside the folder that points outside is caught this way.
    auto folder = canonical_path(plugin_folder);
    if (!folder) return std::unexpected("plugin dir missing: " + folder.error());
    auto file = canonical_path(joined);
    if (!file) return std::unexpected("file not found (" + shown + "): " + file.error());
    if (!is_within(*file, *folder)) return std::unexpected("path escapes plugin dir: " + shown);
    struct stat status;
    // stat runs on the already resolved path and accepts only a regular file, so a folder or
    // device named as entry or icon fails.
    if (::stat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::unexpected("not a file: " + shown);
    return utf8_lossy(*file);
}

std::expected<std::vector<DiscoveredSidebarPlugin>, std::string> discover_sidebar_plugins(
    const std::string& plugins_folder, std::string_view app_version, std::ostream& log) {
    auto opened = open_directory(plugins_folder);
    if (!opened) return std::unexpected(opened.error());
    DirectoryHandle directory = std::move(*opened);
    std::vector<DiscoveredSidebarPlugin> plugins;
    std::unordered_set<std::string> ids;
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first to tell
        // the two apart. A read error abandons the whole discovery, including plugins already
        // found.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(os_error_text(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !is_listed_folder(directory.get(), *entry)) continue;
        std::string folder = join_path(plugins_folder, name);
        auto plugin = check_plugin_folder(folder, app_version);
        if (!plugin) {
            // A folder name that is not valid UTF-8 is logged as "<unknown>".
            std::string label = is_valid_utf8(name) ? std::string(name) : "<unknown>";
            log << "LumenBrook: skipping plugin folder " + label + ": " + plugin.error() + "\n";
            continue;
        }
        // The first folder read with an id wins. readdir order depends on the file system, so
        // which duplicate is kept is not fixed.
        if (!ids.insert(plugin->id).second) {
            log << "LumenBrook: skipping duplicate plugin id " + sj::quoted_literal(plugin->id) + " in " +
                       utf8_lossy(folder) + "\n";
            continue;
        }
        plugins.push_back(std::move(*plugin));
    }
    // stable_sort orders the names by their bytes and keeps the read order among equal names.
    std::stable_sort(plugins.begin(), plugins.end(),
                     [](const DiscoveredSidebarPlugin& a, const DiscoveredSidebarPlugin& b) { return a.name < b.name; });
    return plugins;
}

void discover_sidebar_plugins_command(HostCommandCall&& call) {
    auto folder = plugins_directory(managed_base_folders(call.app));
    if (!folder) return call.fail_message(folder.error());
    // The folder is created before discovery, so discovery opens an existing folder and a first
    // start answers an empty list.
    if (auto created = create_directory_all(*folder); !created) return call.fail_message(created.error());
    auto plugins = discover_sidebar_plugins(*folder, call.app->config().version, std::cerr);
    if (!plugins) return call.fail_message(plugins.error());
    // ordered_json keeps each plugin's keys in the order written here.
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const DiscoveredSidebarPlugin& plugin : *plugins)
        answer.push_back({{"id", plugin.id},
                          {"name", plugin.name},
                          {"version", plugin.version},
                          {"entryPath", plugin.entry_path},
                          {"iconPath", plugin.icon_path},
                          {"width", plugin.width},
                          {"height", plugin.height},
                          {"themed", plugin.themed}});
    call.answer_json(wire_json(answer));
}

}  // namespace lumenbrook::host
