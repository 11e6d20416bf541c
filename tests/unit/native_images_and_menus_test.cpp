/*
 * Tests the GTK shell's accelerator parsing and image decoding. decode_image takes encoded bytes
 * and yields a width, a height and four bytes per pixel. It refuses input that declares more
 * pixels than its bound before any pixel buffer is made. A local helper builds one-colour images
 * with GdkPixbuf, so the decoder is checked against real PNG and JPEG bytes.
 */
#include "shell/core_image.hpp"
#include "base/gobject_ptr.hpp"
#include "shell/gtk/image_decode.hpp"
#include "shell/gtk/native_menus.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell::gtk {
namespace {

// The cases cover any-case modifier names, CmdOrCtrl as control, "++" and "plus" as the plus key,
// and bare keys with a zero mask.
TEST(NativeAccelerators, ThePagesSpellingBecomesAKeyAndModifiers) {
    struct Case {
        const char* text;
        guint key;
        int modifiers;
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", GDK_KEY_s, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        {"CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK},
        {"Super+Alt+F4", GDK_KEY_F4, GDK_SUPER_MASK | GDK_MOD1_MASK},
        {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"ctrl+plus", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"Shift+Delete", GDK_KEY_Delete, GDK_SHIFT_MASK},
        {"Enter", GDK_KEY_Return, 0},
        {"F11", GDK_KEY_F11, 0},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->key, c.key) << c.text;
        EXPECT_EQ(static_cast<int>(parsed->modifiers), c.modifiers) << c.text;
    }
    EXPECT_EQ(parse_accelerator("Hyper+Q").error(), "the accelerator \"Hyper+Q\" names an unknown modifier \"hyper\"");
    EXPECT_EQ(parse_accelerator("Ctrl+").error(), "the accelerator \"Ctrl+\" names no key");
    EXPECT_EQ(parse_accelerator("Ctrl+Nothing").error(), "the accelerator \"Ctrl+Nothing\" names an unknown key \"Nothing\"");
}

// Encodes a `width` x `height` image of one colour in a GdkPixbuf format.
std::vector<std::uint8_t> encoded(const char* format, int width, int height, guint32 rgba) {
    // The alpha flag is set only for PNG, so a JPEG source has three channels and the decoder must
    // add alpha. The new pixbuf's reference is adopted so it is released when the pointer goes.
    GObjectPtr<GdkPixbuf> pixbuf = adopt_ref(gdk_pixbuf_new(GDK_COLORSPACE_RGB, std::string_view(format) == "png", 8, width, height));
    // gdk_pixbuf_fill takes the colour as 0xRRGGBBAA, so 0x10203040 means red 0x10, green 0x20,
    // blue 0x30, alpha 0x40.
    gdk_pixbuf_fill(pixbuf.get(), rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    // gdk_pixbuf_save_to_buffer allocates the buffer; its bytes are copied into the vector before
    // g_free releases it.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, format, nullptr, nullptr));
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

TEST(NativeImages, DecodedImagesAreRgbaWithAlphaAddedWhereThereIsNone) {
    auto png = decode_image(encoded("png", 3, 2, 0x10203040));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(3, 2));
    // The first pixel must read back as 10 20 30 40, so the decoder keeps the channels as stored
    // even with partial alpha.
    EXPECT_EQ(std::vector<std::uint8_t>(png->pixels.begin(), png->pixels.begin() + 4), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(png->pixels.size(), 3u * 2 * 4);

    // JPEG has no alpha: every pixel comes out opaque.
    auto jpeg = decode_image(encoded("jpeg", 5, 4, 0x808080ff));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(std::pair(jpeg->width, jpeg->height), std::pair(5, 4));
    // Starting at index 3 and stepping by 4 visits only the alpha bytes. Colour bytes are not
    // compared because JPEG is lossy.
    for (std::size_t i = 3; i < jpeg->pixels.size(); i += 4) ASSERT_EQ(jpeg->pixels[i], 255) << "pixel " << i / 4;
}

TEST(NativeImages, AnImageOverTheBoundIsRefusedBeforeItsPixelsAreMade) {
    // A PNG that declares 10000 x 10000 pixels and holds a few bytes of them.
    const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x27, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00, 0xba, 0x4e, 0x62,
        0x27, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x80, 0x01, 0x00,
        0x00, 0x0a, 0x00, 0x01, 0x7f, 0x80, 0x74, 0x5e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
        0xae, 0x42, 0x60, 0x82,
    };
    auto refused = decode_image(png);
    ASSERT_FALSE(refused);
    // The refusal names the declared size and the allowed pixel count, and it comes from the
    // header alone, since the data holds only a few bytes.
    EXPECT_NE(refused.error().find("10000 x 10000 pixels is larger than the 67108864 pixels allowed"), std::string::npos) << refused.error();
    // Bytes no decoder recognises fail with a fixed prefix followed by the decoder's own reason.
    EXPECT_EQ(decode_image(std::vector<std::uint8_t>{1, 2, 3}).error().rfind("the image cannot be decoded: ", 0), 0u);
    // Reading a directory reports the OS error text with its number in parentheses.
    EXPECT_EQ(read_image_file("/").error(), "cannot open /: Is a directory (os error 21)");
}

}  // namespace
}  // namespace lumenbrook::shell::gtk
