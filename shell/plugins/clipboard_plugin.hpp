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

namespace lumenbrook::shell {

// An image as the clipboard exchanges it: rows top to bottom, four bytes per
// pixel (red, green, blue, alpha, not premultiplied), no padding between rows.
struct ClipboardImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Completion callbacks: called at most once, on the event-loop thread. No
// value means the clipboard holds nothing of that kind. A read that cannot be
// made destroys its callback without calling it.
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
    // `image` has passed the size check: rgba holds width * height * 4 bytes.
    virtual std::expected<void, std::string> write_image(const ClipboardImage& image) = 0;
};

// The clipboard plug-in. The page's operations ("plugin:clipboard|<operation>")
// and their arguments:
//   read_text   {}                      -> the text, or null when there is none
//   write_text  {text: string}          -> null
//   read_image  {}                      -> {width, height, rgba}, or null when
//                                          there is no image
//   write_image {width, height, rgba}   -> null
// `rgba` is the pixels (see ClipboardImage) as standard base64 text with its
// padding, because a plug-in's arguments travel as JSON. width and height are
// positive integers of at most MAX_IMAGE_SIDE, and the decoded rgba must hold
// exactly width * height * 4 bytes.
class ClipboardPlugin : public Plugin {
public:
    static constexpr int MAX_IMAGE_SIDE = 1 << 16;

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

private:
    explicit ClipboardPlugin(std::unique_ptr<ClipboardAccess> access) : m_access(std::move(access)) {}

    void write_image(PluginCall& call);

    std::unique_ptr<ClipboardAccess> m_access;
};

// Standard base64 with padding. Decoding refuses any other character, a
// missing or misplaced padding and stray bits, so that a damaged image is not
// taken for a whole one.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace lumenbrook::shell
