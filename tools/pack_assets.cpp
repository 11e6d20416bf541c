// Packs a web application folder into an asset store: every file under the
// folder becomes one brotli stream under its key ("/index.html"), laid out in
// a perfect-hash table. Writes three files into the output folder:
//   assets.bin        the streams, one after the other
//   assets_blob.S     pulls assets.bin into its own read-only, page-aligned
//                     section, so the bytes stay mapped from the executable
//                     file and only the pages that a request reads come in
//   assets_table.cpp  the keys, the table, the script hashes and
//                     lumenbrook::host::embedded_asset_store()
// With --state FILE it keeps in FILE a record of what it packed (each file's
// key, size, time of change and identity, and the packer's own), and when
// the folder and the packer still match the record and the outputs exist it
// writes nothing; an output whose bytes come out as they were is not written
// again either. So a build may run it every time: it packs only after a file
// was added, changed, renamed or removed, and what depends on the outputs is
// rebuilt only when they changed.
// Usage: pack_assets [--jobs N] [--quality Q] [--cache DIR] [--state FILE] [--stats]
//                    <web folder> <output folder> <symbol name>
#include "base/gobject_ptr.hpp"
#include "base/regular_file.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <sys/stat.h>
#include <vector>

#include "host/asset_perfect_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    fs::path source;
    std::uint64_t raw_size = 0;
    std::vector<std::uint8_t> stream;
    std::string script_hash;  // empty unless a script
    std::string cache_name;   // empty without a cache
    std::size_t offset = 0;   // in the blob
    std::string error;
};

struct Options {
    unsigned jobs = 0;
    int quality = BROTLI_MAX_QUALITY;
    bool stats = false;
    fs::path web_dir, out_dir, cache_dir, state_file;
    std::string symbol;
};

std::string key_of(const fs::path& relative) {
    std::string key;
    for (const auto& component : relative) key += "/" + component.string();
    return key;
}

// Where a folder is on its device: a folder met again below itself through a
// link is a loop.
struct FolderIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity identity_of(const fs::path& folder) {
    struct stat status{};
    if (::stat(folder.c_str(), &status) != 0)
        throw fs::filesystem_error("cannot read", folder, std::error_code(errno, std::generic_category()));
    return {status.st_dev, status.st_ino};
}

// Walks `folder` (at `relative` inside the web folder), following links to
// folders as well as to files, so that every file is keyed by its own path
// inside the web folder. A link back to a folder on the way down is passed
// over with a warning.
void walk(const fs::path& folder, const fs::path& relative, std::vector<FolderIdentity>& ancestors,
          std::vector<Entry>& entries) {
    ancestors.push_back(identity_of(folder));
    for (const auto& item : fs::directory_iterator(folder)) {
        fs::path inner = relative / item.path().filename();
        if (item.is_directory()) {
            if (std::ranges::find(ancestors, identity_of(item.path())) != ancestors.end()) {
                std::cerr << "pack_assets: not following " << item.path() << ": it leads back to a folder above it\n";
                continue;
            }
            walk(item.path(), inner, ancestors, entries);
        } else if (item.is_regular_file()) {
            Entry entry;
            entry.source = item.path();
            entry.key = key_of(inner);
            entries.push_back(std::move(entry));
        }
    }
    ancestors.pop_back();
}

std::vector<Entry> list_entries(const fs::path& web_dir) {
    std::vector<Entry> entries;
    std::vector<FolderIdentity> ancestors;
    walk(web_dir, {}, ancestors, entries);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return entries;
}

bool read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    auto read = lumenbrook::read_regular_file(path.native());
    if (!read) return false;
    bytes.assign(read->data(), read->data() + read->size());
    return true;
}

using lumenbrook::GChecksumPtr;

GChecksumPtr sha256_of(const std::vector<std::uint8_t>& bytes) {
    GChecksumPtr checksum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(checksum.get(), bytes.data(), static_cast<gssize>(bytes.size()));
    return checksum;
}

// "'sha256-" + base64(SHA-256 of the text with CR LF turned into LF) + "'".
std::string script_hash(const std::vector<std::uint8_t>& text) {
    std::vector<std::uint8_t> normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalised.push_back(text[i]);
    }
    GChecksumPtr checksum = sha256_of(normalised);
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &digest_size);
    const lumenbrook::GCharPtr base64(g_base64_encode(digest, digest_size));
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

bool compress(const std::vector<std::uint8_t>& raw, int quality, std::vector<std::uint8_t>& stream) {
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(raw.size()), 64);
    stream.resize(size);
    if (!BrotliEncoderCompress(quality, window_bits(raw.size()), BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                               stream.data()))
        return false;
    stream.resize(size);
    return true;
}

