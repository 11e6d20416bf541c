#pragma once

#include "platform/base_folders.hpp"
#include "shell/app_handle.hpp"

#include <dirent.h>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

// The application data folder and its two sub-folders. Every look-up asks the
// base folders afresh and touches nothing on disk; folders come into being
// only through create_directory_all.
namespace lumenbrook::host {

// The base folders that the application manages (ManagedBaseFolders), or null
// when it manages none.
const platform::BaseFolders* managed_base_folders(shell::AppHandle* app);

// The per-user data folder of `folders` with the application identifier
// appended (with the XDG folders the base is $XDG_DATA_HOME when it is set,
// absolute and UTF-8, else $HOME/.local/share when HOME is absolute and UTF-8).
// Fails with "unknown path" when the data folder cannot be known, or when
// `folders` is null.
std::expected<std::string, std::string> application_data_directory(const platform::BaseFolders* folders);

// The application data folder with "resources" or "plugins" appended.
std::expected<std::string, std::string> resources_directory(const platform::BaseFolders* folders);
std::expected<std::string, std::string> plugins_directory(const platform::BaseFolders* folders);

// Creates the folder together with every missing folder above it; an existing
// folder is success. Fails with the system error text of the creation that
// failed (a file in the way included).
std::expected<void, std::string> create_directory_all(const std::string& path);

// An open listing of a folder, closed when dropped.
struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// Opens the folder for listing; fails with the system error text.
std::expected<DirectoryHandle, std::string> open_directory(const std::string& path);

// `folder` + "/" + `name`.
std::string join_path(std::string_view folder, std::string_view name);

// Applies the resource name rules, then answers the resources folder joined
// with the name; creates nothing. A refused name fails with "invalid resource
// name " and the name as a quoted literal, before the folder is looked up.
// Defined with the user resource commands.
std::expected<std::string, std::string> validate_resource_name(std::string_view name, const platform::BaseFolders* folders);

}  // namespace lumenbrook::host
