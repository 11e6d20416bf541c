// Request resolution on the application's scheme, over a small store with a
// page, a folder page, a script, an image, a page that is not UTF-8 and an
// entry whose stream is broken. Every answer has a content type.
#include "host/asset_store.hpp"

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>

namespace {

std::vector<std::uint8_t> compressed(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

const lumenbrook::host::EmbeddedAssetStore& store() {
    using namespace std::string_view_literals;
    static const lumenbrook::host::InMemoryAssetStore memory({
        {"/index.html", compressed("<!doctype html><p>index</p>")},
        {"/tools/index.html", compressed("<p>tools</p>")},
        {"/core/main.js", compressed("export const x = 1;")},
        {"/images/dot.png", compressed("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv)},
        {"/latin.html", compressed("caf\xe9")},
        {"/broken.css", {0x1b, 0x03, 0x00}},
    });
    return memory.store();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto asset = lumenbrook::host::resolve_asset_request(store(), std::string_view(reinterpret_cast<const char*>(data), size));
    if (asset && asset->content_type.empty()) __builtin_trap();
    return 0;
}
