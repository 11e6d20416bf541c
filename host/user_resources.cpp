#include "base/os_error.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "base/wire_json.hpp"
#include "host/app_paths.hpp"
#include "host/command_args.hpp"
#include "host/commands.hpp"
#include "host/resource_name.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenbrook::host {

namespace {

// Looks the folder up and creates it, as the commands that use it do.
std::expected<std::string, std::string> ensure_directory(std::expected<std::string, std::string> folder) {
    if (!folder) return folder;
    if (auto created = create_directory_all(*folder); !created) return std::unexpected(created.error());
    return folder;
}

void answer_path(HostCommandCall& call, const std::expected<std::string, std::string>& path) {
    if (!path) return call.fail_message(path.error());
    call.answer_value(*path);
}

// The listed files, their names kept in one buffer, so that a listing costs
// no allocation per file.
struct ResourceListing {
    struct Entry {
        std::size_t offset;
        std::size_t length;
        std::uint64_t size;
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry& entry) const { return std::string_view(names).substr(entry.offset, entry.length); }
};

// The regular files directly inside the folder, by the listing's own records:
// links and folders are skipped without being followed, and no file is opened.
std::expected<ResourceListing, std::string> list_resources(const std::string& folder) {
    auto opened = open_directory(folder);
    if (!opened) return std::unexpected(opened.error());
    DirectoryHandle directory = std::move(*opened);
    ResourceListing listing;
    // A failing read of the next entry ends the listing with what was read.
    while (const dirent* entry = ::readdir(directory.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!is_valid_utf8(name) || name.front() == '.') continue;
        struct stat status;
        if (::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode)) continue;
        listing.entries.push_back({listing.names.size(), name.size(), static_cast<std::uint64_t>(status.st_size)});
        listing.names += name;
    }
    std::stable_sort(listing.entries.begin(), listing.entries.end(),
                     [&](const ResourceListing::Entry& a, const ResourceListing::Entry& b) {
                         return listing.name(a) < listing.name(b);
                     });
    return listing;
}

// The array of UserResourceEntry objects {"name", "path", "size"}, written as
// text directly.
std::string listing_json(const ResourceListing& listing, const std::string& folder) {
    const std::string prefix = join_path(folder, "");
    std::string path = prefix;
    WireJsonWriter out(2 + listing.names.size() * 2 + listing.entries.size() * (prefix.size() + 48));
    out.begin_array();
    for (const ResourceListing::Entry& entry : listing.entries) {
        out.begin_object();
        out.key("name"), out.string(listing.name(entry));
        path.resize(prefix.size());
        path += listing.name(entry);
        out.key("path"), out.string(path);
        out.key("size"), out.integer(entry.size);
        out.end_object();
    }
    out.end_array();
    return out.take();
}

}  // namespace

std::expected<std::string, std::string> validate_resource_name(std::string_view name, const platform::BaseFolders* folders) {
    if (!is_valid_resource_name(name)) return std::unexpected("invalid resource name " + strict_json::quoted_literal(name));
    auto folder = resources_directory(folders);
    if (!folder) return folder;
    return join_path(*folder, name);
}

void ensure_resources_directory(HostCommandCall&& call) {
    answer_path(call, ensure_directory(resources_directory(managed_base_folders(call.app))));
}

void ensure_plugins_directory(HostCommandCall&& call) {
    answer_path(call, ensure_directory(plugins_directory(managed_base_folders(call.app))));
}

void list_user_resources(HostCommandCall&& call) {
    auto folder = ensure_directory(resources_directory(managed_base_folders(call.app)));
    if (!folder) return call.fail_message(folder.error());
    auto listing = list_resources(*folder);
    if (!listing) return call.fail_message(listing.error());
    call.answer_json(listing_json(*listing, *folder));
}

void user_resource_path(HostCommandCall&& call) {
    auto name = required_string(call, "name");
    if (!name) return call.fail_message(name.error());
    const platform::BaseFolders* folders = managed_base_folders(call.app);
    auto path = validate_resource_name(*name, folders);
    if (path) {
        if (auto folder = ensure_directory(resources_directory(folders)); !folder) path = std::unexpected(folder.error());
    }
    answer_path(call, path);
}

void delete_user_resource(HostCommandCall&& call) {
    auto name = required_string(call, "name");
    if (!name) return call.fail_message(name.error());
    auto path = validate_resource_name(*name, managed_base_folders(call.app));
    if (!path) return call.fail_message(path.error());
    // unlink ignores the file's own permission bits, so a read-only file goes
    // too; a folder of that name stays and fails with the system's error.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return call.fail_message(os_error_text(errno));
    call.answer_null();
}

}  // namespace lumenbrook::host
