#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumenbrook::host {

// A minimal perfect hash over a fixed set of keys, built by hash and
// displace: each key falls into a bucket by one hash, and each bucket carries
// the seed of a second hash that sends its keys to free slots. A look-up is
// one pass over the key and one comparison.

// FNV-1a over the key's bytes; the seeds only remix this value, so a look-up
// reads the key once.
constexpr std::uint64_t asset_key_hash(std::string_view key) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The 64-bit finaliser of MurmurHash3: every input bit reaches every output bit.
constexpr std::uint64_t asset_hash_mix(std::uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

constexpr std::size_t asset_hash_bucket(std::uint64_t h, std::size_t bucket_count) noexcept {
    return static_cast<std::size_t>(asset_hash_mix(h) % bucket_count);
}

constexpr std::size_t asset_hash_slot(std::uint64_t h, std::uint32_t seed, std::size_t slot_count) noexcept {
    return static_cast<std::size_t>(asset_hash_mix(h ^ (0x9e3779b97f4a7c15ULL * (seed + 1ULL))) % slot_count);
}

struct PerfectHashLayout {
    // One seed per bucket.
    std::vector<std::uint32_t> seeds;
    // For each key (in the order given), its slot in [0, key count).
    std::vector<std::uint32_t> slot_of_key;
};

// Nothing only when the keys are not distinct.
std::optional<PerfectHashLayout> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace lumenbrook::host
