#include "host/file_io.hpp"

#include "base/open_path.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace lumenbrook::host {
namespace {

std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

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

SaveTarget::~SaveTarget() = default;

SaveTarget::SaveTarget(SaveTarget&& other) noexcept = default;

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
    if (m_regular && ::ftruncate(fd(), static_cast<off_t>(length)) != 0) return os_failure(errno);
    if (in_place()) {
        if (m_regular && ::fsync(m_fd.get()) != 0) return os_failure(errno);
        if (int error = m_fd.close()) return os_failure(error);
        return {};
    }
    auto replaced = m_new->replace();
    if (replaced) return {};
    const int error = replaced.error().error;
    // The system can still refuse the rename (the destination is a mount
    // point, a security module objects): the bytes then go into the
    // destination itself.
    if (replaced.error().step == ReplaceFailure::Step::Rename && m_existing &&
        (error == EBUSY || error == EPERM || error == EACCES))
        return copy_into_destination(length);
    return os_failure(error);
}

std::expected<void, std::string> SaveTarget::copy_into_destination(std::uint64_t length) {
    if (auto reserved = reserve_room(m_existing.get(), length); !reserved) return reserved;
    loff_t from = 0;
    loff_t to = 0;
    while (static_cast<std::uint64_t>(from) < length) {
        ssize_t n = ::copy_file_range(fd(), &from, m_existing.get(), &to, length - static_cast<std::uint64_t>(from), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure(errno);
        if (n == 0) break;
    }
    if (::ftruncate(m_existing.get(), to) != 0 || ::fsync(m_existing.get()) != 0) return os_failure(errno);
    if (int error = m_existing.close()) return os_failure(error);
    return {};  // dropping the new file removes it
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
        target.m_new.reset();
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
    UniqueFd folder_fd = open_path(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!folder_fd) return os_failure(errno);
    remove_abandoned_replacements(folder_fd.get());
    // Opening the destination for writing (never creating it: a sticky
    // folder may refuse O_CREAT on another user's file) is the one check of
    // whether the saver may write it.
    UniqueFd existing = open_path(folder_fd.get(), name.c_str(), WRITE_FLAGS);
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

    auto new_file = ReplacementFile::create(std::move(folder_fd), name, existing ? 0600 : 0666);
    if (!new_file) {
        // A folder that refuses new files can still hold a writable file.
        const int error = new_file.error();
        if (existing && (error == EACCES || error == EPERM || error == EROFS)) return in_place(std::move(existing), true);
        return os_failure(error);
    }
    // An owner and group that the new file cannot take (another user's file
    // in a shared group) would lock the real owner out, and a mode it cannot
    // take would change who may read it: in place. Dropping the new file
    // removes it.
    if (existing && new_file->take_owner_and_mode(info) != 0) return in_place(std::move(existing), true);
    target.m_new.emplace(std::move(*new_file));
    target.m_existing = std::move(existing);
    return target;
}

std::expected<void, std::string> copy_in_order(int from, int to, std::uint64_t length) {
    std::vector<std::uint8_t> piece(std::min<std::uint64_t>(length, 1u << 20));
    for (std::uint64_t done = 0; done < length;) {
        const ssize_t got = ::pread(from, piece.data(), std::min<std::uint64_t>(piece.size(), length - done), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_failure(errno);
        if (got == 0) return std::unexpected(std::string("the call's bytes changed before they were written"));
        if (int error = write_all(to, piece.data(), static_cast<std::size_t>(got))) return os_failure(error);
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

std::expected<void, std::string> save_file_contents(std::string_view path, std::span<const std::uint8_t> bytes) {
    auto target = begin_save(path);
    if (!target) return std::unexpected(target.error());
    if (auto reserved = target->reserve(bytes.size()); !reserved) return reserved;
    if (int error = write_all(target->fd(), bytes.data(), bytes.size())) {
        target->abandon(os_error_text(error));
        return os_failure(error);
    }
    return target->commit(bytes.size());
}

}  // namespace lumenbrook::host
