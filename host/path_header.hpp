#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumenbrook::host {

// True when the header value holds only visible ASCII (0x20 to 0x7E) and tab,
// the only bytes a header value can carry as text. Otherwise the callers fail
// with "failed to convert header to a str".
bool is_header_text(std::string_view value);

// Percent-decodes a header value to UTF-8 text. "+" stays "+". Fails with
// "truncated percent-escape in path", "bad percent-escape %XY" or
// "path is not valid UTF-8".
std::expected<std::string, std::string> decode_path_header(std::string_view value);

}  // namespace lumenbrook::host
