/*
 * Builds the application's folder paths from the base folders: application_data_directory resolves
 * the Data base folder and appends the identifier from host_config, and the "resources" and
 * "plugins" look-ups append a name to that with join_path, passing any failure text through
 * unchanged. create_directory_all makes a folder with mkdir and climbs to the parent when a level
 * is missing. open_directory wraps opendir in a handle that closes the listing when dropped.
 */
#include "host/app_paths.hpp"

#include "base/os_error.hpp"
#include "host/host_config.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace lumenbrook::host {

namespace {

bool is_directory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::expected<std::string, std::string> application_sub_directory(const platform::BaseFolders* folders, std::string_view name) {
    auto base = application_data_directory(folders);
    // The error already has the same expected type, so it is returned as it is.
    if (!base) return base;
    return join_path(*base, name);
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // A slash is added only when missing: "/a" or "/a/" joined with "b" both give "/a/b", and an
    // empty folder gives "/b".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::expected<DirectoryHandle, std::string> open_directory(const std::string& path) {
    DirectoryHandle directory(::opendir(path.c_str()));
    if (!directory) return std::unexpected(os_error_text(errno));
    return directory;
}

const platform::BaseFolders* managed_base_folders(shell::AppHandle* app) {
    // A null app and an app holding no ManagedBaseFolders state both give null, which
    // application_data_directory reports as "unknown path".
    auto* managed = app != nullptr ? app->try_state<platform::ManagedBaseFolders>() : nullptr;
    return managed != nullptr ? managed->folders.get() : nullptr;
}

std::expected<std::string, std::string> application_data_directory(const platform::BaseFolders* folders) {
    // A null `folders` and a Data folder that cannot be resolved fail with the same text.
    if (folders == nullptr) return std::unexpected("unknown path");
    auto base = folders->resolve(platform::BaseFolder::Data);
    if (!base) return std::unexpected("unknown path");
    return join_path(*base, host_config().identifier);
}

std::expected<std::string, std::string> resources_directory(const platform::BaseFolders* folders) {
    return application_sub_directory(folders, "resources");
}

std::expected<std::string, std::string> plugins_directory(const platform::BaseFolders* folders) {
    return application_sub_directory(folders, "plugins");
}

// Written with mkdir rather than std::filesystem::create_directories, which
// reports a file in the way as its own "not a directory" instead of the error
// of the creation itself.
std::expected<void, std::string> create_directory_all(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        // The parent is found by skipping trailing slashes, then finding the slash before them:
        // "/x/y/" gives "/x". For "/x" the slash sits at 0, so the root is never created and the
        // mkdir error stands.
        std::size_t slash = path.find_last_not_of('/');
        slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
        if (slash != std::string::npos && slash > 0) {
            if (auto parent = create_directory_all(path.substr(0, slash)); !parent) return parent;
            // The folder is tried again only after its parents exist; if this fails as well, that
            // second error is the one reported.
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    // Covers EEXIST from an existing folder, including one made meanwhile by someone else; a file
    // in the way fails this test and keeps the mkdir error.
    if (is_directory(path)) return {};
    return std::unexpected(os_error_text(error));
}

}  // namespace lumenbrook::host
