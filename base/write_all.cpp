#include "base/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace lumenbrook {
namespace {

// One write takes at most this much, well below what the kernel caps a call
// at, so that every piece's count fits its return value.
constexpr std::size_t MAX_WRITE = std::size_t{1} << 30;

template <typename Write>
int write_loop(const void* data, std::size_t size, Write write_piece) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write_piece(bytes + done, std::min(size - done, MAX_WRITE), done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int write_all(int fd, const void* data, std::size_t size) {
    return write_loop(data, size, [fd](const std::uint8_t* piece, std::size_t length, std::size_t) {
        return ::write(fd, piece, length);
    });
}

int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    return write_loop(data, size, [fd, offset](const std::uint8_t* piece, std::size_t length, std::size_t done) {
        return ::pwrite(fd, piece, length, static_cast<off_t>(offset + done));
    });
}

}  // namespace lumenbrook
