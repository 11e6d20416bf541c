#pragma once

#include "base/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <fcntl.h>
#include <string>

namespace lumenbrook {

// The seals that make a memory file's bytes fixed for whoever maps it: no
// write, no shrinking, no growing, and no change of the seals.
inline constexpr int FIXED_SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A new, empty memory file named `label` (a name for debugging only) that
// may be sealed later. Fails with "memfd_create: <error>".
std::expected<UniqueFd, std::string> make_memory_file(const char* label);

// Seals `fd` with FIXED_SEALS. Fails with "F_ADD_SEALS: <error>".
std::expected<void, std::string> seal_memory_file(int fd);

// A memory file holding a copy of the `size` bytes at `data`, sealed with
// FIXED_SEALS so that the receiver may map it without a copy. Fails with the
// step's name and its error ("write: <error>").
std::expected<UniqueFd, std::string> sealed_memory_copy(const char* label, const void* data, std::size_t size);

// Whether `fd` is a memory file that carries every seal of `seals`.
bool sealed_against(int fd, int seals);

// The size of the file `fd`, or 0 when it cannot be told.
std::uint64_t file_size(int fd);

}  // namespace lumenbrook
