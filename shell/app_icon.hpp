#pragma once

#include "shell/application.hpp"

namespace lumenbrook::shell {

// The application's icon at `size` x `size` pixels: a rounded tile with a
// rising light over a brook, drawn in code so that every size stays sharp and
// the program carries no image files.
RgbaImage draw_app_icon(int size);

}  // namespace lumenbrook::shell
