/*
 * Resolves the base folders from environment variables and, for the user folders, from the
 * user-dirs.dirs file, falling back to names below $HOME. Every candidate path goes through
 * usable_path, which keeps only absolute UTF-8 values. resolve_folder picks the source for each
 * BaseFolder. XdgBaseFolders::resolve only prefixes failures with the folder's name, and
 * make_xdg_base_folders hands it out behind the BaseFolders interface. Each call rereads the
 * environment and the file.
 */
#include "platform/linux/xdg_base_folders.hpp"

#include "base/utf8.hpp"

#include <cstdlib>
#include <fstream>

namespace lumenbrook::platform::linux {
namespace {

// Trailing slashes are stripped down to one character, so "/" stays "/" and "/home/u//" becomes
// "/home/u". This is why only the root can end in a slash afterwards.
std::optional<std::string> usable_path(std::string path) {
    if (path.empty() || path[0] != '/' || !is_valid_utf8(path)) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : usable_path(value);
}

std::expected<std::string, std::string> home_folder() {
    if (auto home = from_environment("HOME")) return *home;
    return std::unexpected("HOME does not name an absolute UTF-8 folder");
}

// Joins without doubling the slash at the root: "/" and "fonts" give "/fonts", and "/home/u" and
// "fonts" give "/home/u/fonts".
std::string below(const std::string& folder, std::string_view name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// An XDG folder with a fallback below the home folder.
std::expected<std::string, std::string> xdg_or_home(const char* variable, std::string_view under_home) {
    if (auto value = from_environment(variable)) return *value;
    auto home = home_folder();
    if (!home) return std::unexpected(std::string(variable) + " is not set and " + home.error());
    return below(*home, under_home);
}

// One entry of user-dirs.dirs: a line XDG_<NAME>_DIR="$HOME/..." or
// "/absolute/...". Other lines and malformed entries are passed over.
std::optional<std::string> user_dirs_entry(std::string_view variable, const std::string& home) {
    auto config = xdg_or_home("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    std::ifstream file(below(*config, "user-dirs.dirs"));
    std::string line;
    const std::string prefix = std::string(variable) + "=\"";
    while (std::getline(file, line)) {
        // A line must start with the prefix and end with the closing quote that follows it. Lines
        // with leading blanks, comments and other variables are skipped. Example:
        // XDG_PICTURES_DIR="$HOME/Pics" with home /home/u yields /home/u/Pics.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // The five characters of $HOME are replaced by the home folder, and the rest of the value,
        // with its leading slash, is kept.
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        // The first matching line decides. An unusable value there, such as an empty or relative
        // one, ends the search instead of trying later lines.
        return usable_path(value);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> user_folder(const char* variable, std::string_view under_home) {
    if (auto value = from_environment(variable)) return *value;
    auto home = home_folder();
    if (!home) return std::unexpected(std::string(variable) + " is not set and " + home.error());
    // The order of precedence is the environment variable, then the file entry, then the default
    // name below home. A missing HOME fails before the file is read.
    if (auto entry = user_dirs_entry(variable, *home)) return *entry;
    return below(*home, under_home);
}

std::expected<std::string, std::string> resolve_folder(BaseFolder folder) {
    switch (folder) {
        case BaseFolder::Data: return xdg_or_home("XDG_DATA_HOME", ".local/share");
        case BaseFolder::Config: return xdg_or_home("XDG_CONFIG_HOME", ".config");
        case BaseFolder::Cache: return xdg_or_home("XDG_CACHE_HOME", ".cache");
        case BaseFolder::Home: return home_folder();
        case BaseFolder::Pictures: return user_folder("XDG_PICTURES_DIR", "Pictures");
        case BaseFolder::Documents: return user_folder("XDG_DOCUMENTS_DIR", "Documents");
        case BaseFolder::Downloads: return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
        case BaseFolder::Font: {
            // Font is derived from Data, so it fails in the same cases, and Data's error passes up
            // unchanged.
            auto data = resolve_folder(BaseFolder::Data);
            if (!data) return data;
            return below(*data, "fonts");
        }
        // Temp never fails and does not need HOME: an unset or unusable TMPDIR falls back to /tmp.
        case BaseFolder::Temp: return from_environment("TMPDIR").value_or("/tmp");
    }
    // Reached only for a value outside the enumerators handled above.
    return std::unexpected("unknown folder");
}

class XdgBaseFolders final : public BaseFolders {
public:
    std::expected<std::string, std::string> resolve(BaseFolder folder) const override {
        auto resolved = resolve_folder(folder);
        // Produces, for example, "the <name> folder cannot be known: XDG_CACHE_HOME is not set and
        // HOME does not name an absolute UTF-8 folder".
        if (!resolved) return std::unexpected("the " + std::string(base_folder_name(folder)) + " folder cannot be known: " + resolved.error());
        return resolved;
    }
};

}  // namespace

std::unique_ptr<BaseFolders> make_xdg_base_folders() { return std::make_unique<XdgBaseFolders>(); }

}  // namespace lumenbrook::platform::linux
