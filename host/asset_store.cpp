#include "host/asset_store.hpp"

#include <brotli/decode.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "base/utf8.hpp"
#include "host/content_sniffer.hpp"

namespace lumenbrook::host {
namespace {

using namespace std::string_view_literals;

// Input and output travel through the decoder in blocks of this size.
constexpr std::size_t BLOCK_SIZE = 4096;

// Fresh memory that a request is about to fill is mapped in ahead, in huge
// pages where the range holds any: on virtual machines the first touch of
// each small page costs more than decoding it. Below PREFAULT_MIN the pages
// are too few to matter.
constexpr std::size_t PREFAULT_MIN = 64 * 1024;
constexpr std::uintptr_t PAGE = 4096;
constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;

void prefault(void* start, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (size < PREFAULT_MIN) return;
    auto begin = reinterpret_cast<std::uintptr_t>(start), end = begin + size;
    std::uintptr_t huge_first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), huge_last = end & ~(HUGE_PAGE - 1);
    if (huge_last > huge_first)
        madvise(reinterpret_cast<void*>(huge_first), huge_last - huge_first, MADV_HUGEPAGE);
    std::uintptr_t first = (begin + PAGE - 1) & ~(PAGE - 1), last = end & ~(PAGE - 1);
    // A refusal (an older kernel) leaves the pages to fault one by one.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)size;
#endif
}

// The decoder's ring buffer is as large as the stream's window, which the
// packer fits to the file, so it is filled up to its size as well. A large
// one is aligned so that huge pages can cover all of it.
void* decoder_alloc(void*, std::size_t size) noexcept {
    void* memory = size >= HUGE_PAGE ? std::aligned_alloc(HUGE_PAGE, (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1))
                                     : std::malloc(size);
    if (memory) prefault(memory, size);
    return memory;
}

void decoder_free(void*, void* memory) noexcept { std::free(memory); }

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

// An empty vector able to hold `capacity` bytes, its pages already present.
std::vector<std::uint8_t> reserved(std::size_t capacity) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(capacity);
    prefault(buffer.data(), buffer.capacity());
    return buffer;
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(decoder_alloc, decoder_free, nullptr));
    if (!decoder) return std::nullopt;
    // The buffer starts at the compressed length and doubles when it runs
    // short. Bytes are appended straight from the decoder's ring buffer, so
    // no byte is written twice except in the copies of a doubling.
    std::vector<std::uint8_t> out = reserved(std::max(stream.size(), BLOCK_SIZE));
    std::size_t fed = 0;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = 0;
    for (;;) {
        if (available_in == 0 && fed < stream.size()) {
            available_in = std::min(BLOCK_SIZE, stream.size() - fed);
            next_in = stream.data() + fed;
            fed += available_in;
        }
        std::size_t available_out = 0;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr,
                                                    nullptr);
        while (BrotliDecoderHasMoreOutput(decoder.get())) {
            std::size_t size = BLOCK_SIZE;
            const std::uint8_t* block = BrotliDecoderTakeOutput(decoder.get(), &size);
            if (out.capacity() - out.size() < size) {
                std::vector<std::uint8_t> bigger = reserved(2 * out.capacity());
                bigger.insert(bigger.end(), out.begin(), out.end());
                out.swap(bigger);
            }
            out.insert(out.end(), block, block + size);
        }
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the entry is not one stream.
            if (available_in != 0 || fed != stream.size()) return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (fed == stream.size()) return std::nullopt;
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            break;
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hexadecimal digits stands for itself.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// "/" in front, components joined by single "/"; "\" separates as "/" does,
// empty and "." components are dropped, ".." stays (no key holds it).
std::string key_of(std::string_view candidate) {
    std::string key;
    std::size_t start = 0;
    while (start <= candidate.size()) {
        std::size_t end = candidate.find_first_of("/\\"sv, start);
        if (end == std::string_view::npos) end = candidate.size();
        std::string_view component = candidate.substr(start, end - start);
        if (!component.empty() && component != "."sv) {
            key.push_back('/');
            key.append(component);
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array EXTENSION_TYPES{
    ExtensionType{"bin", "application/octet-stream"}, ExtensionType{"css", "text/css"},
    ExtensionType{"less", "text/css"},                ExtensionType{"sass", "text/css"},
    ExtensionType{"styl", "text/css"},                ExtensionType{"csv", "text/csv"},
    ExtensionType{"html", "text/html"},               ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"js", "text/javascript"},           ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"json", "application/json"},        ExtensionType{"jsonld", "application/ld+json"},
    ExtensionType{"mp4", "video/mp4"},                ExtensionType{"rtf", "application/rtf"},
    ExtensionType{"svg", "image/svg+xml"},            ExtensionType{"txt", "text/plain"},
};

std::string_view type_by_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    for (const auto& entry : EXTENSION_TYPES) {
        if (entry.extension == extension) return entry.type;
    }
    return "text/html";
}

std::string content_type_of(std::span<const std::uint8_t> bytes, std::string_view name) {
    if (!name.ends_with(".svg"sv)) {
        if (auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain"sv) return std::string(*sniffed);
    }
    return std::string(type_by_extension(name));
}

}  // namespace

InMemoryAssetStore::InMemoryAssetStore(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries)
    : m_store({}, {}, nullptr, {}) {
    std::vector<std::string_view> keys;
    for (auto& [key, stream] : entries) {
        m_keys.push_back(std::move(key));
        m_blob.insert(m_blob.end(), stream.begin(), stream.end());
    }
    for (const auto& key : m_keys) keys.push_back(key);
    auto layout = build_perfect_hash(keys);
    if (!layout) return;  // duplicate keys: an empty store
    m_seeds = std::move(layout->seeds);
    m_slots.resize(keys.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        m_slots[layout->slot_of_key[i]] = AssetEntry{keys[i], offset, entries[i].second.size()};
        offset += entries[i].second.size();
    }
    m_store = EmbeddedAssetStore(m_slots, m_seeds, m_blob.data(), {});
}

std::optional<std::vector<std::uint8_t>> load_asset(const EmbeddedAssetStore& store, std::string_view key) {
    const AssetEntry* entry = store.find(key);
    if (!entry) return std::nullopt;
    return decompress(store.compressed(*entry));
}

std::expected<Asset, std::string> resolve_asset_request(const EmbeddedAssetStore& store, std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string name = utf8_lossy(percent_decode(path));
    if (name.empty()) name = "index.html";
    else if (name.front() == '/') name.erase(0, 1);

    const std::array candidates{name, name + ".html", name + "/index.html", std::string("index.html")};
    for (const auto& candidate : candidates) {
        std::string key = key_of(candidate);
        auto bytes = load_asset(store, key);
        if (!bytes) continue;
        if (key.ends_with(".html"sv)) {
            std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (!is_valid_utf8(text)) {
                std::string repaired = utf8_lossy(text);
                bytes->assign(repaired.begin(), repaired.end());
            }
        }
        std::string type = content_type_of(*bytes, name);
        return Asset{std::move(*bytes), std::move(type)};
    }
    return std::unexpected("asset not found: " + name);
}

}  // namespace lumenbrook::host
