#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumenbrook::app {

// The text the program prints, and then ends with 0 without opening a
// window, when the arguments (program path and toolkit options already taken
// out) ask for it: the usage for "--help", the product name and version for
// "--version", whichever comes first before a "--". Nothing otherwise.
std::optional<std::string> startup_option_answer(const std::vector<std::string>& arguments);

}  // namespace lumenbrook::app
