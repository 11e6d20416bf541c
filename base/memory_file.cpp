/*
 * Creates sealable in-memory files, fills and seals them, and checks the seals and sizes of
 * descriptors. sealed_memory_copy runs the steps in the order sealing needs: create with sealing
 * allowed, write every byte, then add FIXED_SEALS, after which writes are refused.
 */
#include "base/memory_file.hpp"

#include "base/os_error.hpp"
#include "base/write_all.hpp"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>

namespace lumenbrook {

std::expected<UniqueFd, std::string> make_memory_file(const char* label) {
    UniqueFd fd(memfd_create(label, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return std::unexpected("memfd_create: " + os_error_text(errno));
    return fd;
}

std::expected<void, std::string> seal_memory_file(int fd) {
    if (fcntl(fd, F_ADD_SEALS, FIXED_SEALS) != 0) return std::unexpected("F_ADD_SEALS: " + os_error_text(errno));
    return {};
}

std::expected<UniqueFd, std::string> sealed_memory_copy(const char* label, const void* data, std::size_t size) {
    auto fd = make_memory_file(label);
    if (!fd) return fd;
    if (int error = write_all(fd->get(), data, size)) return std::unexpected("write: " + os_error_text(error));
    if (auto sealed = seal_memory_file(fd->get()); !sealed) return std::unexpected(sealed.error());
    return fd;
}

bool sealed_against(int fd, int seals) {
    const int held = fcntl(fd, F_GET_SEALS);
    // A failed F_GET_SEALS answers false, the same as a missing seal.
    return held >= 0 && (held & seals) == seals;
}

std::uint64_t file_size(int fd) {
    struct stat info {};
    // A failed fstat and a size of zero or less both give 0.
    return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace lumenbrook
