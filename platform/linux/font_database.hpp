#pragma once

#include "platform/font_database.hpp"

#include <memory>

namespace lumenbrook::platform::linux {

// The font database of this system: fontconfig's configured folders, faces
// read with FreeType.
std::unique_ptr<FontDatabase> make_fontconfig_font_database();

}  // namespace lumenbrook::platform::linux
