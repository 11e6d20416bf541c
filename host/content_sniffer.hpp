#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumenbrook::host {

// The media type that the bytes' leading signature identifies, or nothing.
// The answer depends on the bytes alone, so it is the same on every machine;
// it is never "text/plain", since plain text has no signature.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

}  // namespace lumenbrook::host
