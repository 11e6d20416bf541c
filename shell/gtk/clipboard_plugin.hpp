#pragma once

#include "shell/plugins/clipboard_plugin.hpp"

#include <memory>

namespace lumenbrook::shell::gtk {

// The CLIPBOARD selection of the default display through GtkClipboard. Reads
// answer later, when the owner of the selection has sent its content, except
// an image that this process offers itself, which is answered at once from
// its own pixels; writes take effect at once and last while this process owns
// the selection. Images are written as a GdkPixbuf with an alpha channel over
// the image's own bytes, offered as PNG and the other image types that GTK
// knows (each made only when another program asks for it); an image of
// another program is read as the pixbuf that GTK decodes. Without a display
// every write fails and every read drops its callback. Used on the main loop
// only.
class GtkClipboardAccess final : public plugins::ClipboardAccess {
public:
    GtkClipboardAccess() = default;
    GtkClipboardAccess(const GtkClipboardAccess&) = delete;
    GtkClipboardAccess& operator=(const GtkClipboardAccess&) = delete;
    ~GtkClipboardAccess() override;

    void read_text(plugins::ClipboardTextCallback done) override;
    std::expected<void, std::string> write_text(const std::string& text) override;
    void read_image(plugins::ClipboardImageCallback done) override;
    std::expected<void, std::string> write_image(plugins::ClipboardImage image) override;

    // The image this process offers on the clipboard, until GTK clears the
    // offer (another owner took the selection, or this process set it again).
    struct ImageOffer;

private:
    ImageOffer* m_offer = nullptr;
};

// A builder of the clipboard plug-in over the GTK clipboard.
plugins::ClipboardPlugin::Builder clipboard_plugin_builder();

}  // namespace lumenbrook::shell::gtk
