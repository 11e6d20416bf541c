/*
 * Path and text helpers for the dialog commands: folder checks that never throw, UTF-8 rendering
 * of paths, name and extension extraction from slash-separated text, conversion of a dialog's pick
 * to a local path, and full Unicode case mapping. path_extension builds on last_component's
 * result.
 */
#include "host/dialog_paths.hpp"

#include "base/gobject_ptr.hpp"
#include "base/utf8.hpp"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace lumenbrook::host {

bool is_existing_folder(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports failures through `error` instead of throwing, so an
    // unreadable path yields false.
    return std::filesystem::is_directory(path, error);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string_view> last_component(std::string_view path) {
    // Empty and "." parts are peeled off from the right: "a/b/./" tries "", then ".", then returns
    // "b".
    while (!path.empty()) {
        std::size_t slash = path.find_last_of('/');
        std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!part.empty() && part != ".") {
            if (part == "..") return std::nullopt;
            return part;
        }
        if (slash == std::string_view::npos) break;
        path = path.substr(0, slash);
    }
    return std::nullopt;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    auto name = last_component(path);
    if (!name) return std::nullopt;
    std::size_t dot = name->find_last_of('.');
    // ".bashrc" has no extension because its only dot comes first; "notes." has an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
    // A root such as "/" has no relative part and so no parent to remember.
    if (!path.has_relative_path()) return std::nullopt;
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

std::expected<std::filesystem::path, std::string> local_path_of(const shell::plugins::FilePick& pick) {
    if (pick.kind == shell::plugins::FilePick::Kind::LocalPath) return std::filesystem::path(pick.value);
    GError* raw_error = nullptr;
    const GCharPtr file(g_filename_from_uri(pick.value.c_str(), nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    // When the conversion fails without a GError, fixed text stands in for its message.
    if (!file) return std::unexpected(std::string(error ? error->message : "the file URL names no local file"));
    return std::filesystem::path(file.get());
}

namespace {

std::string map_case(std::string_view text, bool upper) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (upper)
        unicode.toUpper(icu::Locale::getRoot());
    else
        unicode.toLower(icu::Locale::getRoot());
    std::string mapped;
    unicode.toUTF8String(mapped);
    return mapped;
}

}  // namespace

std::string to_upper_full(std::string_view text) { return map_case(text, true); }
std::string to_lower_full(std::string_view text) { return map_case(text, false); }

}  // namespace lumenbrook::host
