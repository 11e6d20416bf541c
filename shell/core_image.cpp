/*
 * Checks image sizes and byte arguments, and carries out the image module's operations against the
 * resource table. image_operation dispatches on the operation name. "new", "from_bytes" and
 * "from_path" build an ImageResource and answer its new resource id. The other operations read
 * "rid" and act on the stored image. Decoding and file reading come in as functions; this code
 * only checks and stores their results and puts the call name before their failures.
 */
#include "shell/core_image.hpp"

namespace lumenbrook::shell {

std::expected<void, std::string> check_image_size(std::int64_t width, std::int64_t height) {
    // Zero and negative sides are refused first, so the casts to unsigned below only see positive
    // values.
    if (width <= 0 || height <= 0) return std::unexpected("an image needs a width and a height of at least 1 pixel");
    // Each side is also kept at or below INT32_MAX / 4, so a row of width * 4 bytes fits an int.
    // For example, 8192 x 8192 is exactly MAX_IMAGE_PIXELS and passes, while 8193 x 8192 fails.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_IMAGE_PIXELS ||
        width > INT32_MAX / 4 || height > INT32_MAX / 4)
        return std::unexpected("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels is larger than the " + std::to_string(MAX_IMAGE_PIXELS) + " pixels allowed");
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> bytes_argument(const CoreArgs& args, const char* key) {
    const nlohmann::json& value = args.member(key);
    // Each item must be a whole number from 0 to 255; a single 256, -1 or 1.5 fails the whole
    // argument.
    if (!value.is_array()) return std::unexpected(args.needs(key, "an array of bytes"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const nlohmann::json& item : value) {
        auto byte = non_negative_integer(item);
        if (!byte || *byte > 255) return std::unexpected(args.needs(key, "an array of bytes (whole numbers from 0 to 255)"));
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

namespace {

// The failure of `size` bytes that do not make `width` x `height` RGBA pixels.
std::optional<std::string> pixel_count_misfit(const CoreArgs& in, std::int64_t width, std::int64_t height, std::size_t size) {
    // Four bytes per pixel: 2 x 3 expects 24 bytes. Only an exact match passes.
    const std::size_t expected_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (size == expected_bytes) return std::nullopt;
    return in.call() + ": " + std::to_string(size) + " bytes do not make " + std::to_string(width) + " x " +
           std::to_string(height) + " RGBA pixels (" + std::to_string(expected_bytes) + " bytes)";
}

}  // namespace

std::expected<ImageAnswer, std::string> image_operation(PluginCall& call, ResourceTable& table,
                                                        const ImageDecoder& decode, const ImageFileReader& read_file) {
    const std::string& operation = call.operation;
    const nlohmann::json& args = call.args;
    CoreArgs in("image", operation, args);
    // Stores a built image in the table and answers its resource id as the JSON value; a failure
    // from the decoder or the reader gets the call name put before it.
    auto keep = [&](std::expected<RgbaImage, std::string> image) -> std::expected<ImageAnswer, std::string> {
        if (!image) return std::unexpected(in.call() + ": " + image.error());
        return ImageAnswer{table.add(std::make_shared<ImageResource>(std::move(*image))), {}, false};
    };
    // The binary form takes the size from the headers, because the body holds only pixels.
    if (operation == "new" && call.bytes) {
        auto width = call.header_integer("width", 1, INT32_MAX);
        auto height = call.header_integer("height", 1, INT32_MAX);
        // A missing or out-of-range header gives one message that covers both.
        if (!width || !height)
            return std::unexpected(in.call() + " needs the headers \"width\" and \"height\" as whole numbers from 1 to " +
                                   std::to_string(INT32_MAX));
        if (auto fits = check_image_size(*width, *height); !fits) return std::unexpected(in.call() + ": " + fits.error());
        // The body must match exactly before it is handed over, because pixels() then serves the
        // body as width * height * 4 bytes.
        if (auto misfit = pixel_count_misfit(in, *width, *height, call.bytes->size())) return std::unexpected(*misfit);
        // The image keeps the body as its pixels: the host makes no copy.
        return ImageAnswer{table.add(std::make_shared<ImageResource>(static_cast<int>(*width), static_cast<int>(*height),
                                                                     std::move(*call.bytes))),
                           {}, false};
    }
    // The JSON form, with the size and pixels as members of the argument object.
    if (operation == "new") {
        auto width = in.integer("width", 1, INT32_MAX);
        if (!width) return std::unexpected(width.error());
        auto height = in.integer("height", 1, INT32_MAX);
        if (!height) return std::unexpected(height.error());
        if (auto fits = check_image_size(*width, *height); !fits) return std::unexpected(in.call() + ": " + fits.error());
        // Checked against the size first, so that an oversized array is refused
        // before it is copied.
        if (const nlohmann::json& rgba = in.member("rgba"); rgba.is_array())
            if (auto misfit = pixel_count_misfit(in, *width, *height, rgba.size())) return std::unexpected(*misfit);
        // For 2 x 2 pixels the size check above has already required 16 entries; each entry is
        // checked only here.
        auto rgba = bytes_argument(in, "rgba");
        if (!rgba) return std::unexpected(rgba.error());
        return keep(RgbaImage{static_cast<int>(*width), static_cast<int>(*height), std::move(*rgba)});
    }
    if (operation == "from_bytes") {
        // A binary body is given to the decoder in place; the JSON form is first copied into a
        // vector of bytes.
        if (call.bytes) return keep(decode(call.bytes->bytes()));
        auto bytes = bytes_argument(in, "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        return keep(decode(*bytes));
    }
    if (operation == "from_path") {
        auto path = in.string("path");
        if (!path) return std::unexpected(path.error());
        return keep(read_file(*path));
    }
    // Every other operation, including an unknown one, must first name an existing image by "rid".
    auto rid = in.rid();
    if (!rid) return std::unexpected(rid.error());
    auto image = table.get<ImageResource>(*rid, "an image");
    if (!image) return std::unexpected(in.call() + ": " + image.error());
    const ImageResource& found = **image;
    if (operation == "size")
        return ImageAnswer{nlohmann::json{{"width", found.image.width}, {"height", found.image.height}}, {}, false};
    // The span points into the resource, so it lasts as long as the image stays in the table. The
    // body pointer is set only when the pixels are the page's body and is null when the image
    // holds its own pixels.
    if (operation == "rgba") return ImageAnswer{nullptr, found.pixels(), true, found.body.empty() ? nullptr : &found.body};
    return std::unexpected(in.call() + " is not available");
}

}  // namespace lumenbrook::shell
