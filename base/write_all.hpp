#pragma once

#include <cstddef>
#include <cstdint>

namespace lumenbrook {

// Writes all `size` bytes of `data` to `fd`, going on after interruptions and
// short writes; answers 0, or the error number of the write that failed.
int write_all(int fd, const void* data, std::size_t size);

// The same at `offset` of the file, leaving the file's own position alone.
int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace lumenbrook
