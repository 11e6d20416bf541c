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

// A read-only view of a whole file: mapped from the page cache where the file
// allows it (no copy), else read into memory.
class FileView {
public:
    FileView() = default;
    ~FileView();
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&&) = delete;
    std::span<const std::uint8_t> bytes() const;

private:
    friend std::expected<FileView, std::string> view_whole_file(const std::string& path);
    void* m_map = nullptr;
    std::size_t m_size = 0;
    shell::ByteBuffer m_read;
};

std::expected<FileView, std::string> view_whole_file(const std::string& path);

// Replaces the file's contents with `bytes` without ever leaving it half
// written: the bytes go to a new file beside it, which is flushed and renamed
// over the destination. The destination keeps its permission bits; through a
// symbolic link the link's target is replaced and the link stays. A
// destination that exists and is not a regular file (a device, a pipe) is
// written in place. On failure the destination is untouched and the new file
// is removed.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes);

// The base64 text of the file commands, exposed for the benchmarks.
std::size_t base64_length(std::size_t byte_count);
void base64_encode_into(std::span<const std::uint8_t> bytes, char* out);

}  // namespace lumenbrook
