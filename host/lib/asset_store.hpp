#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenbrook {

// The editor's files, packed into the executable at build time: one brotli
// stream per file under its key ("/index.html", "/core/main.js").
class EmbeddedAssetStore;

// The store linked into this program.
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

}  // namespace lumenbrook
