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

// An image kept for the page.
struct ImageResource : Resource {
    explicit ImageResource(RgbaImage value) : image(std::move(value)) {}
    RgbaImage image;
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
    // The pixels for "rgba", held by the image's resource.
    std::span<const std::uint8_t> bytes;
    bool binary = false;
};
std::expected<ImageAnswer, std::string> image_operation(const PluginCall& call, ResourceTable& table,
                                                        const ImageDecoder& decode, const ImageFileReader& read_file);

}  // namespace lumenbrook::shell
