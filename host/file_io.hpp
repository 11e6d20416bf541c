#pragma once

#include "base/regular_file.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumenbrook {

// Reading is base/regular_file.hpp (open_regular_file, read_to_end,
// read_regular_file), shared with the file-system plug-in.

// Where the bytes of one save go. begin_save picks one of two ways:
//  - a new file beside the destination, renamed over it by commit, when the
//    result is what writing the destination itself would give: the
//    destination is missing, or it is a regular file that the saver may
//    write, with one link, no extended attributes (ACLs among them), and an
//    owner, group and mode that the new file can take (the saver owns it,
//    or is root). A rename is then also allowed in a sticky folder;
//  - otherwise the destination itself, opened for writing without
//    truncation (another owner's file in a shared group, a hard-linked
//    file, a file with ACLs, a folder that takes no new files, a device).
// When the system still refuses the rename (the destination is a mount
// point), commit copies the new file's bytes into the destination.
// A destination the saver may not write fails with the system's error and
// stays untouched. Through a symbolic link the link's target is saved and
// the link stays.
//
// The caller writes the bytes into fd() from its start, then calls commit
// with their count. Dropping the target without a commit removes the new
// file and leaves the destination as it was. In place nothing can be rolled
// back; what keeps the data safe there as far as it can: reserve() takes the
// room for the new bytes (and checks the process's file-size limit) before a
// byte of the destination changes, so a full disk or a size limit fails with
// the destination untouched; the bytes overwrite the old ones from the start
// and the file is cut to the new length only once all of them are written,
// then flushed. A kill or an I/O error while writing in place leaves the new
// bytes written so far followed by the rest of the old ones.
class SaveTarget {
public:
    ~SaveTarget();
    SaveTarget(SaveTarget&& other) noexcept;
    SaveTarget& operator=(SaveTarget&&) = delete;

    int fd() const { return m_fd.get(); }
    bool in_place() const { return m_new_path.empty(); }
    // Takes the room for `length` bytes where the file system can reserve it.
    std::expected<void, std::string> reserve(std::uint64_t length);
    // Makes the first `length` bytes written into fd() the destination's
    // contents and flushes them (and, after a rename, the folder) to disk.
    std::expected<void, std::string> commit(std::uint64_t length);

private:
    friend std::expected<SaveTarget, std::string> begin_save(std::string_view path);
    SaveTarget() = default;
    std::expected<void, std::string> copy_into_destination(std::uint64_t length);

    UniqueFd m_fd;
    bool m_regular = true;
    UniqueFd m_existing;  // the destination, open for writing, when a new file replaces it
    std::string m_new_path;     // the new file; empty when saving in place
    std::string m_destination;  // what the new file is renamed to
};

std::expected<SaveTarget, std::string> begin_save(std::string_view path);

// begin_save, reserve, write and commit in one step.
std::expected<void, std::string> save_file_contents(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace lumenbrook
