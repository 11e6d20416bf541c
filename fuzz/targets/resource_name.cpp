// User resource names: an accepted name always stays one entry directly
// inside the resources folder.
#include "host/resource_name.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view name(reinterpret_cast<const char*>(data), size);
    if (!lumenbrook::host::is_valid_resource_name(name)) return 0;
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos)
        __builtin_trap();
    return 0;
}
