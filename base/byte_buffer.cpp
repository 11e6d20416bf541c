/*
 * Holds a byte block in a memory file mapped into this process, so that its descriptor can be
 * passed on instead of the bytes. allocate maps a new file writable and shared, while adopt maps a
 * received descriptor read-only. seal swaps the writable mapping for a read-only one after sealing
 * the file, and release_sealed then hands the descriptor away. A zero-size buffer holds neither a
 * descriptor nor a mapping.
 */
#include "base/byte_buffer.hpp"

#include "base/memory_file.hpp"
#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace lumenbrook {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + os_error_text(errno); }

}  // namespace

ByteBuffer::~ByteBuffer() { reset(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_writable(std::exchange(other.m_writable, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        // Drops this buffer's own mapping and descriptor before taking the other's; the self check
        // keeps a self-move from unmapping what it keeps.
        reset();
        m_fd = std::move(other.m_fd);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_writable = std::exchange(other.m_writable, false);
    }
    return *this;
}

void ByteBuffer::reset() {
    // A zero-size buffer never mapped anything, since mmap refuses length zero.
    if (m_data != nullptr && m_size != 0) munmap(m_data, m_size);
    m_fd = UniqueFd();
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
}

std::expected<ByteBuffer, std::string> ByteBuffer::allocate(std::size_t size) {
    ByteBuffer buffer;
    buffer.m_writable = true;
    // Zero bytes gives a writable buffer with no file, because a mapping of length zero cannot
    // exist.
    if (size == 0) return buffer;
    auto made = make_memory_file("lumenbrook-bytes");
    if (!made) return std::unexpected(made.error());
    UniqueFd fd = std::move(*made);
    // Growing the new file with ftruncate also fills it with zeros, which gives allocate its
    // zero-filled promise.
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return std::unexpected(errno_text("ftruncate"));
    // The buffer is about to be filled whole: allocating its pages in one go
    // is much cheaper than taking a page fault for each while it is written.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (map == MAP_FAILED) return std::unexpected(errno_text("mmap"));
    // The mapping is shared, so writes land in the memory file itself and travel with the
    // descriptor kept here.
    buffer.m_fd = std::move(fd);
    buffer.m_data = static_cast<std::uint8_t*>(map);
    buffer.m_size = size;
    return buffer;
}

std::expected<ByteBuffer, std::string> ByteBuffer::copy_of(std::span<const std::uint8_t> bytes) {
    auto buffer = allocate(bytes.size());
    if (buffer && !bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
    return buffer;
}

std::expected<ByteBuffer, std::string> ByteBuffer::adopt(int received, std::size_t size) {
    // Owned from here on, so the descriptor is closed on the failure path and in the zero-size
    // case.
    UniqueFd fd(received);
    ByteBuffer buffer;
    if (size == 0) return buffer;
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return std::unexpected(errno_text("mmap"));
    buffer.m_fd = std::move(fd);
    buffer.m_data = static_cast<std::uint8_t*>(map);
    buffer.m_size = size;
    return buffer;
}

std::expected<void, std::string> ByteBuffer::truncate(std::size_t size) {
    // Only shrinking a writable buffer does anything; read-only buffers and sizes at or above the
    // current one are left alone.
    if (!m_writable || size >= m_size) return {};
    // Shrinking to zero drops the file and mapping, as a 0-byte read into a 4096-byte buffer
    // would, but keeps the buffer writable.
    if (size == 0) {
        reset();
        m_writable = true;
        return {};
    }
    if (ftruncate(m_fd.get(), static_cast<off_t>(size)) != 0) return std::unexpected(errno_text("ftruncate"));
    // Without flags, mremap shrinks the mapping in place.
    void* map = mremap(m_data, m_size, size, 0);
    if (map == MAP_FAILED) return std::unexpected(errno_text("mremap"));
    m_data = static_cast<std::uint8_t*>(map);
    m_size = size;
    return {};
}

std::expected<int, std::string> ByteBuffer::seal() {
    // An empty buffer has no descriptor and answers -1.
    if (!m_fd) return -1;
    if (m_writable) {
        // The writable mapping goes first, because a memory file refuses a write seal while a
        // shared writable mapping of it exists.
        munmap(m_data, m_size);
        m_data = nullptr;
        if (auto sealed = seal_memory_file(m_fd.get()); !sealed) return std::unexpected(sealed.error());
        void* map = mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_fd.get(), 0);
        if (map == MAP_FAILED) return std::unexpected(errno_text("mmap"));
        m_data = static_cast<std::uint8_t*>(map);
        m_writable = false;
    }
    return m_fd.get();
}

std::expected<UniqueFd, std::string> ByteBuffer::release_sealed() && {
    // An empty buffer has no file to give, so a fresh sealed empty memory file is made, and the
    // caller always receives a descriptor.
    if (!m_fd) {
        auto empty = make_memory_file("lumenbrook-bytes");
        if (!empty) return empty;
        if (auto sealed = seal_memory_file(empty->get()); !sealed) return std::unexpected(sealed.error());
        return empty;
    }
    if (auto sealed = seal(); !sealed) return std::unexpected(sealed.error());
    // Moving the descriptor out first lets reset unmap the view without closing the file being
    // returned.
    UniqueFd fd = std::move(m_fd);
    reset();
    return fd;
}

}  // namespace lumenbrook
