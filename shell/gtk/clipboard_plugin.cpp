#include "shell/gtk/clipboard_plugin.hpp"

#include "base/gobject_ptr.hpp"

#include <cstring>
#include <gtk/gtk.h>

namespace lumenbrook::shell::gtk {
namespace {

constexpr const char* NO_DISPLAY = "there is no display whose clipboard could be used";

GtkClipboard* system_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Copies a pixbuf of eight-bit RGB or RGBA samples into tightly packed RGBA.
std::optional<ClipboardImage> to_rgba(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != (alpha ? 4 : 3)) return std::nullopt;
    ClipboardImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < image.height; ++y) {
        const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
        if (alpha) {
            std::memcpy(out, row, static_cast<std::size_t>(image.width) * 4);
            out += static_cast<std::size_t>(image.width) * 4;
            continue;
        }
        for (int x = 0; x < image.width; ++x, out += 4) {
            std::memcpy(out, row + static_cast<std::size_t>(x) * 3, 3);
            out[3] = 0xFF;
        }
    }
    return image;
}

}  // namespace

void GtkClipboardAccess::read_text(ClipboardTextCallback done) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return;
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<ClipboardTextCallback> done(static_cast<ClipboardTextCallback*>(data));
            (*done)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
        },
        new ClipboardTextCallback(std::move(done)));
}

std::expected<void, std::string> GtkClipboardAccess::write_text(const std::string& text) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return std::unexpected(NO_DISPLAY);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

void GtkClipboardAccess::read_image(ClipboardImageCallback done) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return;
    gtk_clipboard_request_image(
        clipboard,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
            std::unique_ptr<ClipboardImageCallback> done(static_cast<ClipboardImageCallback*>(data));
            (*done)(pixbuf != nullptr ? to_rgba(pixbuf) : std::nullopt);
        },
        new ClipboardImageCallback(std::move(done)));
}

std::expected<void, std::string> GtkClipboardAccess::write_image(const ClipboardImage& image) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return std::unexpected(NO_DISPLAY);
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(image.rgba.data(), image.rgba.size()), g_bytes_unref);
    auto pixbuf = adopt_ref(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                      image.width * 4));
    if (!pixbuf) return std::unexpected("the image could not be made");
    gtk_clipboard_set_image(clipboard, pixbuf.get());
    return {};
}

ClipboardPlugin::Builder clipboard_plugin_builder() {
    ClipboardPlugin::Builder builder;
    builder.access(std::make_unique<GtkClipboardAccess>());
    return builder;
}

}  // namespace lumenbrook::shell::gtk
