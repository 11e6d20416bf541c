#pragma once

#include "base/unique_fd.hpp"

#include <sys/types.h>

namespace lumenbrook {

// Opens `path` as openat(2) does, relative to `folder` (AT_FDCWD: the
// current folder), for a path that comes from outside: nothing it names may
// reach the open descriptors or the memory of this process through /proc.
//  - A magic link of /proc anywhere on the way (/proc/self/fd/N, /proc/PID/cwd,
//    exe, map_files/..., through /proc/self, /proc/thread-self or the number
//    alike) fails with ELOOP. Such a link is no name: opening it reopens what
//    the process holds (a memory file, a socket), wherever that lives.
//  - A file of this process's own folder under /proc (mem, environ, fd/, the
//    folder itself) fails with EACCES.
// Plain symbolic links are followed as usual (none with O_NOFOLLOW, as with
// open). On failure the descriptor is empty and errno holds the error. Where
// the system has no openat2 (Linux before 5.6, or a sandbox that filters it)
// the path is opened with openat, and only the second refusal holds.
UniqueFd open_path(int folder, const char* path, int flags, mode_t mode = 0);

}  // namespace lumenbrook
