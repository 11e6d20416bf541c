// Writes the application's bundle icons as PNG files: make_icons <out folder>
// gives 32x32.png, 128x128.png and 128x128@2x.png (256 pixels).
#include "base/gobject_ptr.hpp"
#include "shell/app_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <out folder>\n");
        return 2;
    }
    // Each entry pairs a pixel size with its file name; the 256-pixel icon is written as the
    // double-density 128x128 file.
    const struct {
        int size;
        const char* name;
    } icons[] = {{32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}};
    for (const auto& icon : icons) {
        lumenbrook::shell::RgbaImage image = lumenbrook::shell::draw_app_icon(icon.size);
        // The pixbuf reads image.pixels in place with no destroy function, so `image` must outlive
        // it; rows are width * 4 bytes of 8-bit RGBA with alpha.
        const auto pixbuf = lumenbrook::adopt_ref(gdk_pixbuf_new_from_data(
            image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4, nullptr, nullptr));
        std::string path = std::string(argv[1]) + "/" + icon.name;
        GError* raw_error = nullptr;
        const gboolean saved = gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &raw_error, nullptr);
        // Owns the GError from here on; it is set only when saving failed, which is the only case
        // that reads it.
        const lumenbrook::GErrorPtr error(raw_error);
        if (!saved) {
            std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), error->message);
            // Stops at the first failure; icons already saved stay on disk.
            return 1;
        }
    }
    return 0;
}
