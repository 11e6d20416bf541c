/*
 * Serves the page's clipboard operations: reading and writing text, and reading and writing RGBA
 * images as either base64 JSON or a binary body. Reads go through the clipboard access
 * asynchronously. Each call is wrapped in a PendingPluginAnswer, so a read that the access drops
 * fails with CLIPBOARD_UNREADABLE instead of never being answered. Writes are checked and answered
 * at once. Images in both directions are held to check_image_size's bound and turned into tightly
 * packed RGBA by ClipboardImage::write_rgba, and the base64 decoder here refuses any input that is
 * not canonical.
 */
#include "shell/plugins/clipboard_plugin.hpp"

#include "shell/core_image.hpp"

#include <array>
#include <cstring>

namespace lumenbrook::shell::plugins {
namespace {

// Written here because the portable shell links no GLib, and GLib's decoder
// skips characters it does not know instead of refusing them.
constexpr std::string_view BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its six-bit value and every byte outside the alphabet, '=' included, to -1, so
// the decoder refuses stray characters. The table is built at compile time.
constexpr std::array<std::int8_t, 256> base64_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t index = 0; index < BASE64_ALPHABET.size(); ++index)
        values[static_cast<unsigned char>(BASE64_ALPHABET[index])] = static_cast<std::int8_t>(index);
    return values;
}
constexpr std::array<std::int8_t, 256> BASE64_VALUES = base64_values();

// The failure of a read that the clipboard access dropped unanswered.
constexpr std::string_view CLIPBOARD_UNREADABLE = "the clipboard could not be read";

constexpr std::string_view NO_SIDES = "plugin:clipboard|write_image needs \"width\" and \"height\" as whole numbers from 1 to ";

// Only a JSON integer from 1 to MAX_IMAGE_SIDE counts; a fraction, a string or an absent key gives
// nothing.
std::optional<int> image_side(const nlohmann::json& args, std::string_view key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_number_integer()) return std::nullopt;
    auto side = found->get<std::int64_t>();
    if (side < 1 || side > ClipboardPlugin::MAX_IMAGE_SIDE) return std::nullopt;
    return static_cast<int>(side);
}

// The failure of pixels that do not match their size, or of a size over the
// bound; nothing when they fit.
std::optional<std::string> image_misfit(int width, int height, std::uint64_t byte_count) {
    if (auto fits = check_image_size(width, height); !fits) return "plugin:clipboard|write_image: " + fits.error();
    // The product is taken in 64 bits so it cannot overflow; a 2 x 3 image needs 24 bytes.
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    if (byte_count == expected) return std::nullopt;
    return "plugin:clipboard|write_image: a " + std::to_string(width) + "x" + std::to_string(height) + " image needs " +
           std::to_string(expected) + " bytes of RGBA, got " + std::to_string(byte_count);
}

