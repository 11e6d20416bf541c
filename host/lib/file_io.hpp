#pragma once

#include "shell/byte_buffer.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lumenbrook {

// Reads the whole file into a buffer that can cross to the page unconverted.
// Errors are the system's text, for example "No such file or directory (os error 2)".
std::expected<shell::ByteBuffer, std::string> read_whole_file(const std::string& path);

// Replaces the file's contents with `bytes` without ever leaving it half
// written: the bytes go to a new file beside it, which is flushed and renamed
// over the destination. The destination keeps its permission bits; through a
// symbolic link the link's target is replaced and the link stays. A
// destination that exists and is not a regular file (a device, a pipe) is
// written in place. On failure the destination is untouched and the new file
// is removed.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace lumenbrook
