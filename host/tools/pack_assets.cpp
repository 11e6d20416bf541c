// Packs a web application folder into an asset store: every file under the
// folder becomes one brotli stream under its key ("/index.html"), laid out in
// a perfect-hash table. Writes three files into the output folder:
//   assets.bin        the streams, one after the other
//   assets_blob.S     pulls assets.bin into its own read-only, page-aligned
//                     section, so the bytes stay mapped from the executable
//                     file and only the pages that a request reads come in
//   assets_table.cpp  the keys, the table, the script hashes and
//                     lumenbrook::embedded_asset_store()
// Usage: pack_assets [--jobs N] [--quality Q] [--stats] <web folder> <output folder> <symbol name>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asset_perfect_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    fs::path source;
    std::uint64_t raw_size = 0;
    std::vector<std::uint8_t> stream;
    std::string script_hash;  // empty unless a script
    std::string error;
};

struct Options {
    unsigned jobs = 0;
    int quality = BROTLI_MAX_QUALITY;
    bool stats = false;
    fs::path web_dir, out_dir;
    std::string symbol;
};

std::string key_of(const fs::path& relative) {
    std::string key;
    for (const auto& component : relative) key += "/" + component.string();
    return key;
}

std::vector<Entry> list_entries(const fs::path& web_dir) {
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(web_dir); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        Entry entry;
        entry.source = it->path();
        entry.key = key_of(fs::relative(it->path(), web_dir));
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return entries;
}

bool read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(in) || bytes.empty();
}

// "'sha256-" + base64(SHA-256 of the text with CR LF turned into LF) + "'".
std::string script_hash(const std::vector<std::uint8_t>& text) {
    std::vector<std::uint8_t> normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalised.push_back(text[i]);
    }
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    g_checksum_update(checksum.get(), normalised.data(), static_cast<gssize>(normalised.size()));
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &digest_size);
    std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, digest_size), g_free);
    return "'sha256-" + std::string(base64.get()) + "'";
}

// The smallest window that reaches back over the whole file: the decoder's
// ring buffer is as large as the window, so a small file keeps a small one.
// (A window of 2^bits bytes reaches back 2^bits - 16 bytes.)
int window_bits(std::size_t size) {
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
    return bits;
}

void pack_entry(Entry& entry, int quality) {
    std::vector<std::uint8_t> raw;
    if (!read_file(entry.source, raw)) {
        entry.error = "cannot read " + entry.source.string();
        return;
    }
    entry.raw_size = raw.size();
    if (entry.key.ends_with(".js") || entry.key.ends_with(".mjs")) entry.script_hash = script_hash(raw);
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(raw.size()), 64);
    entry.stream.resize(size);
    if (!BrotliEncoderCompress(quality, window_bits(raw.size()), BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                               entry.stream.data())) {
        entry.error = "cannot compress " + entry.source.string();
        return;
    }
    entry.stream.resize(size);
}

// Each thread takes the next file until none is left; the largest files go
// first so that one big file does not finish last on its own.
void pack_all(std::vector<Entry>& entries, unsigned jobs, int quality) {
    std::vector<Entry*> order;
    for (auto& entry : entries) order.push_back(&entry);
    std::vector<std::uintmax_t> sizes;
    for (auto* entry : order) {
        std::error_code ignored;
        sizes.push_back(fs::file_size(entry->source, ignored));
    }
    std::vector<std::size_t> index(order.size());
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < index.size();) pack_entry(*order[index[i]], quality);
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
}

// Every byte that is not plainly safe as an octal escape, so that any file
// name survives as a C++ string literal.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (std::isalnum(c) || (c != 0 && std::strchr("/._-+= '", c) != nullptr)) {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"sv";
}

std::string assembler_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

