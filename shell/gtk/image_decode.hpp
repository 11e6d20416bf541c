#pragma once

#include "shell/application.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lumenbrook::shell::gtk {

// Decodes an image in any format GdkPixbuf reads (PNG, JPEG, GIF, BMP, ...)
// to RGBA. An image whose declared size is over the shell's pixel bound is
// refused before its pixels are made.
std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes);
// Reads the file piece by piece into the same decoder.
std::expected<RgbaImage, std::string> read_image_file(const std::string& path);

// The pixels as RGBA rows, an alpha channel added where the image has none.
RgbaImage rgba_of(GdkPixbuf* pixbuf);

}  // namespace lumenbrook::shell::gtk