// Streams are kept in the cache folder under the SHA-256 of the file's bytes
// and the quality, so packing again recompresses only the files that changed.
// A stream enters the cache under a temporary name and is renamed, so a
// half-written stream is never taken.
void pack_entry(Entry& entry, int quality, const fs::path& cache_dir) {
    std::vector<std::uint8_t> raw;
    if (!read_file(entry.source, raw)) {
        entry.error = "cannot read " + entry.source.string();
        return;
    }
    entry.raw_size = raw.size();
    if (entry.key.ends_with(".js") || entry.key.ends_with(".mjs")) entry.script_hash = script_hash(raw);
    if (!cache_dir.empty()) {
        entry.cache_name = std::string(g_checksum_get_string(sha256_of(raw).get())) + "-q" + std::to_string(quality) + ".br";
        if (read_file(cache_dir / entry.cache_name, entry.stream) && !entry.stream.empty()) return;
    }
    if (!compress(raw, quality, entry.stream)) {
        entry.error = "cannot compress " + entry.source.string();
        return;
    }
    if (!cache_dir.empty()) {
        fs::path temporary = cache_dir / (entry.cache_name + ".tmp" + std::to_string(std::hash<std::string>{}(entry.key)));
        std::ofstream(temporary, std::ios::binary)
            .write(reinterpret_cast<const char*>(entry.stream.data()), static_cast<std::streamsize>(entry.stream.size()));
        std::error_code ignored;
        fs::rename(temporary, cache_dir / entry.cache_name, ignored);
    }
}

// Streams of files that are no longer in the folder (or no longer look like
// this) leave the cache.
void prune_cache(const fs::path& cache_dir, const std::vector<Entry>& entries) {
    std::unordered_set<std::string> used;
    for (const auto& entry : entries) used.insert(entry.cache_name);
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(cache_dir, ignored)) {
        if (!used.contains(item.path().filename().string())) fs::remove(item.path(), ignored);
    }
}