int fail(const std::string& message) {
    std::cerr << "pack_assets: " << message << "\n";
    return 1;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--jobs" && i + 1 < argc) options.jobs = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (arg == "--quality" && i + 1 < argc) options.quality = std::stoi(argv[++i]);
        else if (arg == "--stats") options.stats = true;
        else positional.push_back(arg);
    }
    if (positional.size() != 3) return std::nullopt;
    options.web_dir = positional[0];
    options.out_dir = positional[1];
    options.symbol = positional[2];
    for (char& c : options.symbol) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    if (options.jobs == 0) options.jobs = std::max(1U, std::thread::hardware_concurrency());
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: pack_assets [--jobs N] [--quality Q] [--stats] <web folder> <output folder> <symbol name>\n";
        return 2;
    }
    auto started = std::chrono::steady_clock::now();
    std::vector<Entry> entries;
    try {
        entries = list_entries(options->web_dir);
    } catch (const fs::filesystem_error& error) {
        return fail(error.what());
    }
    pack_all(entries, options->jobs, options->quality);
    for (const auto& entry : entries) {
        if (!entry.error.empty()) return fail(entry.error);
    }

    std::vector<std::string_view> keys;
    for (const auto& entry : entries) keys.push_back(entry.key);
    auto layout = lumenbrook::build_perfect_hash(keys);
    if (!layout) return fail("no perfect hash over the keys");

    std::error_code ignored;
    fs::create_directories(options->out_dir, ignored);
    const fs::path blob_path = fs::absolute(options->out_dir / "assets.bin");
    std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
    std::vector<std::size_t> offsets;
    std::size_t offset = 0, raw_total = 0;
    for (const auto& entry : entries) {
        offsets.push_back(offset);
        blob.write(reinterpret_cast<const char*>(entry.stream.data()), static_cast<std::streamsize>(entry.stream.size()));
        offset += entry.stream.size();
        raw_total += entry.raw_size;
    }
    if (!blob.flush()) return fail("cannot write " + blob_path.string());
    const std::size_t blob_size = offset;

    const std::string symbol = "lumenbrook_asset_blob_" + options->symbol;
    std::ostringstream assembly;
    assembly << "/* Generated by pack_assets from " << options->web_dir.string() << "; do not edit. */\n"
             << "\t.section .lumenbrook_assets,\"a\",@progbits\n"
             << "\t.balign 4096\n"
             << "\t.globl " << symbol << "\n"
             << "\t.hidden " << symbol << "\n"
             << "\t.type " << symbol << ", @object\n"
             << symbol << ":\n"
             << "\t.incbin " << assembler_string(blob_path.string()) << "\n"
             << "\t.byte 0\n"  // gives an empty store an address of its own
             << "\t.size " << symbol << ", " << blob_size + 1 << "\n"
             << "\t.section .note.GNU-stack,\"\",@progbits\n";

    std::vector<const Entry*> by_slot(entries.size());
    std::vector<std::size_t> offset_by_slot(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        by_slot[layout->slot_of_key[i]] = &entries[i];
        offset_by_slot[layout->slot_of_key[i]] = offsets[i];
    }
    std::ostringstream table;
    table << "// Generated by pack_assets from " << options->web_dir.string() << "; do not edit.\n"
          << "#include <array>\n#include \"asset_store.hpp\"\n\n"
          << "extern \"C\" const std::uint8_t " << symbol << "[" << blob_size + 1 << "];\n\n"
          << "namespace {\nusing namespace std::string_view_literals;\n\n"
          << "constinit const std::array<lumenbrook::AssetEntry, " << entries.size() << "> SLOTS{{\n";
    for (std::size_t slot = 0; slot < by_slot.size(); ++slot) {
        table << "    {" << cpp_literal(by_slot[slot]->key) << ", " << offset_by_slot[slot] << ", "
              << by_slot[slot]->stream.size() << "},\n";
    }
    table << "}};\n\nconstinit const std::array<std::uint32_t, " << layout->seeds.size() << "> SEEDS{{";
    for (std::size_t b = 0; b < layout->seeds.size(); ++b) table << (b % 16 == 0 ? "\n    " : " ") << layout->seeds[b] << ",";
    std::size_t scripts = 0;
    std::ostringstream hashes;
    for (const auto& entry : entries) {
        if (entry.script_hash.empty()) continue;
        hashes << "    " << cpp_literal(entry.script_hash) << ",\n";
        ++scripts;
    }
    table << "\n}};\n\n"
          << "// One per script entry; the shell may build a content security policy from them.\n"
          << "constinit const std::array<std::string_view, " << scripts << "> SCRIPT_HASHES{{\n"
          << hashes.str() << "}};\n\n"
          << "constinit const lumenbrook::EmbeddedAssetStore STORE(SLOTS, SEEDS, " << symbol << ", SCRIPT_HASHES);\n"
          << "}  // namespace\n\n"
          << "const lumenbrook::EmbeddedAssetStore& lumenbrook::embedded_asset_store() { return STORE; }\n";

    if (!write_text(options->out_dir / "assets_blob.S", assembly.str()) ||
        !write_text(options->out_dir / "assets_table.cpp", table.str()))
        return fail("cannot write into " + options->out_dir.string());

    if (options->stats) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "entries " << entries.size() << " raw_bytes " << raw_total << " compressed_bytes " << blob_size
                  << " scripts " << scripts << " threads " << options->jobs << " seconds " << seconds << "\n";
    }
    return 0;
}
