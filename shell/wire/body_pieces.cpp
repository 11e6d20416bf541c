/*
 * Copies a body into a file piece by piece, checking for a departed peer before each piece and
 * stopping at the first failure.
 */
#include "shell/wire/body_pieces.hpp"

#include "base/os_error.hpp"
#include "base/write_all.hpp"

#include <algorithm>
#include <fcntl.h>

namespace lumenbrook::shell::wire {

std::string write_in_pieces(int file, std::uint64_t size, const BodyPieces& piece, const std::function<bool()>& peer_gone) {
    for (std::uint64_t written = 0; written < size;) {
        if (peer_gone()) return "the host went away before the call's bytes were written";
        // The last piece may be short: a 2.5 MiB body goes as 1 MiB, 1 MiB, then 0.5 MiB.
        const std::uint64_t length = std::min(BODY_PIECE_BYTES, size - written);
        const std::uint8_t* data = piece(written, length);
        if (data == nullptr) return "the call's bytes could not be read";
        if (int error = write_all_at(file, data, length, written)) return os_error_text(error);
        sync_file_range(file, static_cast<off_t>(written), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
        written += length;
    }
    return {};
}

}  // namespace lumenbrook::shell::wire
