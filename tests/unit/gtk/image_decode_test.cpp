/*
 * Tests the GdkPixbuf-based decoder. Images encoded here as PNG and JPEG come back as packed 8-bit
 * RGBA of width × height × 4 bytes. Input that declares too many pixels or cannot be decoded, and
 * a path that names a folder, answer error texts instead.
 */
#include "base/gobject_ptr.hpp"
#include "shell/core_image.hpp"
#include "shell/gtk/image_decode.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell::gtk {
namespace {

// Encodes a `width` x `height` image of one colour in a GdkPixbuf format.
std::vector<std::uint8_t> encoded(const char* format, int width, int height, guint32 rgba) {
    // Only the PNG pixbuf gets an alpha channel, because JPEG cannot store one. The fill value is
    // read as RRGGBBAA, so 0x10203040 gives R 0x10, G 0x20, B 0x30 and A 0x40.
    GObjectPtr<GdkPixbuf> pixbuf = adopt_ref(gdk_pixbuf_new(GDK_COLORSPACE_RGB, std::string_view(format) == "png", 8, width, height));
    gdk_pixbuf_fill(pixbuf.get(), rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, format, nullptr, nullptr));
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    // The encoded buffer belongs to the caller and is freed once it has been copied.
    g_free(buffer);
    return bytes;
}
TEST(ImageDecode, DecodedImagesAreRgbaWithAlphaAddedWhereThereIsNone) {
    auto png = decode_image(encoded("png", 3, 2, 0x10203040));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(3, 2));
    EXPECT_EQ(std::vector<std::uint8_t>(png->pixels.begin(), png->pixels.begin() + 4), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40}));
    // 3 × 2 × 4 = 24 bytes, so the rows carry no padding.
    EXPECT_EQ(png->pixels.size(), 3u * 2 * 4);

    // JPEG has no alpha: every pixel comes out opaque.
    auto jpeg = decode_image(encoded("jpeg", 5, 4, 0x808080ff));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(std::pair(jpeg->width, jpeg->height), std::pair(5, 4));
    // Index 3 is the alpha byte of pixel 0, and each step of 4 moves to the next pixel's alpha.
    for (std::size_t i = 3; i < jpeg->pixels.size(); i += 4) ASSERT_EQ(jpeg->pixels[i], 255) << "pixel " << i / 4;
}

TEST(ImageDecode, AnImageOverTheBoundIsRefusedBeforeItsPixelsAreMade) {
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
    // 10000 × 10000 = 100,000,000 pixels is above the 67,108,864 allowed, so the declared size
    // alone refuses the image.
    EXPECT_NE(refused.error().find("10000 x 10000 pixels is larger than the 67108864 pixels allowed"), std::string::npos) << refused.error();
    // rfind at position 0 tests the prefix, since the decoder's own reason follows it.
    EXPECT_EQ(decode_image(std::vector<std::uint8_t>{1, 2, 3}).error().rfind("the image cannot be decoded: ", 0), 0u);
    // Opening a folder as an image file fails with EISDIR.
    EXPECT_EQ(read_image_file("/").error(), "cannot open /: Is a directory (os error 21)");
}

}  // namespace
}  // namespace lumenbrook::shell::gtk
