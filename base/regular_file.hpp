#pragma once

#include "base/byte_buffer.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenbrook {

// A regular file opened for reading, and its size when it was opened.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens a regular file for reading without ever blocking: a path holding a
// NUL character names no file and fails with EINVAL's text; a folder fails
// with EISDIR's text; a pipe, device or socket, which may never end or never
// answer, fails at once with "not a regular file (a named pipe)" and the like.
// Nothing reached through /proc's magic links or in this process's own
// folder there is opened (base/open_path.hpp: ELOOP's and EACCES's texts).
// The descriptor is blocking again when it is answered.
std::expected<OpenedFile, std::string> open_regular_file(std::string_view path);

// A ceiling on one read: a file of more than `max_bytes`, by its size when it
// was opened or by what it holds when it grows while it is read, fails with
// `refusal`, and no more than one byte past the ceiling is read.
struct ReadLimit {
    std::uint64_t max_bytes;
    std::string_view refusal;
};

// Reads an opened file from its current position to its end with read(2),
// never through a mapping, so that a file another program shortens or extends
// meanwhile gives the bytes that were there to read, or the system's error.
std::expected<ByteBuffer, std::string> read_to_end(const OpenedFile& file, std::optional<ReadLimit> limit = {});
// Reads an opened file to its end, the same way, through `scratch`: each
// piece but the last fills it whole. For a caller that converts the bytes as
// they come instead of holding them all.
std::expected<void, std::string> read_in_pieces(const OpenedFile& file, std::span<std::uint8_t> scratch,
                                                const std::function<void(std::span<const std::uint8_t>)>& piece);

// open_regular_file and read_to_end in one step.
std::expected<ByteBuffer, std::string> read_regular_file(std::string_view path, std::optional<ReadLimit> limit = {});

}  // namespace lumenbrook
