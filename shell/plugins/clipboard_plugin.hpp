#pragma once

#include "shell/plugin.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenbrook::shell::plugins {

// An image as the clipboard exchanges it: `width` x `height` pixels of eight
// bits a sample, red, green, blue and, with four channels, alpha (not
// premultiplied), rows top to bottom, each `stride` bytes after the one
// before. `pixels` stays valid while `owner` is held; whoever takes the image
// may keep `owner` to keep the pixels without copying them.
struct ClipboardImage {
    int width = 0;
    int height = 0;
    int channels = 4;
    std::size_t stride = 0;
    std::span<const std::uint8_t> pixels;
    std::shared_ptr<const void> owner;

    // Tightly packed RGBA, four bytes a pixel, no padding between rows.
    static ClipboardImage packed(int width, int height, std::vector<std::uint8_t> rgba);
    // Writes the pixels into `out` as tightly packed RGBA (width * height * 4
    // bytes), giving opaque alpha to an image of three channels.
    void write_rgba(std::span<std::uint8_t> out) const;
};

// Completion callbacks: called at most once, on the event-loop thread. No
// value means the clipboard holds nothing of that kind. A read that cannot be
// made destroys its callback without calling it. An image read is valid
// during the call only, unless its owner is kept.
using ClipboardTextCallback = std::move_only_function<void(std::optional<std::string>)>;
using ClipboardImageCallback = std::move_only_function<void(std::optional<ClipboardImage>)>;

// The system clipboard as the clipboard plug-in uses it. Called on the
// event-loop thread only.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    virtual void read_text(ClipboardTextCallback done) = 0;
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
    virtual void read_image(ClipboardImageCallback done) = 0;
    // `image` has passed the size check: four channels, rows of width * 4
    // bytes, at most MAX_IMAGE_PIXELS. The clipboard may keep its owner for as
    // long as it offers the image.
    virtual std::expected<void, std::string> write_image(ClipboardImage image) = 0;
};

// The clipboard plug-in. The page's operations ("plugin:clipboard|<operation>")
// and their arguments:
//   read_text   {}                      -> the text, or null when there is none
//   write_text  {text: string}          -> null
//   read_image  {}                      -> {width, height, rgba}, or null when
//                                          there is no image
//   read_image  {binary: true}          -> an ArrayBuffer: width and height as
//                                          unsigned 32-bit little-endian
//                                          integers, then the pixels; or null
//   write_image {width, height, rgba}   -> null
//   write_image pixels as a binary body, with the headers "width" and
//               "height"                -> null
// Pixels are tightly packed RGBA: rows top to bottom, four bytes per pixel
// (red, green, blue, alpha, not premultiplied), no padding between rows. In
// JSON, `rgba` is standard base64 text with its padding. width and height are
// whole numbers from 1 to MAX_IMAGE_SIDE (in a header, decimal digits only),
// the image holds at most MAX_IMAGE_PIXELS, and the pixels are exactly
// width * height * 4 bytes. The binary forms carry images of every size
// allowed; the JSON write only those whose text fits in a call, and the JSON
// read takes several times the pixels' size on its way.
class ClipboardPlugin : public Plugin {
public:
    static constexpr int MAX_IMAGE_SIDE = 1 << 16;
    // The bytes before the pixels in a binary read_image answer.
    static constexpr std::size_t BINARY_IMAGE_HEADER_BYTES = 8;

    // Makes the plug-in over one clipboard access; building fails without one.
    class Builder {
    public:
        Builder& access(std::unique_ptr<ClipboardAccess> access) {
            m_access = std::move(access);
            return *this;
        }
        std::expected<std::unique_ptr<ClipboardPlugin>, std::string> build();

    private:
        std::unique_ptr<ClipboardAccess> m_access;
    };

    std::string_view name() const override { return "clipboard"; }
    void invoke(PluginCall call) override;
    bool takes_bytes(std::string_view operation) const override { return operation == "write_image"; }

private:
    explicit ClipboardPlugin(std::unique_ptr<ClipboardAccess> access) : m_access(std::move(access)) {}

    void read_image(PluginCall& call);
    void write_image(PluginCall& call);

    std::unique_ptr<ClipboardAccess> m_access;
};

// Standard base64 with padding. Decoding refuses any other character, a
// missing or misplaced padding and stray bits, so that a damaged image is not
// taken for a whole one.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace lumenbrook::shell::plugins
