#pragma once

#include <string_view>

namespace lumenbrook {

// Ends the process at once, abnormally and without clean-up, after writing
// "LumenBrook: <text>: <error>" to standard error.
[[noreturn]] void fault(std::string_view text, std::string_view error);

}  // namespace lumenbrook
