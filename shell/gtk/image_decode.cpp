/*
 * Turns encoded image bytes, given whole or read from a file, into RgbaImage pixels through
 * GdkPixbuf. Both entry points push bytes into a BoundedLoader and then call its finish, which
 * closes the loader and hands the pixbuf to rgba_of. The size-prepared handler checks the declared
 * size with check_image_size. A refused size records an error that finish reports and shrinks the
 * output to 1 x 1, and write then answers false so that the file reader stops feeding bytes.
 */
#include "shell/gtk/image_decode.hpp"

#include "base/gobject_ptr.hpp"
#include "base/regular_file.hpp"
#include "shell/core_image.hpp"

#include <cstring>
#include <vector>

namespace lumenbrook::shell::gtk {
namespace {

// Feeds a GdkPixbufLoader and refuses an oversized image as soon as its size
// is known: the loader is then told to make a 1 x 1 image instead, so that the
// large one is never allocated.
class BoundedLoader {
public:
    BoundedLoader() : m_loader(adopt_ref(gdk_pixbuf_loader_new())) {
        // The object's own pointer is the handler's data, so on_size_prepared writes the refusal
        // into this object's fields.
        g_signal_connect(m_loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), this);
    }
    ~BoundedLoader() {
        // A loader dropped open complains; its outcome no longer matters.
        if (!m_closed) gdk_pixbuf_loader_close(m_loader.get(), nullptr);
    }

    bool write(std::span<const std::uint8_t> bytes) {
        GError* raw = nullptr;
        // A write that succeeds still answers false once the size was refused, which tells a
        // caller to stop sending bytes.
        if (gdk_pixbuf_loader_write(m_loader.get(), bytes.data(), bytes.size(), &raw)) return !m_refused;
        note(raw);
        return false;
    }

    std::expected<RgbaImage, std::string> finish() {
        GError* raw = nullptr;
        // Set before closing, so the destructor does not close a second time, whatever the close
        // answers.
        m_closed = true;
        const bool closed = gdk_pixbuf_loader_close(m_loader.get(), &raw);
        if (!closed) note(raw);
        // Any error from a write, a refusal or the close wins over whatever pixbuf the loader
        // holds.
        if (!m_error.empty()) return std::unexpected(m_error);
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(m_loader.get());
        if (pixbuf == nullptr) return std::unexpected(std::string("the bytes are not an image that can be read"));
        return rgba_of(pixbuf);
    }

private:
    static void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer self) {
        auto* bounded = static_cast<BoundedLoader*>(self);
        if (auto fits = check_image_size(width, height); !fits) {
            bounded->m_refused = true;
            bounded->m_error = fits.error();
            gdk_pixbuf_loader_set_size(loader, 1, 1);
        }
    }

    void note(GError* raw) {
        GErrorPtr error(raw);
        // Only the first error is kept, so a refused size is not replaced by a later decode
        // failure.
        if (m_error.empty())
            m_error = std::string("the image cannot be decoded: ") + (error ? error->message : "unknown format");
    }

    GObjectPtr<GdkPixbufLoader> m_loader;
    std::string m_error;
    bool m_refused = false;
    bool m_closed = false;
};

}  // namespace

RgbaImage rgba_of(GdkPixbuf* pixbuf) {
    // An image without alpha is copied with an opaque alpha channel added; one that has alpha only
    // gets a reference.
    GObjectPtr<GdkPixbuf> owned = gdk_pixbuf_get_has_alpha(pixbuf) ? retain_ref(pixbuf)
                                                                    : adopt_ref(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(owned.get());
    image.height = gdk_pixbuf_get_height(owned.get());
    const int stride = gdk_pixbuf_get_rowstride(owned.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(owned.get());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.pixels.resize(row * static_cast<std::size_t>(image.height));
    // Rows are copied one by one because the rowstride may exceed width * 4: for a width of 3,
    // each 12-byte row is taken from the start of its stride and any padding is left behind.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + row * static_cast<std::size_t>(y), pixels + static_cast<std::size_t>(stride) * y, row);
    return image;
}

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("no bytes to decode"));
    BoundedLoader loader;
    // The answer of write is not needed here: all bytes go in at once, and finish reports a
    // refusal.
    loader.write(bytes);
    return loader.finish();
}

std::expected<RgbaImage, std::string> read_image_file(const std::string& path) {
    // Never waits on a pipe or device that the page names.
    auto file = open_regular_file(path);
    if (!file) return std::unexpected("cannot open " + path + ": " + file.error());
    BoundedLoader loader;
    bool taking = true;
    std::vector<std::uint8_t> scratch(65536);
    auto read = read_in_pieces(*file, scratch, [&](std::span<const std::uint8_t> piece) {
        if (taking) taking = loader.write(piece);
    });
    if (!read) return std::unexpected("cannot read " + path + ": " + read.error());
    auto image = loader.finish();
    if (!image) return std::unexpected(path + ": " + image.error());
    return image;
}

}  // namespace lumenbrook::shell::gtk