// The pixels of a binary read_image answer: the size, then tightly packed RGBA.
std::expected<ByteBuffer, std::string> binary_image(const ClipboardImage& image) {
    const std::size_t pixel_bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    auto buffer = ByteBuffer::allocate(ClipboardPlugin::BINARY_IMAGE_HEADER_BYTES + pixel_bytes);
    if (!buffer) return std::unexpected(buffer.error());
    std::uint8_t* out = buffer->data();
    // The header holds the width and then the height, each as four bytes with the low byte first,
    // so a width of 300 is written 2C 01 00 00.
    for (std::uint32_t side : {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height)})
        for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<std::uint8_t>(side >> shift);
    // The pixels follow the header, expanded to four channels whatever the image's own layout.
    image.write_rgba(buffer->writable_bytes().subspan(ClipboardPlugin::BINARY_IMAGE_HEADER_BYTES));
    return buffer;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters are reserved for every started group of three bytes, so 4 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(BASE64_ALPHABET[(group >> shift) & 63]);
    }
    // One or two leftover bytes are padded with '=': the single byte 0x4D encodes as "TQ==".
    if (std::size_t rest = bytes.size() - index; rest > 0) {
        std::uint32_t group = bytes[index] << 16;
        if (rest == 2) group |= bytes[index + 1] << 8;
        text.push_back(BASE64_ALPHABET[(group >> 18) & 63]);
        text.push_back(BASE64_ALPHABET[(group >> 12) & 63]);
        text.push_back(rest == 2 ? BASE64_ALPHABET[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Only padded text is accepted, so its length must be a multiple of four; empty text decodes
    // to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        bool last = index + 4 == text.size();
        std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t digit = 0; digit < 4; ++digit) {
            // Padding positions of the last group count as zero. An '=' anywhere else reads as -1
            // and refuses the whole text.
            std::int8_t value = digit < digits ? BASE64_VALUES[static_cast<unsigned char>(text[index + digit])] : 0;
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero in the canonical form.
        if ((digits == 3 && (group & 0xFF) != 0) || (digits == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        // "TR==" is therefore refused even though it would give the same byte as "TQ==", which
        // leaves one spelling for each byte string.
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits >= 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits == 4) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

ClipboardImage ClipboardImage::packed(int width, int height, std::vector<std::uint8_t> rgba) {
    // The vector is moved to the heap first, so the pixels view points at storage that the shared
    // pointer keeps alive and that stays in place when the image is copied or moved.
    auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(rgba));
    return ClipboardImage{width, height, 4, static_cast<std::size_t>(width) * 4, *held, held};
}

void ClipboardImage::write_rgba(std::span<std::uint8_t> out) const {
    // Source rows are stride bytes apart and may carry padding; output rows are packed at four
    // bytes per pixel.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::uint8_t* target = out.data();
    for (int y = 0; y < height; ++y, target += row) {
        const std::uint8_t* source = pixels.data() + static_cast<std::size_t>(y) * stride;
        if (channels == 4) {
            std::memcpy(target, source, row);
            continue;
        }
        // Any other layout is read as three bytes per pixel, and each pixel is given an opaque
        // alpha of 0xFF.
        for (int x = 0; x < width; ++x) {
            std::memcpy(target + static_cast<std::size_t>(x) * 4, source + static_cast<std::size_t>(x) * 3, 3);
            target[static_cast<std::size_t>(x) * 4 + 3] = 0xFF;
        }
    }
}

std::expected<std::unique_ptr<ClipboardPlugin>, std::string> ClipboardPlugin::Builder::build() {
    // The builder fails when it has no clipboard access to hand over.
    if (!m_access) return std::unexpected("the clipboard plug-in needs a clipboard to work on");
    return std::unique_ptr<ClipboardPlugin>(new ClipboardPlugin(std::move(m_access)));
}

void ClipboardPlugin::invoke(PluginCall call) {
    const std::string& operation = call.operation;
    // The arguments may be an object or null, and anything else fails for every operation unless a
    // binary body came.
    if (!call.bytes && !call.args.is_object() && !call.args.is_null())
        return call.fail_message("plugin:clipboard|" + operation + " takes an argument object");
    if (operation == "write_image") return write_image(call);
    if (operation == "read_text") {
        // The access may answer later. If it drops the callback unanswered, the
        // PendingPluginAnswer's destructor fails the call with CLIPBOARD_UNREADABLE, and a read
        // with no text answers null.
        return m_access->read_text([answer = PendingPluginAnswer(std::move(call), CLIPBOARD_UNREADABLE)](std::optional<std::string> text) mutable {
            answer.answer(text ? nlohmann::json(std::move(*text)) : nlohmann::json());
        });
    }
    if (operation == "read_image") return read_image(call);
    if (operation == "write_text") {
        // Null arguments have no "text" key, so they fail the same way as a missing one.
        auto text = call.args.is_object() ? call.args.find("text") : call.args.end();
        if (text == call.args.end() || !text->is_string())
            return call.fail_message("plugin:clipboard|write_text needs the text as the string \"text\"");
        auto written = m_access->write_text(text->get_ref<const std::string&>());
        if (!written) return call.fail_message("failed to write the clipboard: " + written.error());
        return call.answer_value(nullptr);
    }
    call.fail_message("plugin:clipboard|" + operation + " is not available");
}

void ClipboardPlugin::read_image(PluginCall& call) {
    bool binary = false;
    if (call.args.is_object()) {
        auto found = call.args.find("binary");
        // "binary" may be absent, null or a boolean, and only true selects the binary answer.
        if (found != call.args.end() && !found->is_boolean() && !found->is_null())
            return call.fail_message("plugin:clipboard|read_image takes \"binary\" as true or false");
        binary = found != call.args.end() && found->is_boolean() && found->get<bool>();
    }
    m_access->read_image([binary, answer = PendingPluginAnswer(std::move(call), CLIPBOARD_UNREADABLE)](std::optional<ClipboardImage> image) mutable {
        // A read that found no image answers null rather than failing.
        if (!image) return answer.answer(nullptr);
        // An image that another program offers is held to the same bound as
        // one the page writes, so that no read makes more than that.
        if (!check_image_size(image->width, image->height))
            return answer.fail("plugin:clipboard|read_image: the clipboard's image of " + std::to_string(image->width) + " x " +
                               std::to_string(image->height) + " pixels is larger than the " +
                               std::to_string(MAX_IMAGE_PIXELS) + " pixels allowed");
        if (binary) {
            auto bytes = binary_image(*image);
            if (!bytes) return answer.fail("plugin:clipboard|read_image: " + bytes.error());
            return answer.answer_binary(std::move(*bytes));
        }
        // The JSON form packs the pixels as RGBA and sends them base64-encoded together with the
        // size.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4);
        image->write_rgba(rgba);
        answer.answer({{"width", image->width}, {"height", image->height}, {"rgba", base64_encode(rgba)}});
    });
}

void ClipboardPlugin::write_image(PluginCall& call) {
    ClipboardImage image;
    if (call.bytes) {
        // The pixels are the page's body, handed to the clipboard as they
        // were mapped: the host makes no copy of them.
        auto width = call.header_integer("width", 1, MAX_IMAGE_SIDE);
        auto height = call.header_integer("height", 1, MAX_IMAGE_SIDE);
        if (!width || !height)
            return call.fail_message("plugin:clipboard|write_image needs the headers \"width\" and \"height\" as whole numbers from 1 to " +
                                     std::to_string(MAX_IMAGE_SIDE));
        // The body must hold exactly width x height x 4 bytes, and the size must pass
        // check_image_size.
        if (auto misfit = image_misfit(static_cast<int>(*width), static_cast<int>(*height), call.bytes->size()))
            return call.fail_message(*misfit);
        // The body is moved into a shared buffer that the image keeps, so the view of its bytes
        // outlives this call.
        auto body = std::make_shared<ByteBuffer>(std::move(*call.bytes));
        image = ClipboardImage{static_cast<int>(*width), static_cast<int>(*height), 4,
                               static_cast<std::size_t>(*width) * 4, body->bytes(), body};
    } else {
        const nlohmann::json& args = call.args;
        if (!args.is_object()) return call.fail_message("plugin:clipboard|write_image needs {width, height, rgba}");
        auto width = image_side(args, "width");
        auto height = image_side(args, "height");
        if (!width || !height) return call.fail_message(std::string(NO_SIDES) + std::to_string(MAX_IMAGE_SIDE));
        auto rgba = args.find("rgba");
        if (rgba == args.end() || !rgba->is_string())
            return call.fail_message("plugin:clipboard|write_image needs the pixels as the base64 string \"rgba\"");
        // The size is checked before decoding, so an oversized request fails without its base64
        // string being decoded.
        if (auto fits = check_image_size(*width, *height); !fits)
            return call.fail_message("plugin:clipboard|write_image: " + fits.error());
        auto bytes = base64_decode(rgba->get_ref<const std::string&>());
        if (!bytes) return call.fail_message("plugin:clipboard|write_image: \"rgba\" is not valid base64");
        if (auto misfit = image_misfit(*width, *height, bytes->size())) return call.fail_message(*misfit);
        image = ClipboardImage::packed(*width, *height, std::move(*bytes));
    }
    // Writes are synchronous: the call is answered at once with null or with the access's failure.
    auto written = m_access->write_image(std::move(image));
    if (!written) return call.fail_message("failed to write the clipboard: " + written.error());
    call.answer_value(nullptr);
}

}  // namespace lumenbrook::shell::plugins
