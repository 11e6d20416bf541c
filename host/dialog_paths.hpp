#pragma once

#include "shell/plugins/dialog_plugin.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Path helpers of the dialog commands.
namespace lumenbrook::host {

// True when the path names a directory, following links. A path whose
// metadata cannot be read (missing, no access, empty) is no folder; a
// relative path counts from the working folder.
bool is_existing_folder(const std::filesystem::path& path);

// The path's bytes as UTF-8 text, invalid parts replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The last component of a path: empty parts and "." are skipped; none when
// nothing is left or the last part is "..".
std::optional<std::string_view> last_component(std::string_view path);

// The text after the last dot of the last component: none when the component
// has no dot or its only dot comes first, empty when it ends in a dot.
std::optional<std::string_view> path_extension(std::string_view path);

// The folder that holds the path; none for a root or a bare name.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// A dialog's pick as a local path; a URL that names no local file fails with
// the conversion's text.
std::expected<std::filesystem::path, std::string> local_path_of(const shell::plugins::FilePick& pick);

// Full Unicode case mappings of the root locale ("ß" upper-cases to "SS").
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

}  // namespace lumenbrook::host
