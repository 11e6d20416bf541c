#include "base/regular_file.hpp"

#include "base/open_path.hpp"
#include "base/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenbrook {
namespace {

std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind of file";
}

// Reads until `bytes` is full or the file ends; answers the count.
std::expected<std::size_t, std::string> read_up_to(int fd, std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + filled, std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure(errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

// The failure for what is not a regular file, or nothing.
std::optional<std::string> not_regular(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    return std::string("not a regular file (") + kind_of(mode) + ")";
}

}  // namespace

std::expected<OpenedFile, std::string> open_regular_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return os_failure(EINVAL);
    const std::string terminated(path);
    // A device is refused before it is opened, since opening some devices
    // acts (a tape rewinds, a watchdog starts); a socket cannot be opened. A
    // descriptor of the path alone (O_PATH) opens nothing of the file.
    struct stat info {};
    if (UniqueFd probe = open_path(AT_FDCWD, terminated.c_str(), O_PATH | O_CLOEXEC); probe && ::fstat(probe.get(), &info) == 0) {
        if (auto refused = not_regular(info.st_mode)) return std::unexpected(*refused);
    }
    // Without O_NONBLOCK the open of a pipe waits for a writer. The check
    // above may be stale by now: the descriptor's own type decides.
    UniqueFd fd = open_path(AT_FDCWD, terminated.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (!fd) return os_failure(errno);
    if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
    if (auto refused = not_regular(info.st_mode)) return std::unexpected(*refused);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<ByteBuffer, std::string> read_to_end(const OpenedFile& file, std::optional<ReadLimit> limit) {
    // The buffer never holds more than one byte past the ceiling: that byte
    // tells a file at the ceiling from a larger one.
    const std::uint64_t most = limit ? limit->max_bytes : UINT64_MAX;
    const auto within_ceiling = [&](std::uint64_t size) { return most == UINT64_MAX ? size : std::min(size, most + 1); };
    const auto refused = [&] { return std::unexpected(std::string(limit->refusal)); };
    if (file.size > most) return refused();
    // The size is a hint only: a file that reports none (many files under
    // /proc) or grows is read on until its end.
    std::size_t capacity = static_cast<std::size_t>(within_ceiling(file.size > 0 ? file.size : 64 * 1024));
    auto buffer = ByteBuffer::allocate(capacity);
    if (!buffer) return std::unexpected(buffer.error());
    std::size_t filled = 0;
    for (;;) {
        if (filled > most) return refused();
        if (filled == buffer->size()) {
            // Full: one more byte tells whether the file has grown.
            std::uint8_t probe;
            ssize_t n = ::read(file.fd.get(), &probe, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_failure(errno);
            if (n == 0) break;
            auto larger = ByteBuffer::allocate(static_cast<std::size_t>(within_ceiling(buffer->size() * 2)));
            if (!larger) return std::unexpected(larger.error());
            std::memcpy(larger->data(), buffer->data(), filled);
            larger->data()[filled++] = probe;
            *buffer = std::move(*larger);
            continue;
        }
        auto got = read_up_to(file.fd.get(), std::span(buffer->data() + filled, buffer->size() - filled));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    if (filled < buffer->size()) {
        if (auto shrunk = buffer->truncate(filled); !shrunk) return std::unexpected(shrunk.error());
    }
    return std::move(*buffer);
}

std::expected<void, std::string> read_in_pieces(const OpenedFile& file, std::span<std::uint8_t> scratch,
                                                const std::function<void(std::span<const std::uint8_t>)>& piece) {
    for (;;) {
        auto got = read_up_to(file.fd.get(), scratch);
        if (!got) return std::unexpected(got.error());
        if (*got > 0) piece(scratch.first(*got));
        if (*got < scratch.size()) return {};
    }
}

std::expected<ByteBuffer, std::string> read_regular_file(std::string_view path, std::optional<ReadLimit> limit) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    return read_to_end(*file, limit);
}

}  // namespace lumenbrook
