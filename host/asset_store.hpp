#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/asset_perfect_hash.hpp"

namespace lumenbrook::host {

// One entry of the store: its key and where its brotli stream lies in the
// store's blob.
struct AssetEntry {
    std::string_view key;
    std::size_t offset;
    std::size_t size;
};

// The editor's files, packed into the executable at build time: one brotli
// stream per file under its key ("/index.html", "/core/main.js"). The table is
// constant and read-only, so any number of threads may read it at once.
class EmbeddedAssetStore {
public:
    // Over a table laid out by the packer: `slots` holds the entries in the
    // order of the perfect hash, `seeds` one seed per bucket, `blob` the
    // streams one after the other, `script_hashes` one "'sha256-...'" text
    // per script entry.
    constexpr EmbeddedAssetStore(std::span<const AssetEntry> slots, std::span<const std::uint32_t> seeds,
                                 const std::uint8_t* blob, std::span<const std::string_view> script_hashes) noexcept
        : m_slots(slots), m_seeds(seeds), m_blob(blob), m_script_hashes(script_hashes) {}

    // The entry with exactly this key, or null.
    const AssetEntry* find(std::string_view key) const noexcept {
        if (m_slots.empty()) return nullptr;
        const std::uint64_t h = asset_key_hash(key);
        const AssetEntry& entry = m_slots[asset_hash_slot(h, m_seeds[asset_hash_bucket(h, m_seeds.size())], m_slots.size())];
        return entry.key == key ? &entry : nullptr;
    }
    std::span<const std::uint8_t> compressed(const AssetEntry& entry) const noexcept {
        return {m_blob + entry.offset, entry.size};
    }
    // Every entry, in no particular order.
    std::span<const AssetEntry> entries() const noexcept { return m_slots; }
    std::span<const std::string_view> script_hashes() const noexcept { return m_script_hashes; }

private:
    std::span<const AssetEntry> m_slots;
    std::span<const std::uint32_t> m_seeds;
    const std::uint8_t* m_blob;
    std::span<const std::string_view> m_script_hashes;
};

// A store laid out at run time over streams held in memory, for tests and
// tools; it keeps its own copies. Not movable, since the store points into it.
class InMemoryAssetStore {
public:
    // Each pair is a key and its brotli stream (which may be deliberately
    // broken). Keys must be distinct; with a key given twice the store is
    // empty.
    explicit InMemoryAssetStore(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries);
    InMemoryAssetStore(const InMemoryAssetStore&) = delete;
    InMemoryAssetStore& operator=(const InMemoryAssetStore&) = delete;
    const EmbeddedAssetStore& store() const noexcept { return m_store; }

private:
    std::vector<std::string> m_keys;
    std::vector<std::uint8_t> m_blob;
    std::vector<AssetEntry> m_slots;
    std::vector<std::uint32_t> m_seeds;
    EmbeddedAssetStore m_store;
};

// The store linked into this program (defined by the library that
// lumenbrook_add_asset_store makes for a web folder).
const EmbeddedAssetStore& embedded_asset_store();

// The entry's bytes, decompressed afresh on every call, or nothing when no
// entry has that key or its stream does not decompress.
std::optional<std::vector<std::uint8_t>> load_asset(const EmbeddedAssetStore& store, std::string_view key);

struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// Answers the path part of a request URL on the application's scheme (still
// percent-encoded) from the store, or fails with "asset not found: " + name.
std::expected<Asset, std::string> resolve_asset_request(const EmbeddedAssetStore& store, std::string_view path);

}  // namespace lumenbrook::host
