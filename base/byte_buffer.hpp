#pragma once

#include "base/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lumenbrook {

// A block of bytes that crosses the page boundary without being copied: it is
// backed by an anonymous memory file (memfd), so the transport can hand the
// descriptor to the web process instead of the bytes. A buffer is either
// writable (made here with allocate) or a read-only view of a descriptor that
// arrived from the other side. An empty buffer holds no descriptor.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // A writable buffer of exactly `size` bytes, zero-filled.
    static std::expected<ByteBuffer, std::string> allocate(std::size_t size);
    // A writable buffer holding a copy of `bytes` (tests and small answers).
    static std::expected<ByteBuffer, std::string> copy_of(std::span<const std::uint8_t> bytes);
    // Maps `size` bytes of a received memory file read-only and takes
    // ownership of the descriptor.
    static std::expected<ByteBuffer, std::string> adopt(int fd, std::size_t size);

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    std::span<std::uint8_t> writable_bytes() { return {m_data, m_writable ? m_size : 0}; }

    // Makes the buffer immutable (drops the writable mapping, seals the file
    // against writes and resizing, maps it again read-only) and answers the
    // descriptor, still owned by the buffer. The transport sends a duplicate.
    std::expected<int, std::string> seal();
    int fd() const { return m_fd.get(); }
    // Seals the buffer and gives up its memory file (an empty buffer gives a
    // sealed empty one): the form in which bytes held here cross to the page.
    std::expected<UniqueFd, std::string> release_sealed() &&;

    // Shrinks a writable buffer to its first `size` bytes (a read that came
    // up short).
    std::expected<void, std::string> truncate(std::size_t size);

private:
    void reset();

    UniqueFd m_fd;
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_writable = false;
};

}  // namespace lumenbrook
