// The percent-encoded path header: a decoded path is always UTF-8.
#include "host/path_header.hpp"
#include "base/utf8.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view value(reinterpret_cast<const char*>(data), size);
    (void)lumenbrook::host::is_header_text(value);
    auto path = lumenbrook::host::decode_path_header(value);
    if (path && !lumenbrook::is_valid_utf8(*path)) __builtin_trap();
    return 0;
}
