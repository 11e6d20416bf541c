#pragma once

#include "shell/application.hpp"
#include "shell/core_args.hpp"
#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lumenbrook::shell {

// The most pixels one image may hold (8192 x 8192, 256 MiB of RGBA): a page
// cannot make the program take more memory than that for one image, however
// large the dimensions it names or an encoded file declares.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{1} << 26;

// An image kept for the page: pixels of its own, or the page's binary body
// as it came (mapped read-only, never copied).
struct ImageResource : Resource {
    explicit ImageResource(RgbaImage value) : image(std::move(value)) {}
    // `body` holds exactly width * height * 4 bytes.
    ImageResource(int width, int height, ByteBuffer pixels) : image{width, height, {}}, body(std::move(pixels)) {}

    std::span<const std::uint8_t> pixels() const { return body.empty() ? std::span<const std::uint8_t>(image.pixels) : body.bytes(); }
    // The image with pixels of its own, copied from the body if need be.
    RgbaImage own_copy() const { return {image.width, image.height, {pixels().begin(), pixels().end()}}; }

    // The size, and the pixels unless they are the body's.
    RgbaImage image;
    ByteBuffer body;
};

// Fails when `width` x `height` is not a positive size within the bound.
std::expected<void, std::string> check_image_size(std::int64_t width, std::int64_t height);

// The argument as bytes: a JSON array of whole numbers from 0 to 255.
std::expected<std::vector<std::uint8_t>, std::string> bytes_argument(const CoreArgs& args, const char* key);

// Decodes an encoded image (PNG, JPEG, ...) to RGBA, refusing one over the
// bound before its pixels are made. Given by the window shell's back end.
using ImageDecoder = std::function<std::expected<RgbaImage, std::string>(std::span<const std::uint8_t> bytes)>;
// Reads and decodes an image file.
using ImageFileReader = std::function<std::expected<RgbaImage, std::string>(const std::string& path)>;

// One operation of the image module: "new", "from_bytes", "from_path" and
// "size" answer JSON; "rgba" answers the pixels as bytes. "new" takes
// {rgba: [bytes], width, height}, or the RGBA pixels as a binary body with
// the headers "width" and "height"; "from_bytes" takes {bytes: [bytes]}, or
// the encoded image as a binary body. The binary forms carry images of every
// size allowed, the JSON forms only those whose text fits in a call.
struct ImageAnswer {
    nlohmann::json value;
    // The pixels for "rgba", held by the image's resource; `body` is the
    // page's body that holds them, if they are the body's.
    std::span<const std::uint8_t> bytes;
    bool binary = false;
    const ByteBuffer* body = nullptr;
};
// A "new" call with a binary body gives the body to the image.
std::expected<ImageAnswer, std::string> image_operation(PluginCall& call, ResourceTable& table,
                                                        const ImageDecoder& decode, const ImageFileReader& read_file);

}  // namespace lumenbrook::shell
