#pragma once

#include "base/unique_fd.hpp"
#include "platform/font_database.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Reading font faces with FreeType. The font listing decides which tables it
// needs and how to read them; this adapter only opens font files, lets
// FreeType load each face (which is what makes a face readable at all) and
// copies out the raw bytes of the tables asked for.
namespace lumenbrook::platform::linux {

// A font file on disk. FreeType reads from it on demand, so only the parts
// that loading a face needs are read (mapping each file instead costs more in
// unmapping than the reading itself). Small reads are served from a window
// of the file, since FreeType reads most fields a few bytes at a time.
class DiskFontFile final : public FontFile {
public:
    // Opens the regular file at `path`; nothing when it cannot be opened.
    static std::unique_ptr<DiskFontFile> open(const char* path);

    std::uint64_t size() const override { return m_size; }
    std::span<const std::uint8_t> head() const override { return {m_head, m_head_size}; }
    bool read(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;

private:
    static constexpr std::size_t WINDOW_SIZE = 16 * 1024;

    DiskFontFile(UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
    bool fill_window(std::uint64_t offset);

    UniqueFd m_fd;
    std::uint64_t m_size;
    std::uint8_t m_head[HEAD_SIZE] = {};
    std::size_t m_head_size = 0;
    std::unique_ptr<std::uint8_t[]> m_window = std::make_unique<std::uint8_t[]>(WINDOW_SIZE);
    std::uint64_t m_window_offset = 0;
    std::size_t m_window_size = 0;
};

// One FreeType library instance for a whole scan, over files on disk.
class FreeTypeFaceReader final : public FontFaceReader {
public:
    FreeTypeFaceReader();
    ~FreeTypeFaceReader() override;
    FreeTypeFaceReader(const FreeTypeFaceReader&) = delete;
    FreeTypeFaceReader& operator=(const FreeTypeFaceReader&) = delete;

    std::unique_ptr<FontFile> open(const std::string& path) override;
    bool read_face(FontFile& file, std::uint32_t index, SfntFaceTables& tables) override;

private:
    struct Library;
    std::unique_ptr<Library> m_library;
    std::vector<std::uint8_t> m_name;
    std::vector<std::uint8_t> m_os2;
    std::vector<std::uint8_t> m_post;
};

}  // namespace lumenbrook::platform::linux
