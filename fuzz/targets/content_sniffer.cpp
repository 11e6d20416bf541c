// The content sniffer over any leading bytes.
#include "host/content_sniffer.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto type = lumenbrook::host::sniff_content_type(std::span(data, size));
    if (type && (type->empty() || *type == "text/plain")) __builtin_trap();
    return 0;
}
