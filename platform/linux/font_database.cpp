/*
 * Supplies a FontDatabase that takes its folders from configured_font_folders and hands out
 * FreeType face readers; the factory returns it only through the base type.
 */
#include "platform/linux/font_database.hpp"

#include "platform/linux/font_faces.hpp"
#include "platform/linux/font_folders.hpp"

namespace lumenbrook::platform::linux {
namespace {

class FontconfigFontDatabase final : public FontDatabase {
public:
    std::vector<std::string> font_folders() override { return configured_font_folders(); }
    // Each call builds a new reader with its own FreeType library instance, so a reader is not
    // shared between callers.
    std::unique_ptr<FontFaceReader> face_reader() override { return std::make_unique<FreeTypeFaceReader>(); }
};

}  // namespace

std::unique_ptr<FontDatabase> make_fontconfig_font_database() { return std::make_unique<FontconfigFontDatabase>(); }

}  // namespace lumenbrook::platform::linux
