// The font face reader: a font file (or collection) as the walk meets it,
// read by FreeType and then by our own name, OS/2 and post table readers.
// Every face it accepts gives a listing that is JSON.
#include "host/system_fonts.hpp"
#include "platform/linux/font_faces.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader opens files by path; a memory file gives the input one.
    static const int file = memfd_create("font", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    lumenbrook::platform::linux::FreeTypeFaceReader reader;
    lumenbrook::host::SystemFontDatabase database(reader);
    database.load_font_file(path);
    std::string listing = lumenbrook::host::system_fonts_json(lumenbrook::host::system_font_infos(database.take_faces()));
    if (!nlohmann::json::accept(listing)) __builtin_trap();
    return 0;
}
