// Measures the embedded asset store linked into this program.
//   asset_bench idle                      resident memory after start, in KiB
//   asset_bench load <key> <iterations>   load_asset time per call
//   asset_bench dump <key> <file>         writes the entry's brotli stream
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "asset_store.hpp"

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumenbrook;
    const EmbeddedAssetStore& store = embedded_asset_store();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle") {
        // A look-up, as a program that has started and served nothing yet.
        bool has_index = store.find("/index.html") != nullptr;
        std::cout << "entries " << store.entries().size() << " index " << has_index << " rss_kib " << resident_kib()
                  << "\n";
        return 0;
    }
    if (mode == "load" && argc == 4) {
        const int iterations = std::stoi(argv[3]);
        std::size_t bytes = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) {
            auto asset = load_asset(store, argv[2]);
            if (!asset) return 1;
            bytes = asset->size();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << "bytes " << bytes << " seconds_per_load " << seconds / iterations << "\n";
        return 0;
    }
    if (mode == "dump" && argc == 4) {
        const AssetEntry* entry = store.find(argv[2]);
        if (!entry) return 1;
        auto stream = store.compressed(*entry);
        std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                       static_cast<std::streamsize>(stream.size()));
        return 0;
    }
    std::cerr << "usage: asset_bench idle | load <key> <iterations> | dump <key> <file>\n";
    return 2;
}
