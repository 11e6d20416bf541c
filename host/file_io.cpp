#include "host/file_io.hpp"

#include "base/open_path.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <random>
#include <signal.h>
#include <utility>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

constexpr std::string_view SAVE_MARK = ".lumenbrook-save-";

// A fresh hidden name for the new file of a save of `name`:
// ".<name>.lumenbrook-save-<process id>-<12 hex digits>" (without the name
// when it is long). The process id tells a later save whose file it is.
std::string new_file_name(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem = name.size() > 200 ? "." + std::string(SAVE_MARK.substr(1)) : "." + name + std::string(SAVE_MARK);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%ld-%012llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return stem + suffix;
}

// The process that made a new file of that name, or nothing for any other name.
std::optional<pid_t> saver_of(std::string_view name) {
    const auto mark = name.rfind(SAVE_MARK);
    if (!name.starts_with('.') || mark == std::string_view::npos) return std::nullopt;
    const std::string_view rest = name.substr(mark + SAVE_MARK.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != 12) return std::nullopt;
    for (char c : rest.substr(dash + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    long pid = 0;
    const auto parsed = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (dash == 0 || parsed.ec != std::errc() || parsed.ptr != rest.data() + dash || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Removes the new files that saves into `folder` left behind when their
// program was killed before the commit (on a file system that cannot make an
// unnamed file, or between naming one and its rename). A file is removed only
// when the process in its name runs no more and nothing holds the lock that
// every save takes on its new file, so that the file of a save still under
// way (in another program, or in one whose process ids this one cannot see)
// stays.
void remove_abandoned_saves(int folder) {
    UniqueFd listing = open_path(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!listing) return;
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing.get()), ::closedir);
    if (!entries) return;
    const int at = listing.release();
    while (const dirent* entry = ::readdir(entries.get())) {
        const auto saver = saver_of(entry->d_name);
        if (!saver || *saver == ::getpid() || ::kill(*saver, 0) == 0 || errno != ESRCH) continue;
        UniqueFd file = open_path(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        struct stat named {};
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
            continue;
        ::unlinkat(at, entry->d_name, 0);
    }
}

// Makes the new file of a save in `folder`: unnamed (O_TMPFILE) where the file
// system can, so that a program killed before its commit leaves nothing; else
// a new hidden name, filled in `named`. Answers the descriptor, or an empty
// one with errno set. Either way the file is locked for as long as it is open.
UniqueFd create_new_file(int folder, const std::string& name, mode_t mode, std::string& named) {
    UniqueFd fd = open_path(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // EISDIR: a system that does not know O_TMPFILE.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR)) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            named = new_file_name(name);
            fd = open_path(folder, named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd || errno != EEXIST) break;
        }
        if (!fd) {
            const int error = errno;
            named.clear();
            errno = error;
        }
    }
    if (fd) (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    return fd;
}

// Whether the free room that the file system reports, with the blocks of the
// file itself, which an overwrite uses again, holds `length` bytes and the
// blocks that map them (at most one for every 256 data blocks, as ext2 with
// 1 KiB blocks needs). A file system that reports no figures passes.
bool room_for(int fd, std::uint64_t length) {
    struct statvfs disk {};
    struct stat file {};
    if (::fstatvfs(fd, &disk) != 0 || ::fstat(fd, &file) != 0 || disk.f_blocks == 0) return true;
    const std::uint64_t unit = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    // Root may use the blocks that the file system keeps back from others.
    const std::uint64_t free_blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    const std::uint64_t room = free_blocks * unit + static_cast<std::uint64_t>(file.st_blocks) * 512;
    return length + length / 256 + 16 * unit <= room;
}

// Takes the room for `length` bytes at the start of a regular file where the
// file system can reserve it, without changing the file's size; where it
// cannot, checks that the room is there.
std::expected<void, std::string> reserve_room(int fd, std::uint64_t length) {
    if (length == 0) return {};
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
        return os_failure(EFBIG);
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) return os_failure(error);
        if (!room_for(fd, length)) return os_failure(ENOSPC);
    }
    return {};
}

// The path as one line of text: control characters become '?'.
std::string printable(std::string_view path) {
    std::string line(path);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return line;
}

}  // namespace

SaveTarget::~SaveTarget() {
    if (!m_new_name.empty()) ::unlinkat(m_folder.get(), m_new_name.c_str(), 0);
}

