#pragma once

// The page's side writing a body into a file the view hands it.
#include <cstdint>
#include <functional>
#include <string>

namespace lumenbrook::shell::wire {

// The bytes of a body from `offset`, `length` of them (at most
// BODY_PIECE_BYTES), valid until the next piece is asked for; null when they
// cannot be had.
using BodyPieces = std::function<const std::uint8_t*(std::uint64_t offset, std::uint64_t length)>;
inline constexpr std::uint64_t BODY_PIECE_BYTES = 1u << 20;

// Writes the `size` bytes of a body into `file` from its first byte, a piece
// at a time, starting the flush of each piece at once so that it overlaps the
// rest of the writing. Before each piece it asks `peer_gone`: whoever waits
// for the bytes may have gone, and then the rest is not written. Answers the
// failure message, or "".
std::string write_in_pieces(int file, std::uint64_t size, const BodyPieces& piece, const std::function<bool()>& peer_gone);

}  // namespace lumenbrook::shell::wire
