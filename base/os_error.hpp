#pragma once

#include <string>

namespace lumenbrook {

// The system's description of an error number followed by " (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace lumenbrook
