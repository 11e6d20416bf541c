#pragma once

#include "shell/app_handle.hpp"
#include "shell/plugins/dialog_plugin.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The native dialogs of the host commands open_files, pick_save_path and
// confirm_dialog (their bodies are declared in commands.hpp), and the
// remembered dialog folders kept under "filesystem" in "settings.json".
namespace lumenbrook::host {

using shell::plugins::FileDialogOptions;
using shell::plugins::FileTypeFilter;
using shell::plugins::MessageBoxOptions;

// One picked file in the answer of open_files.
struct OpenedFileEntry {
    std::string name;  // the last component as text, "unknown" when there is none or it is not UTF-8
    std::string path;  // the whole path as text, invalid parts replaced by U+FFFD
};
nlohmann::ordered_json to_json(const OpenedFileEntry& entry);
OpenedFileEntry opened_file_entry(const std::filesystem::path& path);

inline constexpr std::string_view SETTINGS_STORE = "settings.json";
inline constexpr std::string_view FILESYSTEM_KEY = "filesystem";
inline constexpr std::string_view LAST_OPEN_DIRECTORY_KEY = "lastOpenDirectory";
inline constexpr std::string_view LAST_SAVE_DIRECTORY_KEY = "lastSaveDirectory";

inline constexpr auto OPEN_IMAGE_EXTENSIONS = std::to_array<std::string_view>({
    "png", "jpg", "jpeg", "gif", "webp", "avif", "heic", "heif", "bmp", "tif", "tiff", "psd", "psb", "svg", "xcf",
    "pdf", "ai", "sketch", "xd", "fig", "ora", "clip", "exr", "hdr", "ico", "af", "afdesign", "afphoto", "afpub",
    "aftemplate", "dxf", "emf", "wmf", "eps", "ps", "cdr", "dds", "tga", "ppm", "pgm", "pbm", "pnm", "lif", "fits",
    "fit", "fts", "raf", "cr2", "cr3", "crw", "nef", "nrw", "arw", "dng", "orf", "rw2", "pef", "srw", "raw", "iff",
    "lbm",
});
static_assert(OPEN_IMAGE_EXTENSIONS.size() == 61);

// Title "Open Image" with the filters "Images" and "All files" when
// `images_only`, else title "Open" and no filter.
void set_open_dialog_filters(shell::plugins::FileDialogOptions& options, bool images_only);

// The start folder when nothing better is known: XDG_PICTURES_DIR, else
// $HOME/Pictures, else $HOME, else "/" (each only when it is a folder).
std::filesystem::path default_dialog_directory();

// The folder remembered under `key`, when it is still a folder. A store that
// cannot be opened counts as nothing remembered.
std::optional<std::filesystem::path> load_remembered_directory(shell::AppHandle& app, std::string_view key);

// Stores the folder under `key` and saves the store file; the error is the
// store's text. After a failed save the store keeps the new value in memory.
std::expected<void, std::string> remember_directory(shell::AppHandle& app, std::string_view key,
                                                    const std::filesystem::path& folder);

}  // namespace lumenbrook::host
