#include "base/byte_buffer.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace lumenbrook::shell {
namespace {

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

ByteBuffer::~ByteBuffer() { reset(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_writable(std::exchange(other.m_writable, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_writable = std::exchange(other.m_writable, false);
    }
    return *this;
}

void ByteBuffer::reset() {
    if (m_data != nullptr && m_size != 0) munmap(m_data, m_size);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
}

std::expected<ByteBuffer, std::string> ByteBuffer::allocate(std::size_t size) {
    ByteBuffer buffer;
    buffer.m_writable = true;
    if (size == 0) return buffer;
    int fd = memfd_create("lumenbrook-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return std::unexpected(errno_text("memfd_create"));
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        auto error = errno_text("ftruncate");
        close(fd);
        return std::unexpected(error);
    }
    // The buffer is about to be filled whole: allocating its pages in one go
    // is much cheaper than taking a page fault for each while it is written.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        auto error = errno_text("mmap");
        close(fd);
        return std::unexpected(error);
    }
    buffer.m_fd = fd;
    buffer.m_data = static_cast<std::uint8_t*>(map);
    buffer.m_size = size;
    return buffer;
}

std::expected<ByteBuffer, std::string> ByteBuffer::copy_of(std::span<const std::uint8_t> bytes) {
    auto buffer = allocate(bytes.size());
    if (buffer && !bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
    return buffer;
}

std::expected<ByteBuffer, std::string> ByteBuffer::adopt(int fd, std::size_t size) {
    ByteBuffer buffer;
    if (size == 0) {
        if (fd >= 0) close(fd);
        return buffer;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        auto error = errno_text("mmap");
        close(fd);
        return std::unexpected(error);
    }
    buffer.m_fd = fd;
    buffer.m_data = static_cast<std::uint8_t*>(map);
    buffer.m_size = size;
    return buffer;
}

std::expected<void, std::string> ByteBuffer::truncate(std::size_t size) {
    if (!m_writable || size >= m_size) return {};
    if (size == 0) {
        reset();
        m_writable = true;
        return {};
    }
    if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) return std::unexpected(errno_text("ftruncate"));
    void* map = mremap(m_data, m_size, size, 0);
    if (map == MAP_FAILED) return std::unexpected(errno_text("mremap"));
    m_data = static_cast<std::uint8_t*>(map);
    m_size = size;
    return {};
}

std::expected<int, std::string> ByteBuffer::seal() {
    if (m_fd < 0) return -1;
    if (m_writable) {
        munmap(m_data, m_size);
        m_data = nullptr;
        if (fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return std::unexpected(errno_text("F_ADD_SEALS"));
        void* map = mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_fd, 0);
        if (map == MAP_FAILED) return std::unexpected(errno_text("mmap"));
        m_data = static_cast<std::uint8_t*>(map);
        m_writable = false;
    }
    return m_fd;
}

std::expected<UniqueFd, std::string> ByteBuffer::release_sealed() && {
    if (m_fd < 0) {
        UniqueFd empty(memfd_create("lumenbrook-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!empty) return std::unexpected(errno_text("memfd_create"));
        if (fcntl(empty.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return std::unexpected(errno_text("F_ADD_SEALS"));
        return empty;
    }
    if (auto sealed = seal(); !sealed) return std::unexpected(sealed.error());
    UniqueFd fd(std::exchange(m_fd, -1));
    reset();
    return fd;
}

}  // namespace lumenbrook::shell
