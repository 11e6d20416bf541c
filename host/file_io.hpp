#pragma once

#include "base/atomic_replace.hpp"
#include "base/regular_file.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenbrook::host {

// Reading is base/regular_file.hpp (open_regular_file, read_to_end,
// read_regular_file), shared with the file-system plug-in.

// Where the bytes of one save go. begin_save picks one of two ways:
//  - a new file in the destination's folder, which commit makes the
//    destination by a rename, when the result is what writing the
//    destination itself would give: the destination is missing, or it is a
//    regular file that the saver may write, with one link, no extended
//    attributes (ACLs among them), and an owner, group and mode that the new
//    file can take (the saver owns it, or is root). A rename is then also
//    allowed in a sticky folder. The new file (base/atomic_replace.hpp, which
//    the settings store writes through too) has no name until commit
//    (O_TMPFILE), so a program killed before then leaves nothing behind;
//    where the file system cannot make such a file, it has a hidden name
//    ".NAME.lumenbrook-save-PID-XXXXXXXXXXXX" from the start. Commit names an
//    unnamed file so too for the moment before its rename. Each save removes
//    the hidden files in its folder whose process is gone and whose lock
//    (each new file is locked while it is open) nobody holds;
//  - otherwise the destination itself, opened for writing without
//    truncation (another owner's file in a shared group, a hard-linked
//    file, a file with ACLs, a folder that takes no new files, a device).
// When the system still refuses the rename (the destination is a mount
// point), commit copies the new file's bytes into the destination.
// A destination the saver may not write fails with the system's error and
// stays untouched. Through a symbolic link the link's target is saved and
// the link stays; a path through one of /proc's magic links, or into the
// host's own folder there, fails (base/open_path.hpp) before anything is
// opened for writing.
//
// The caller writes the bytes into fd() from its start, then calls commit
// with their count. Dropping the target without a commit removes the new
// file and leaves the destination as it was. In place nothing can be rolled
// back; what keeps the data safe there as far as it can: reserve() takes the
// room for the new bytes (and checks the process's file-size limit) before a
// byte of the destination changes, so a full disk or a size limit fails with
// the destination untouched (where the file system cannot reserve room, the
// free room it reports is checked instead); the bytes overwrite the old ones
// from the start and the file is cut to the new length only once all of
// them are written, then flushed. A kill or an I/O error while writing in
// place leaves the new bytes written so far followed by the rest of the old
// ones; abandon() says so on standard error when the writer gives up.
class SaveTarget {
public:
    ~SaveTarget();
    SaveTarget(SaveTarget&& other) noexcept;
    SaveTarget& operator=(SaveTarget&&) = delete;

    int fd() const { return m_new ? m_new->fd() : m_fd.get(); }
    bool in_place() const { return !m_new; }
    // False for a destination that is not a regular file (a pipe, a device).
    bool regular() const { return m_regular; }
    // Takes the room for `length` bytes where the file system can reserve it,
    // and otherwise checks that the room is there.
    std::expected<void, std::string> reserve(std::uint64_t length);
    // Makes the first `length` bytes written into fd() the destination's
    // contents and flushes them (and, after a rename, the folder) to disk.
    // A failure in place is reported as abandon() reports it.
    std::expected<void, std::string> commit(std::uint64_t length);
    // The writing stopped for `why` and no commit follows. For a regular file
    // written in place, one line on standard error names the file, which may
    // now be incomplete; a new file is simply removed with the target.
    void abandon(std::string_view why);

private:
    friend std::expected<SaveTarget, std::string> begin_save(std::string_view path);
    SaveTarget() = default;
    std::expected<void, std::string> commit_bytes(std::uint64_t length);
    std::expected<void, std::string> copy_into_destination(std::uint64_t length);

    UniqueFd m_fd;  // the destination, in place
    bool m_regular = true;
    bool m_abandoned = false;
    std::string m_path;                    // as the caller named it
    std::optional<ReplacementFile> m_new;  // the new file that replaces the destination; none in place
    UniqueFd m_existing;                   // the destination, open for writing, when a new file replaces it
};

std::expected<SaveTarget, std::string> begin_save(std::string_view path);

// Writes the first `length` bytes of `from` (read at their offsets) into
// `to` with plain writes, in order: for a destination that cannot seek.
std::expected<void, std::string> copy_in_order(int from, int to, std::uint64_t length);

// begin_save, reserve, write and commit in one step.
std::expected<void, std::string> save_file_contents(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace lumenbrook::host
