// The Print Schema reader, for both kinds of document (the first byte picks
// one). A document that reads is written again, and what is written reads.
#include "platform/print_schema.hpp"

#include <cstddef>
#include <cstdint>
#include <libxml/parser.h>

namespace ps = lumenbrook::platform::print_schema;

namespace {

void ignore_message(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser's own complaints would flood the fuzzer's output.
    xmlSetGenericErrorFunc(nullptr, ignore_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ps::DocumentKind kind = data[0] & 1 ? ps::DocumentKind::Ticket : ps::DocumentKind::Capabilities;
    auto document = ps::parse_document(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), kind);
    if (!document) return 0;
    const std::string written = ps::write_document(*document, kind);
    if (!ps::parse_document(written, kind)) __builtin_trap();
    return 0;
}
