// Measures the embedded asset store linked into this program.
//   asset_bench idle                      resident memory after start, in KiB
//   asset_bench load <key> <iterations>   load_asset time per call
//   asset_bench dump <key> <file>         writes the entry's brotli stream
//   asset_bench decode <file> <size> <iterations>
//                                         decodes a brotli stream of a `size`-byte file two ways:
//                                         in one call into a new buffer of that size (what any
//                                         reader that keeps the bytes pays), and streaming into
//                                         a reused 64 KiB buffer whose bytes are dropped (what
//                                         `brotli -d -c > /dev/null` does, without starting a
//                                         process per decode)
#include <brotli/decode.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/asset_store.hpp"

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// One streaming decode of `stream`, its output written into a reused buffer and
// dropped; answers the number of bytes decoded, or -1 when the stream is bad.
long long decode_to_nowhere(const std::vector<std::uint8_t>& stream) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    static std::uint8_t out[64 * 1024];
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    long long total = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = out;
        std::size_t available_out = sizeof out;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        total += static_cast<long long>(sizeof out - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? total : -1;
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
    if (mode == "decode" && argc == 5) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t size = std::stoull(argv[3]);
        const int iterations = std::stoi(argv[4]);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) {
            std::size_t decoded = size;
            std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size ? size : 1]);
            if (BrotliDecoderDecompress(stream.size(), stream.data(), &decoded, out.get()) != BROTLI_DECODER_RESULT_SUCCESS ||
                decoded != size)
                return 1;
        }
        auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i)
            if (decode_to_nowhere(stream) != static_cast<long long>(size)) return 1;
        auto end = std::chrono::steady_clock::now();
        auto per_call = [&](auto from, auto to) { return std::chrono::duration<double>(to - from).count() / iterations; };
        std::cout << "seconds_per_new_buffer_decode " << per_call(start, middle) << " seconds_per_streaming_decode "
                  << per_call(middle, end) << "\n";
        return 0;
    }
    std::cerr << "usage: asset_bench idle | load <key> <iterations> | dump <key> <file> | decode <file> <size> <iterations>\n";
    return 2;
}
