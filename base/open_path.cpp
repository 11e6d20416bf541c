#include "base/open_path.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace lumenbrook {
namespace {

// glibc 2.36 has no wrapper of its own for openat2.
int call_openat2(int folder, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
    // openat2 refuses a mode that the flags do not use.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// Whether openat2 is there, as the first call finds it (a sandbox may answer
// EPERM to a call it does not know) and as every ENOSYS since confirms.
std::atomic<bool>& has_openat2() {
    static std::atomic<bool> present = [] {
        const int fd = call_openat2(AT_FDCWD, "/", O_PATH | O_CLOEXEC, 0);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }();
    return present;
}

int open_resolved(int folder, const char* path, int flags, mode_t mode) {
    if (has_openat2().load(std::memory_order_relaxed)) {
        const int fd = call_openat2(folder, path, flags, mode);
        if (fd >= 0 || errno != ENOSYS) return fd;
        has_openat2().store(false, std::memory_order_relaxed);
    }
    return ::openat(folder, path, flags, mode);
}

// Whether the open file is one of this process's own folder under /proc,
// reached by its number, through /proc/self or /proc/thread-self, or as a
// thread of it (/proc/TID and /proc/PID/task/TID). A file of /proc whose path
// cannot be read back counts as one.
bool of_this_process(int fd) {
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0 || system.f_type != PROC_SUPER_MAGIC) return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) return true;
    const std::string_view path(target, static_cast<std::size_t>(length));
    const pid_t self = ::getpid();
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        long number = 0;
        const auto parsed = std::from_chars(part.data(), part.data() + part.size(), number);
        if (!part.empty() && parsed.ec == std::errc() && parsed.ptr == part.data() + part.size()) {
            if (number == self) return true;
            char thread[48];
            std::snprintf(thread, sizeof thread, "/proc/self/task/%ld", number);
            if (::access(thread, F_OK) == 0) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

UniqueFd open_path(int folder, const char* path, int flags, mode_t mode) {
    UniqueFd fd(open_resolved(folder, path, flags, mode));
    if (fd && of_this_process(fd.get())) {
        fd = UniqueFd();
        errno = EACCES;
    }
    return fd;
}

}  // namespace lumenbrook