SaveTarget::SaveTarget(SaveTarget&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_regular(other.m_regular),
      m_abandoned(other.m_abandoned),
      m_path(std::move(other.m_path)),
      m_folder(std::move(other.m_folder)),
      m_existing(std::move(other.m_existing)),
      m_name(std::move(other.m_name)),
      m_new_name(std::exchange(other.m_new_name, {})) {}

std::expected<void, std::string> SaveTarget::reserve(std::uint64_t length) {
    if (!m_regular) return {};
    return reserve_room(m_fd.get(), length);
}

void SaveTarget::abandon(std::string_view why) {
    if (!in_place() || !m_regular || m_abandoned) return;
    m_abandoned = true;
    std::fprintf(stderr,
                 "LumenBrook: the save of %s stopped while it wrote over the file in place (%s); the file may be "
                 "incomplete: the new bytes written so far, then the rest of the old ones\n",
                 printable(m_path).c_str(), printable(why).c_str());
}

std::expected<void, std::string> SaveTarget::commit(std::uint64_t length) {
    auto committed = commit_bytes(length);
    if (!committed) abandon(committed.error());
    return committed;
}

std::expected<void, std::string> SaveTarget::commit_bytes(std::uint64_t length) {
    if (m_regular) {
        if (::ftruncate(m_fd.get(), static_cast<off_t>(length)) != 0) return os_failure(errno);
        if ((in_place() ? ::fsync(m_fd.get()) : ::fdatasync(m_fd.get())) != 0) return os_failure(errno);
    }
    if (in_place()) {
        if (int error = m_fd.close()) return os_failure(error);
        return {};
    }
    if (m_new_name.empty()) {
        if (auto named = name_new_file(); !named) return named;
    }
    if (::renameat(m_folder.get(), m_new_name.c_str(), m_folder.get(), m_name.c_str()) != 0) {
        const int error = errno;
        // The system can still refuse the rename (the destination is a mount
        // point, a security module objects): the bytes then go into the
        // destination itself.
        if (!m_existing || (error != EBUSY && error != EPERM && error != EACCES)) return os_failure(error);
        return copy_into_destination(length);
    }
    m_new_name.clear();
    if (int error = m_fd.close()) return os_failure(error);
    // The new name is on disk only once the folder is flushed.
    UniqueFd folder_fd(::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) return os_failure(errno);
    // EINVAL: a file system that has nothing to flush for a folder.
    if (::fsync(folder_fd.get()) != 0 && errno != EINVAL) return os_failure(errno);
    return {};
}

// Gives the unnamed new file a hidden name of its own, through the link that
// /proc keeps of its descriptor (which needs no privilege), or through the
// descriptor itself where /proc is missing (which needs CAP_DAC_READ_SEARCH).
std::expected<void, std::string> SaveTarget::name_new_file() {
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", m_fd.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = new_file_name(m_name);
        int linked = ::linkat(AT_FDCWD, own, m_folder.get(), name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = ::linkat(m_fd.get(), "", m_folder.get(), name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            m_new_name = std::move(name);
            return {};
        }
        if (errno != EEXIST) return os_failure(errno);
    }
    return os_failure(EEXIST);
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
    // A magic link of /proc on the way is one of the host's own descriptors,
    // and a file of its own folder there its memory: refused before anything
    // looks further (the system's own error for every other path comes from
    // the steps below, as it always did).
    if (UniqueFd probe = open_path(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC); !probe && (errno == ELOOP || errno == EACCES))
        return os_failure(errno);
    SaveTarget target;
    target.m_path = path;
    auto in_place = [&](UniqueFd fd, bool regular) -> std::expected<SaveTarget, std::string> {
        // The descriptor was opened without blocking so that a pipe with no
        // reader fails at once; the caller's writes block as usual.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
        target.m_fd = std::move(fd);
        target.m_regular = regular;
        target.m_folder = UniqueFd();
        return std::move(target);
    };
    constexpr int WRITE_FLAGS = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Creates the file where no new file can take its place; the open's own
    // error is the answer otherwise.
    auto create_in_place = [&](const std::string& where) -> std::expected<SaveTarget, std::string> {
        UniqueFd fd = open_path(AT_FDCWD, where.c_str(), WRITE_FLAGS | O_CREAT, 0666);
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

    // Every step below works in the folder that this one descriptor names,
    // so a rename of a folder on the way cannot move the save elsewhere.
    target.m_folder = open_path(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!target.m_folder) return os_failure(errno);
    remove_abandoned_saves(target.m_folder.get());
    // Opening the destination for writing (never creating it: a sticky
    // folder may refuse O_CREAT on another user's file) is the one check of
    // whether the saver may write it.
    UniqueFd existing = open_path(target.m_folder.get(), name.c_str(), WRITE_FLAGS);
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

    UniqueFd fd = create_new_file(target.m_folder.get(), name, existing ? 0600 : 0666, target.m_new_name);
    if (!fd) {
        const int error = errno;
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
            if (!target.m_new_name.empty()) ::unlinkat(target.m_folder.get(), target.m_new_name.c_str(), 0);
            target.m_new_name.clear();
            return in_place(std::move(existing), true);
        }
    }
    target.m_fd = std::move(fd);
    target.m_existing = std::move(existing);
    target.m_name = name;
    return target;
}

std::expected<void, std::string> copy_in_order(int from, int to, std::uint64_t length) {
    std::vector<std::uint8_t> piece(std::min<std::uint64_t>(length, 1u << 20));
    for (std::uint64_t done = 0; done < length;) {
        const ssize_t got = ::pread(from, piece.data(), std::min<std::uint64_t>(piece.size(), length - done), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_failure(errno);
        if (got == 0) return std::unexpected(std::string("the call's bytes changed before they were written"));
        if (int error = write_all(to, {piece.data(), static_cast<std::size_t>(got)})) return os_failure(error);
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

std::expected<void, std::string> save_file_contents(std::string_view path, std::span<const std::uint8_t> bytes) {
    auto target = begin_save(path);
    if (!target) return std::unexpected(target.error());
    if (auto reserved = target->reserve(bytes.size()); !reserved) return reserved;
    if (int error = write_all(target->fd(), bytes)) {
        target->abandon(os_error_text(error));
        return os_failure(error);
    }
    return target->commit(bytes.size());
}

}  // namespace lumenbrook
