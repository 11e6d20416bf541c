#include "base/atomic_replace.hpp"

#include "base/open_path.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <random>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace lumenbrook {
namespace {

constexpr std::string_view HIDDEN_MARK = ".lumenbrook-save-";

// A fresh hidden name for the new file that replaces `name`:
// ".<name>.lumenbrook-save-<process id>-<12 hex digits>" (without the name
// when it is long). The process id tells a later create whose file it is.
std::string hidden_name_for(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string stem =
        name.size() > 200 ? "." + std::string(HIDDEN_MARK.substr(1)) : "." + name + std::string(HIDDEN_MARK);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%ld-%012llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return stem + suffix;
}

// The process that made a new file of that name, or nothing for any other name.
std::optional<pid_t> maker_of(std::string_view name) {
    const auto mark = name.rfind(HIDDEN_MARK);
    if (!name.starts_with('.') || mark == std::string_view::npos) return std::nullopt;
    const std::string_view rest = name.substr(mark + HIDDEN_MARK.size());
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

}  // namespace

void remove_abandoned_replacements(int folder) {
    UniqueFd listing = open_path(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!listing) return;
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing.get()), ::closedir);
    if (!entries) return;
    const int at = listing.release();
    while (const dirent* entry = ::readdir(entries.get())) {
        const auto maker = maker_of(entry->d_name);
        if (!maker || *maker == ::getpid() || ::kill(*maker, 0) == 0 || errno != ESRCH) continue;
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

std::expected<ReplacementFile, int> ReplacementFile::create(UniqueFd folder, std::string name, mode_t mode) {
    ReplacementFile file(std::move(folder), std::move(name));
    file.m_fd = open_path(file.m_folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // EISDIR: a system that does not know O_TMPFILE.
    if (!file.m_fd && (errno == EOPNOTSUPP || errno == EISDIR)) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string hidden = hidden_name_for(file.m_name);
            file.m_fd = open_path(file.m_folder.get(), hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (file.m_fd) {
                file.m_hidden_name = std::move(hidden);
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    if (!file.m_fd) return std::unexpected(errno);
    (void)::flock(file.m_fd.get(), LOCK_EX | LOCK_NB);
    return file;
}

ReplacementFile::~ReplacementFile() {
    if (!m_hidden_name.empty()) ::unlinkat(m_folder.get(), m_hidden_name.c_str(), 0);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_folder(std::move(other.m_folder)),
      m_fd(std::move(other.m_fd)),
      m_name(std::move(other.m_name)),
      m_hidden_name(std::exchange(other.m_hidden_name, {})) {}

int ReplacementFile::take_mode(const struct stat& old) {
    return ::fchmod(m_fd.get(), old.st_mode & 07777) == 0 ? 0 : errno;
}

int ReplacementFile::take_owner_and_mode(const struct stat& old) {
    if (::fchown(m_fd.get(), old.st_uid, old.st_gid) != 0) return errno;
    return take_mode(old);
}

// Gives the unnamed new file a hidden name of its own, through the link that
// /proc keeps of its descriptor (which needs no privilege), or through the
// descriptor itself where /proc is missing (which needs CAP_DAC_READ_SEARCH).
int ReplacementFile::name_unnamed_file() {
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", m_fd.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string hidden = hidden_name_for(m_name);
        int linked = ::linkat(AT_FDCWD, own, m_folder.get(), hidden.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(m_fd.get(), "", m_folder.get(), hidden.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            m_hidden_name = std::move(hidden);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

std::expected<void, ReplaceFailure> ReplacementFile::replace() {
    using Step = ReplaceFailure::Step;
    auto failed = [](Step step, int error) { return std::unexpected(ReplaceFailure{step, error}); };
    if (::fdatasync(m_fd.get()) != 0) return failed(Step::Flush, errno);
    if (m_hidden_name.empty())
        if (int error = name_unnamed_file()) return failed(Step::Name, error);
    if (::renameat(m_folder.get(), m_hidden_name.c_str(), m_folder.get(), m_name.c_str()) != 0)
        return failed(Step::Rename, errno);
    m_hidden_name.clear();
    if (int error = m_fd.close()) return failed(Step::Close, error);
    // The new name is on disk only once the folder is flushed.
    UniqueFd folder_fd(::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) return failed(Step::OpenFolder, errno);
    // EINVAL: a file system that has nothing to flush for a folder.
    if (::fsync(folder_fd.get()) != 0 && errno != EINVAL) return failed(Step::FlushFolder, errno);
    return {};
}

}  // namespace lumenbrook
