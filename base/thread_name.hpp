#pragma once

#include <string>
#include <string_view>

namespace lumenbrook {

// Names the calling thread. The full name is kept for current_thread_name();
// the operating system's copy is cut to its limit of 15 bytes.
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or empty.
const std::string& current_thread_name();

}  // namespace lumenbrook
