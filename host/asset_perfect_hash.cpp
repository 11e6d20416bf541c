/*
 * Lays out the perfect hash: build_perfect_hash refuses duplicate keys, hashes every key once,
 * then tries ever more buckets until one layout succeeds. try_layout places the buckets largest
 * first, giving each the first seed that sends all its keys to distinct slots not yet taken. There
 * are exactly as many slots as keys, so a finished layout fills every slot once.
 */
#include "host/asset_perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace lumenbrook::host {
namespace {

// A bucket whose keys find no common seed within this many tries makes the
// build start over with more, smaller buckets.
constexpr std::uint32_t SEED_LIMIT = 1U << 20;

// Fails when some bucket finds no usable seed within SEED_LIMIT tries.
std::optional<PerfectHashLayout> try_layout(std::span<const std::uint64_t> hashes, std::size_t bucket_count) {
    const std::size_t n = hashes.size();
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) buckets[asset_hash_bucket(hashes[i], bucket_count)].push_back(i);
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0U);
    // Large buckets go first while most slots are still free; the stable sort keeps buckets of
    // equal size in index order, so the same keys always give the same layout.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHashLayout layout{std::vector<std::uint32_t>(bucket_count, 0), std::vector<std::uint32_t>(n, 0)};
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slots;
    for (std::uint32_t b : order) {
        const auto& members = buckets[b];
        // The order is by size, descending, so the first empty bucket means every one after it is
        // empty too; their seeds stay 0.
        if (members.empty()) break;
        bool placed = false;
        for (std::uint32_t seed = 0; seed < SEED_LIMIT && !placed; ++seed) {
            slots.clear();
            placed = true;
            for (std::uint32_t key : members) {
                std::size_t slot = asset_hash_slot(hashes[key], seed, n);
                // A slot must be free of earlier buckets and not already chosen by another key of
                // this bucket; either clash rejects the seed.
                if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    placed = false;
                    break;
                }
                slots.push_back(slot);
            }
            if (!placed) continue;
            // Only a seed that fits every member is recorded; placed then ends the seed loop.
            layout.seeds[b] = seed;
            for (std::size_t k = 0; k < members.size(); ++k) {
                taken[slots[k]] = true;
                layout.slot_of_key[members[k]] = static_cast<std::uint32_t>(slots[k]);
            }
        }
        if (!placed) return std::nullopt;
    }
    return layout;
}

}  // namespace

std::optional<PerfectHashLayout> build_perfect_hash(std::span<const std::string_view> keys) {
    // Duplicate keys would send equal hashes to one slot under every seed, so they are refused up
    // front.
    if (std::unordered_set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
    std::vector<std::uint64_t> hashes;
    hashes.reserve(keys.size());
    for (auto key : keys) hashes.push_back(asset_key_hash(key));
    // About four keys per bucket keeps the seed search short; keys whose
    // 64-bit hashes collide could never be told apart, so give up on them.
    for (std::size_t bucket_count = std::max<std::size_t>(1, keys.size() / 4); bucket_count <= 4 * keys.size() + 1;
         bucket_count *= 2) {
        // The bucket count doubles from a quarter of the keys up to 4n+1: for 10 keys it tries 2,
        // 4, 8, 16 and 32.
        if (auto layout = try_layout(hashes, bucket_count)) return layout;
    }
    return std::nullopt;
}

}  // namespace lumenbrook::host
