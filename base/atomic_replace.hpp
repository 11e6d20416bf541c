#pragma once

#include "base/unique_fd.hpp"

#include <expected>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace lumenbrook {

// A step of a replacement that failed, with the system's error number.
struct ReplaceFailure {
    enum class Step { Flush, Name, Rename, Close, OpenFolder, FlushFolder };
    Step step;
    int error;
};

// A new file that takes the place of the file `name` in one folder in one
// step, so that the name holds at every moment either the old whole file or
// the new one.
//
// The new file has no name until replace() (O_TMPFILE), so that a program
// killed before then leaves nothing behind. Where the file system cannot make
// such a file it has a hidden name ".NAME.lumenbrook-save-PID-XXXXXXXXXXXX"
// from the start; replace() names an unnamed file so too for the moment
// before its rename, since a link cannot take the place of an existing name.
// Each new file is locked (flock) for as long as it is open, so that
// remove_abandoned_replacements leaves it alone. Dropping the file without a
// replace removes it and leaves the old file as it was.
class ReplacementFile {
public:
    // `folder` is the folder's descriptor (O_PATH will do), which the file
    // keeps: every step works in that folder, so a rename of a folder on the
    // way cannot move the file elsewhere. `mode` is the new file's, as for
    // open(2). Fails with the error number of the create.
    static std::expected<ReplacementFile, int> create(UniqueFd folder, std::string name, mode_t mode);

    ~ReplacementFile();
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;

    // The new file, open for reading and writing from its start.
    int fd() const { return m_fd.get(); }
    int folder() const { return m_folder.get(); }
    // The new file's hidden name in the folder; empty while it has none.
    const std::string& hidden_name() const { return m_hidden_name; }

    // Gives the new file the mode of the file it replaces; answers 0 or the
    // error number.
    int take_mode(const struct stat& old);
    // Gives it the owner, group and mode of the file it replaces; answers 0,
    // or the error number where the system refuses one of them (the process
    // neither owns the old file nor is root). The mode comes after the owner,
    // whose change clears the set-id bits.
    int take_owner_and_mode(const struct stat& old);

    // Flushes the new file's bytes, renames it over `name`, closes it and
    // flushes the folder, so that the new name is on disk. A failure up to
    // and with the rename leaves the old file untouched and the new one open,
    // so that its bytes can still be read from fd(); after the rename the new
    // file is in place even when a later step fails.
    std::expected<void, ReplaceFailure> replace();

private:
    ReplacementFile(UniqueFd folder, std::string name) : m_folder(std::move(folder)), m_name(std::move(name)) {}
    int name_unnamed_file();

    UniqueFd m_folder;
    UniqueFd m_fd;
    std::string m_name;         // the name the new file takes
    std::string m_hidden_name;  // the new file's own name while it has one
};

// Removes the hidden new files in `folder` that programs killed before their
// rename left behind (on a file system that cannot make an unnamed file, or
// between naming one and its rename), of any name: only those whose process
// runs no more and whose lock nobody holds, so that the file of a
// replacement still under way (in another program, or in one whose process
// ids this one cannot see) stays. Every writer calls it before it creates its
// own new file.
void remove_abandoned_replacements(int folder);

}  // namespace lumenbrook
