// Native menu ids: a path id gives a path of at least two numbers.
#include "host/native_menu.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = lumenbrook::host::parse_menu_path_id(std::string_view(reinterpret_cast<const char*>(data), size));
    if (path && path->size() < 2) __builtin_trap();
    return 0;
}
