#include "host/file_io.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Creates a new file with a name of its own in `folder`; answers its
// descriptor (or -1 with errno set) and fills `path`.
int create_sibling(const std::string& folder, const std::string& name, mode_t mode, std::string& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem = name.size() > 200 ? std::string(".lumenbrook-save") : "." + name + ".lumenbrook-save";
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "-%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        path = folder + "/" + stem + suffix;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Takes the room for `length` bytes at the start of a regular file where the
// file system can reserve it, without changing the file's size.
std::expected<void, std::string> reserve_room(int fd, std::uint64_t length) {
    if (length == 0) return {};
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
        return os_failure(EFBIG);
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
        const int error = errno;
        // A file system that cannot reserve room is written without it.
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) return os_failure(error);
    }
    return {};
}

}  // namespace

SaveTarget::~SaveTarget() {
    if (!m_new_path.empty()) ::unlink(m_new_path.c_str());
}

SaveTarget::SaveTarget(SaveTarget&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_regular(other.m_regular),
      m_existing(std::move(other.m_existing)),
      m_new_path(std::exchange(other.m_new_path, {})),
      m_destination(std::move(other.m_destination)) {}

std::expected<void, std::string> SaveTarget::reserve(std::uint64_t length) {
    if (!m_regular) return {};
    return reserve_room(m_fd.get(), length);
}

std::expected<void, std::string> SaveTarget::commit(std::uint64_t length) {
    if (m_regular) {
        if (::ftruncate(m_fd.get(), static_cast<off_t>(length)) != 0) return os_failure(errno);
        if ((in_place() ? ::fsync(m_fd.get()) : ::fdatasync(m_fd.get())) != 0) return os_failure(errno);
    }
    if (in_place()) {
        if (int error = m_fd.close()) return os_failure(error);
        return {};
    }
    if (::rename(m_new_path.c_str(), m_destination.c_str()) != 0) {
        const int error = errno;
        // The system can still refuse the rename (the destination is a mount
        // point, a security module objects): the bytes then go into the
        // destination itself.
        if (!m_existing || (error != EBUSY && error != EPERM && error != EACCES)) return os_failure(error);
        return copy_into_destination(length);
    }
    m_new_path.clear();
    if (int error = m_fd.close()) return os_failure(error);
    // The new name is on disk only once the folder is flushed.
    const auto slash = m_destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_destination.substr(0, slash);
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) return os_failure(errno);
    // EINVAL: a file system that has nothing to flush for a folder.
    if (::fsync(folder_fd.get()) != 0 && errno != EINVAL) return os_failure(errno);
    return {};
}

std::expected<void, std::string> SaveTarget::copy_into_destination(std::uint64_t length) {
    if (auto reserved = reserve_room(m_existing.get(), length); !reserved) return reserved;
    loff_t from = 0;
    loff_t to = 0;
    while (static_cast<std::uint64_t>(from) < length) {
        ssize_t n = ::copy_file_range(m_fd.get(), &from, m_existing.get(), &to, length - static_cast<std::uint64_t>(from), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure(errno);
        if (n == 0) break;
    }
    if (::ftruncate(m_existing.get(), to) != 0 || ::fsync(m_existing.get()) != 0) return os_failure(errno);
    if (int error = m_existing.close()) return os_failure(error);
    return {};  // the destructor removes the new file
}

std::expected<SaveTarget, std::string> begin_save(std::string_view asked) {
    if (asked.find('\0') != std::string_view::npos) return os_failure(EINVAL);
    const std::string path(asked);
    SaveTarget target;
    auto in_place = [&](UniqueFd fd, bool regular) -> std::expected<SaveTarget, std::string> {
        // The descriptor was opened without blocking so that a pipe with no
        // reader fails at once; the caller's writes block as usual.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
        target.m_fd = std::move(fd);
        target.m_regular = regular;
        return std::move(target);
    };
    constexpr int WRITE_FLAGS = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Creates the file where no new file can take its place; the open's own
    // error is the answer otherwise.
    auto create_in_place = [&](const std::string& where) -> std::expected<SaveTarget, std::string> {
        UniqueFd fd(::open(where.c_str(), WRITE_FLAGS | O_CREAT, 0666));
        if (!fd) return os_failure(errno);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
        return in_place(std::move(fd), S_ISREG(info.st_mode));
    };

    std::string destination = path;
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        char resolved[PATH_MAX];
        // A dangling link is written through, which creates its target.
        if (::realpath(path.c_str(), resolved) == nullptr) return create_in_place(path);
        destination = resolved;
    }
    const auto slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // No file name to put a new file beside (the empty path, "dir/", ".."):
    // the plain open gives the system's own error.
    if (name.empty() || name == "." || name == "..") return create_in_place(destination);

    // Opening the destination for writing (never creating it: a sticky
    // folder may refuse O_CREAT on another user's file) is the one check of
    // whether the saver may write it.
    UniqueFd existing(::open(destination.c_str(), WRITE_FLAGS));
    struct stat info {};
    if (!existing) {
        if (errno != ENOENT) return os_failure(errno);
    } else {
        if (::fstat(existing.get(), &info) != 0) return os_failure(errno);
        if (!S_ISREG(info.st_mode)) return in_place(std::move(existing), false);
        // Every other name of the file sees the new bytes only in place; a
        // new file would not carry the extended attributes.
        if (info.st_nlink > 1 || ::flistxattr(existing.get(), nullptr, 0) > 0) return in_place(std::move(existing), true);
    }

    UniqueFd fd(create_sibling(folder, name, existing ? 0600 : 0666, target.m_new_path));
    if (!fd) {
        const int error = errno;
        target.m_new_path.clear();
        // A folder that refuses new files can still hold a writable file.
        if (existing && (error == EACCES || error == EPERM || error == EROFS)) return in_place(std::move(existing), true);
        return os_failure(error);
    }
    if (existing) {
        // An owner and group that the new file cannot take (another user's
        // file in a shared group) would lock the real owner out, and a mode
        // it cannot take would change who may read it: in place. fchmod comes
        // after fchown, which clears the set-id bits.
        if (::fchown(fd.get(), info.st_uid, info.st_gid) != 0 || ::fchmod(fd.get(), info.st_mode & 07777) != 0) {
            ::unlink(target.m_new_path.c_str());
            target.m_new_path.clear();
            return in_place(std::move(existing), true);
        }
    }
    target.m_fd = std::move(fd);
    target.m_existing = std::move(existing);
    target.m_destination = std::move(destination);
    return target;
}

std::expected<void, std::string> save_file_contents(std::string_view path, std::span<const std::uint8_t> bytes) {
    auto target = begin_save(path);
    if (!target) return std::unexpected(target.error());
    if (auto reserved = target->reserve(bytes.size()); !reserved) return reserved;
    if (int error = write_all(target->fd(), bytes)) return os_failure(error);
    return target->commit(bytes.size());
}

}  // namespace lumenbrook
