#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumenbrook::shell {

// The per-user and system folders that the program and its page may ask for.
enum class BaseFolder { Data, Config, Cache, Home, Pictures, Documents, Downloads, Font, Temp };

// The folder's name as the page writes it ("data", "pictures", ...), and back.
std::string_view base_folder_name(BaseFolder folder);
std::optional<BaseFolder> base_folder_from_name(std::string_view name);

// Resolves the folder afresh from the environment, XDG first, touching nothing
// on disk: data, config and cache from $XDG_DATA_HOME, $XDG_CONFIG_HOME and
// $XDG_CACHE_HOME, else below $HOME (.local/share, .config, .cache); pictures,
// documents and downloads from $XDG_<NAME>_DIR, else the user-dirs.dirs file of
// the config folder, else $HOME/Pictures, Documents, Downloads; the font folder
// is "fonts" in the data folder; temp is $TMPDIR, else /tmp. Only absolute
// UTF-8 values count; the slashes that end them are dropped. Fails with a
// message that names the folder and what was missing.
std::expected<std::string, std::string> resolve_base_folder(BaseFolder folder);

}  // namespace lumenbrook::shell
