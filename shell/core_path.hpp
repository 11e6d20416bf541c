#pragma once

#include "platform/base_folders.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

// Path text by the system's rules: "/" is the only separator, repeated
// separators count as one, "." names the folder it stands in and ".." the one
// above (above the root is the root). Nothing here touches the disk.
namespace lumenbrook::shell {

// "." for an empty path; keeps one trailing "/" when the path ends with one.
std::string normalize_path(std::string_view path);
// The non-empty pieces joined with "/" and normalised; "." when all are empty.
std::string join_paths(std::span<const std::string> pieces);
// The pieces taken from the last absolute one (the current folder before
// them when none is), normalised, without a trailing "/" except for the root.
std::string resolve_paths(std::span<const std::string> pieces, std::string_view current_folder);
// The path without its last component: "." when there is no folder part.
std::string path_dirname(std::string_view path);
// The last component, trailing "/" dropped; `suffix` is cut from its end when
// it ends with it and is not the whole name.
std::string path_basename(std::string_view path, std::string_view suffix = {});
// From the last "." of the last component, or "" when the component has no
// "." after its first character.
std::string path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);

// The answer of one operation of the shell's path module ("join", "dirname",
// "resolve_directory", ...) to its JSON arguments, or the page's message.
// "resolve_directory" asks `folders`; without them no folder can be known.
std::expected<nlohmann::json, std::string> path_operation(std::string_view operation, const nlohmann::json& args,
                                                          const platform::BaseFolders* folders);

}  // namespace lumenbrook::shell
