// Pastes the CLIPBOARD selection's image the way another program does: GTK
// asks the selection's owner through the X server for an image type (PNG
// first) and decodes it. Checks the image against the clipboard page's
// pattern (clipboard_web/clipboard_page.js): pixel (x, y) is red x, green y,
// blue x xor y (each mod 256) and alpha 128 + (x + y) mod 128.
//
//     lumenbrook_paste_image WIDTH HEIGHT
//
// Exits 0 when the clipboard holds that image, else 1 with what it found on
// standard output.
//
//     lumenbrook_paste_image --offer WIDTH HEIGHT
//
// Puts an image of that pattern on the clipboard, as another program copies
// one, prints "offered" once it owns the clipboard, and serves it until it
// is ended.
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

int pattern(int x, int y, int channel) {
    const int values[4] = {x & 255, y & 255, (x ^ y) & 255, 128 + ((x + y) & 127)};
    return values[channel];
}

int offer(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int channel = 0; channel < 4; ++channel)
                pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4 + channel] =
                    static_cast<guint8>(pattern(x, y, channel));
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    g_object_unref(pixbuf);
    std::puts("offered");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--offer" && gtk_init_check(&argc, &argv))
        return offer(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc != 3 || !gtk_init_check(&argc, &argv)) {
        std::puts("usage: lumenbrook_paste_image WIDTH HEIGHT (with a display)");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (pixbuf == nullptr) {
        std::puts("the clipboard holds no image");
        return 1;
    }
    const int got_width = gdk_pixbuf_get_width(pixbuf);
    const int got_height = gdk_pixbuf_get_height(pixbuf);
    if (got_width != width || got_height != height || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
        std::printf("the clipboard holds a %d x %d image of %d channels\n", got_width, got_height,
                    gdk_pixbuf_get_n_channels(pixbuf));
        return 1;
    }
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* pixel = row + static_cast<std::size_t>(x) * 4;
            for (int channel = 0; channel < 4; ++channel) {
                if (pixel[channel] != pattern(x, y, channel)) {
                    std::printf("pixel %d, %d differs in channel %d: %d, not %d\n", x, y, channel, pixel[channel],
                                pattern(x, y, channel));
                    return 1;
                }
            }
        }
    }
    std::printf("pasted a %d x %d image whose every pixel is right\n", width, height);
    g_object_unref(pixbuf);
    return 0;
}