// Each thread takes the next file until none is left; the largest files go
// first so that one big file does not finish last on its own.
void pack_all(std::vector<Entry>& entries, unsigned jobs, int quality, const fs::path& cache_dir) {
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
        for (std::size_t i; (i = next.fetch_add(1)) < index.size();) pack_entry(*order[index[i]], quality, cache_dir);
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

// The folder's name stays out of the generated files: it could end a comment.
std::string assembly_text(const std::string& symbol, const fs::path& blob_path, std::size_t blob_size) {
    std::ostringstream out;
    out << "/* Generated by pack_assets; do not edit. */\n"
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
    return out.str();
}

std::string table_text(const std::vector<Entry>& entries, const lumenbrook::host::PerfectHashLayout& layout,
                       const std::string& symbol, std::size_t blob_size) {
    std::vector<const Entry*> by_slot(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) by_slot[layout.slot_of_key[i]] = &entries[i];
    std::ostringstream out;
    out << "// Generated by pack_assets; do not edit.\n"
        << "#include <array>\n#include \"host/asset_store.hpp\"\n\n"
        << "extern \"C\" const std::uint8_t " << symbol << "[" << blob_size + 1 << "];\n\n"
        << "namespace {\nusing namespace std::string_view_literals;\n\n"
        << "constinit const std::array<lumenbrook::host::AssetEntry, " << entries.size() << "> SLOTS{{\n";
    for (const Entry* entry : by_slot)
        out << "    {" << cpp_literal(entry->key) << ", " << entry->offset << ", " << entry->stream.size() << "},\n";
    out << "}};\n\nconstinit const std::array<std::uint32_t, " << layout.seeds.size() << "> SEEDS{{";
    for (std::size_t b = 0; b < layout.seeds.size(); ++b) out << (b % 16 == 0 ? "\n    " : " ") << layout.seeds[b] << ",";
    std::size_t scripts = 0;
    std::ostringstream hashes;
    for (const auto& entry : entries) {
        if (entry.script_hash.empty()) continue;
        hashes << "    " << cpp_literal(entry.script_hash) << ",\n";
        ++scripts;
    }
    out << "\n}};\n\n"
        << "// One per script entry; the shell may build a content security policy from them.\n"
        << "constinit const std::array<std::string_view, " << scripts << "> SCRIPT_HASHES{{\n"
        << hashes.str() << "}};\n\n"
        << "constinit const lumenbrook::host::EmbeddedAssetStore STORE(SLOTS, SEEDS, " << symbol << ", SCRIPT_HASHES);\n"
        << "}  // namespace\n\n"
        << "const lumenbrook::host::EmbeddedAssetStore& lumenbrook::host::embedded_asset_store() { return STORE; }\n";
    return out.str();
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the file unless it holds these bytes already, so that its time of
// change moves only with its content.
bool write_text(const fs::path& path, const std::string& text) {
    if (read_text(path) == text) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// One line for the packer and each file it packs: what must stay the same
// for the outputs to stay right. Keys are written with their length, so that
// any byte of a name (a line end among them) keeps the record unambiguous.
std::string state_record(const Options& options, const std::vector<Entry>& entries) {
    auto identity = [](const fs::path& path) {
        struct stat status{};
        if (::stat(path.c_str(), &status) != 0) return std::string("missing");
        return std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
               std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_sec) + "." +
               std::to_string(status.st_ctim.tv_nsec) + " " + std::to_string(status.st_dev) + " " +
               std::to_string(status.st_ino);
    };
    std::ostringstream out;
    out << "packer " << identity("/proc/self/exe") << " quality " << options.quality << " symbol " << options.symbol
        << " folder " << options.web_dir.native().size() << ":" << options.web_dir.native() << "\n";
    for (const Entry& entry : entries)
        out << entry.key.size() << ":" << entry.key << " " << identity(entry.source) << "\n";
    return out.str();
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
        else if (arg == "--cache" && i + 1 < argc) options.cache_dir = argv[++i];
        else if (arg == "--state" && i + 1 < argc) options.state_file = argv[++i];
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
        std::cerr << "usage: pack_assets [--jobs N] [--quality Q] [--cache DIR] [--state FILE] [--stats] <web folder> "
                     "<output folder> <symbol name>\n";
        return 2;
    }
    auto started = std::chrono::steady_clock::now();
    std::vector<Entry> entries;
    try {
        entries = list_entries(options->web_dir);
    } catch (const fs::filesystem_error& error) {
        return fail(error.what());
    }
    // Taken before any file is read: a file that changes while it is packed
    // then no longer matches the record, and the next run packs it again.
    std::string state;
    if (!options->state_file.empty()) {
        state = state_record(*options, entries);
        const fs::path outputs[] = {"assets.bin", "assets_blob.S", "assets_table.cpp"};
        bool complete = std::ranges::all_of(outputs, [&](const fs::path& name) { return fs::exists(options->out_dir / name); });
        if (complete && read_text(options->state_file) == state) return 0;
        // Should packing fail or stop half-way, the next run must not take
        // the outputs for whole.
        std::error_code ignored;
        fs::remove(options->state_file, ignored);
    }
    if (!options->cache_dir.empty()) {
        std::error_code ignored;
        fs::create_directories(options->cache_dir, ignored);
    }
    pack_all(entries, options->jobs, options->quality, options->cache_dir);
    for (const auto& entry : entries) {
        if (!entry.error.empty()) return fail(entry.error);
    }

    std::vector<std::string_view> keys;
    for (const auto& entry : entries) keys.push_back(entry.key);
    auto layout = lumenbrook::host::build_perfect_hash(keys);
    if (!layout) return fail("no perfect hash over the keys");
    if (!options->cache_dir.empty()) prune_cache(options->cache_dir, entries);

    std::error_code ignored;
    fs::create_directories(options->out_dir, ignored);
    const fs::path blob_path = fs::absolute(options->out_dir / "assets.bin");
    std::string blob;
    std::size_t blob_size = 0, raw_total = 0, scripts = 0;
    for (auto& entry : entries) {
        entry.offset = blob_size;
        blob.append(reinterpret_cast<const char*>(entry.stream.data()), entry.stream.size());
        blob_size += entry.stream.size();
        raw_total += entry.raw_size;
        scripts += entry.script_hash.empty() ? 0 : 1;
    }
    if (!write_text(blob_path, blob)) return fail("cannot write " + blob_path.string());

    const std::string symbol = "lumenbrook_asset_blob_" + options->symbol;
    if (!write_text(options->out_dir / "assets_blob.S", assembly_text(symbol, blob_path, blob_size)) ||
        !write_text(options->out_dir / "assets_table.cpp", table_text(entries, *layout, symbol, blob_size)))
        return fail("cannot write into " + options->out_dir.string());
    if (!options->state_file.empty() && !write_text(options->state_file, state))
        return fail("cannot write " + options->state_file.string());

    if (options->stats) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "entries " << entries.size() << " raw_bytes " << raw_total << " compressed_bytes " << blob_size
                  << " scripts " << scripts << " threads " << options->jobs << " seconds " << seconds << "\n";
    }
    return 0;
}
