#pragma once

#include "shell/plugins/clipboard_plugin.hpp"

#include <memory>

namespace lumenbrook::shell::gtk {

// The CLIPBOARD selection of the default display through GtkClipboard. Reads
// answer later, when the owner of the selection has sent its content; writes
// take effect at once and last while this process owns the selection. Images
// are written as a GdkPixbuf with an alpha channel over the image's own bytes
// (GTK offers it as PNG and the other image types it knows); an image is read
// as the pixbuf that GTK decodes. Without a display every write fails and every read drops its
// callback. Used on the main loop only.
class GtkClipboardAccess final : public ClipboardAccess {
public:
    void read_text(ClipboardTextCallback done) override;
    std::expected<void, std::string> write_text(const std::string& text) override;
    void read_image(ClipboardImageCallback done) override;
    std::expected<void, std::string> write_image(ClipboardImage image) override;
};

// A builder of the clipboard plug-in over the GTK clipboard.
ClipboardPlugin::Builder clipboard_plugin_builder();

}  // namespace lumenbrook::shell::gtk
