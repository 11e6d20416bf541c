// Base64: text that decodes is the encoding of what it decodes to, and any
// bytes survive an encoding and a decoding.
#include "shell/plugins/clipboard_plugin.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumenbrook;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = shell::plugins::base64_decode(text); decoded && shell::plugins::base64_encode(*decoded) != text) __builtin_trap();
    auto again = shell::plugins::base64_decode(shell::plugins::base64_encode(std::span(data, size)));
    if (!again || !std::ranges::equal(*again, std::span(data, size))) __builtin_trap();
    return 0;
}
