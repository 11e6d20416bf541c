#pragma once

#include "platform/base_folders.hpp"

#include <memory>

namespace lumenbrook::platform::linux {

// The base folders of this system, XDG first: data, config and cache from
// $XDG_DATA_HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME, else below $HOME
// (.local/share, .config, .cache); pictures, documents and downloads from
// $XDG_<NAME>_DIR, else the user-dirs.dirs file of the config folder, else
// $HOME/Pictures, Documents, Downloads; the font folder is "fonts" in the data
// folder; temp is $TMPDIR, else /tmp. Only absolute UTF-8 values count; the
// slashes that end them are dropped. A folder that cannot be known fails with
// "the <name> folder cannot be known: " and what was missing.
std::unique_ptr<BaseFolders> make_xdg_base_folders();

}  // namespace lumenbrook::platform::linux
