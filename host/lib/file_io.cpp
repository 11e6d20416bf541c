#include "file_io.hpp"

#include "shell/os_error.hpp"
#include "shell/unique_fd.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenbrook {
namespace {

std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

// Writes everything; answers 0 or the error number.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The plain form: open with truncation and write. Used where no new file can
// take the destination's place.
std::expected<void, std::string> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_failure(errno);
    if (int error = write_all(fd.get(), bytes)) return os_failure(error);
    if (int error = fd.close()) return os_failure(error);
    return {};
}

// Creates a new file with a name of its own in `folder`; answers its
// descriptor (or -1 with errno set) and fills `path`.
int create_sibling(const std::string& folder, const std::string& name, mode_t mode, std::string& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem = name.size() > 200 ? std::string(".lumenbrook-save") : "." + name + ".lumenbrook-save";
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "-%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        path = folder + "/" + stem + suffix;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::expected<shell::ByteBuffer, std::string> read_whole_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_failure(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
    // The size is a hint only: files that report none (or grow) are read on.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    if (capacity == 0) capacity = 64 * 1024;
    auto buffer = shell::ByteBuffer::allocate(capacity);
    if (!buffer) return std::unexpected(buffer.error());
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer->size()) {
            std::uint8_t probe;
            ssize_t n = ::read(fd.get(), &probe, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_failure(errno);
            if (n == 0) break;
            auto larger = shell::ByteBuffer::allocate(buffer->size() * 2);
            if (!larger) return std::unexpected(larger.error());
            std::memcpy(larger->data(), buffer->data(), filled);
            larger->data()[filled++] = probe;
            *buffer = std::move(*larger);
            continue;
        }
        ssize_t n = ::read(fd.get(), buffer->data() + filled, std::min<std::size_t>(buffer->size() - filled, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (auto shrunk = buffer->truncate(filled); !shrunk) return std::unexpected(shrunk.error());
    return std::move(*buffer);
}

std::expected<void, std::string> replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string target = path;
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        char resolved[PATH_MAX];
        // A dangling link is written through, which creates its target.
        if (::realpath(path.c_str(), resolved) == nullptr) return write_in_place(path, bytes);
        target = resolved;
    }
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) return write_in_place(target, bytes);

    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // No file name to put a sibling beside (the empty path, "dir/", ".."):
    // the plain open gives the system's own error.
    if (name.empty() || name == "." || name == "..") return write_in_place(target, bytes);

    std::string sibling;
    UniqueFd fd(create_sibling(folder, name, exists ? 0600 : 0666, sibling));
    if (fd.get() < 0) {
        const int error = errno;
        // A folder that refuses new files can still hold a writable file.
        if (exists && (error == EACCES || error == EPERM || error == EROFS)) return write_in_place(target, bytes);
        return os_failure(error);
    }
    auto fail = [&](int error) {
        ::unlink(sibling.c_str());
        return os_failure(error);
    };
    if (exists) {
        if (::fchmod(fd.get(), info.st_mode & 07777) != 0) return fail(errno);
        (void)!::fchown(fd.get(), info.st_uid, info.st_gid);  // keeps the owner where we may
    }
    if (int error = write_all(fd.get(), bytes)) return fail(error);
    if (::fdatasync(fd.get()) != 0) return fail(errno);
    if (int error = fd.close()) return fail(error);
    if (::rename(sibling.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace lumenbrook
