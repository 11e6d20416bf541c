#pragma once

#include <cstdint>

namespace lumenbrook::shell::wire {

// What the page receives from an answer whose bytes the web process reads
// itself from a descriptor. The numbers travel in the reply.
enum class BytesForm : std::uint8_t {
    Buffer = 1,       // an ArrayBuffer holding the bytes
    NumberArray = 2,  // an array of integers 0 to 255, one per byte
    Base64 = 3,       // a string: the bytes in standard, padded base64
};

}  // namespace lumenbrook::shell::wire
