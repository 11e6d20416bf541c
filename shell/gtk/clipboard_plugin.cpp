#include "shell/gtk/clipboard_plugin.hpp"

#include "base/gobject_ptr.hpp"

#include <gtk/gtk.h>

namespace lumenbrook::shell::gtk {
namespace {

constexpr const char* NO_DISPLAY = "there is no display whose clipboard could be used";

GtkClipboard* system_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// The pixels of a pixbuf of eight-bit RGB or RGBA samples, held by a
// reference to it; nothing for any other kind of pixbuf.
std::optional<shell::plugins::ClipboardImage> image_of(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (channels != (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3)) return std::nullopt;
    auto held = std::make_shared<GObjectPtr<GdkPixbuf>>(retain_ref(pixbuf));
    return shell::plugins::ClipboardImage{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), channels,
                          static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
                          {gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_byte_length(pixbuf)}, std::move(held)};
}

}  // namespace

struct GtkClipboardAccess::ImageOffer {
    GObjectPtr<GdkPixbuf> pixbuf;
    GtkClipboardAccess* access;

    static void give(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
        gtk_selection_data_set_pixbuf(data, static_cast<ImageOffer*>(self)->pixbuf.get());
    }
    static void clear(GtkClipboard*, gpointer self) {
        auto* offer = static_cast<ImageOffer*>(self);
        if (offer->access != nullptr && offer->access->m_offer == offer) offer->access->m_offer = nullptr;
        delete offer;
    }
};

GtkClipboardAccess::~GtkClipboardAccess() {
    if (m_offer != nullptr) m_offer->access = nullptr;
}

void GtkClipboardAccess::read_text(shell::plugins::ClipboardTextCallback done) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return;
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<plugins::ClipboardTextCallback> done(static_cast<plugins::ClipboardTextCallback*>(data));
            (*done)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
        },
        new plugins::ClipboardTextCallback(std::move(done)));
}

std::expected<void, std::string> GtkClipboardAccess::write_text(const std::string& text) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return std::unexpected(NO_DISPLAY);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

void GtkClipboardAccess::read_image(shell::plugins::ClipboardImageCallback done) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return;
    // The offer stands until GTK clears it; the X server is asked whether
    // this process still owns the selection, since another program may have
    // taken it before that news arrived.
    if (m_offer != nullptr && gdk_selection_owner_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD) != nullptr)
        return done(image_of(m_offer->pixbuf.get()));
    gtk_clipboard_request_image(
        clipboard,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
            std::unique_ptr<plugins::ClipboardImageCallback> done(static_cast<plugins::ClipboardImageCallback*>(data));
            (*done)(pixbuf != nullptr ? image_of(pixbuf) : std::nullopt);
        },
        new plugins::ClipboardImageCallback(std::move(done)));
}

std::expected<void, std::string> GtkClipboardAccess::write_image(shell::plugins::ClipboardImage image) {
    GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) return std::unexpected(NO_DISPLAY);
    // The pixbuf is made over the image's own bytes, which it holds through
    // their owner for as long as the clipboard offers it: the pixels are
    // copied only when another program asks for them in an image format.
    auto* owner = new std::shared_ptr<const void>(std::move(image.owner));
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        image.pixels.data(), image.pixels.size(), [](gpointer held) { delete static_cast<std::shared_ptr<const void>*>(held); },
        owner));
    auto pixbuf = adopt_ref(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                      static_cast<int>(image.stride)));
    if (!pixbuf) return std::unexpected("the image could not be made");
    // The image types that GTK offers for a pixbuf, as gtk_clipboard_set_image
    // offers them; the offer is kept here so that this process reads its own
    // image without encoding and decoding it.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(list, 0, TRUE);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* offer = new ImageOffer{std::move(pixbuf), this};
    const bool offered = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), ImageOffer::give,
                                                     ImageOffer::clear, offer);
    gtk_target_table_free(targets, count);
    if (!offered) {
        delete offer;
        return std::unexpected("this program could not take the clipboard");
    }
    m_offer = offer;
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

plugins::ClipboardPlugin::Builder clipboard_plugin_builder() {
    plugins::ClipboardPlugin::Builder builder;
    builder.access(std::make_unique<GtkClipboardAccess>());
    return builder;
}

}  // namespace lumenbrook::shell::gtk
