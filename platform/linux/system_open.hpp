#pragma once

#include <expected>
#include <string>

namespace lumenbrook::platform::linux {

// Opens a URL (or a path) with the desktop's handler for it.
std::expected<void, std::string> open_with_system_handler(const std::string& target);

}  // namespace lumenbrook::platform::linux
