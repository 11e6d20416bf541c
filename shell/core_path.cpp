/*
 * Pure text operations on slash-separated paths, and the JSON dispatch that exposes them as the
 * shell's path module. components splits a path into its non-empty pieces, and normalize_path
 * folds "." and ".." over those pieces. join_paths and resolve_paths concatenate their pieces
 * before normalising them. The dirname, basename and extname helpers work from the last slash once
 * trailing slashes are dropped. path_operation reads each operation's arguments through CoreArgs
 * and returns the first argument error as its failure.
 */
#include "shell/core_path.hpp"

#include "base/os_error.hpp"
#include "shell/core_args.hpp"

#include <filesystem>
#include <vector>

namespace lumenbrook::shell {
namespace {

// Empty pieces from repeated, leading or trailing slashes are skipped, so "/a//b/" gives {"a",
// "b"}. The views point into the caller's text, which must outlive the vector.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> pieces;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view piece = path.substr(0, slash);
        // At the last piece find gives npos, substr takes the rest, and the path is emptied to end
        // the loop.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

// Stops at one character, so "/" and "///" both end as "/".
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    for (std::string_view piece : components(path)) {
        if (piece == ".") continue;
        // A ".." removes the piece before it unless that piece is itself a "..", so "a/../../b"
        // keeps one and gives "../b". At the root of an absolute path it is dropped, so "/../x"
        // gives "/x".
        if (piece == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(piece);
            continue;
        }
        kept.push_back(piece);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // When everything cancels, as in "a/..", the result is "."; "./" becomes "." and then "./"
    // below. An absolute path already holds "/" and keeps it.
    if (out.empty()) out = ".";
    if (trailing && out.back() != '/') out += '/';
    return out;
}

// A later absolute piece does not restart the path: {"a", "/b"} joins to "a//b" and normalises to
// "a/b".
std::string join_paths(std::span<const std::string> pieces) {
    std::string joined;
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += piece;
    }
    return normalize_path(joined);
}

std::string resolve_paths(std::span<const std::string> pieces, std::string_view current_folder) {
    std::string resolved;
    // Pieces are taken from the last backwards, each one prepended, until the text starts with
    // "/". For {"/x", "/z", "w"} it stops at "/z/w" and never reads "/x".
    for (auto piece = pieces.rbegin(); piece != pieces.rend() && !path_is_absolute(resolved); ++piece) {
        if (piece->empty()) continue;
        resolved = resolved.empty() ? *piece : *piece + "/" + resolved;
    }
    // With no absolute piece the current folder goes in front. When all pieces are empty the
    // result is the current folder itself, with its trailing "/" removed below.
    if (!path_is_absolute(resolved)) resolved = std::string(current_folder) + "/" + resolved;
    return std::string(without_trailing_slashes(normalize_path(resolved)));
}

std::string path_dirname(std::string_view path) {
    // Trailing slashes are dropped first, so "/a/b/" yields "/a". The slashes before the last
    // component are stripped too, so "a//b" gives "a" while "/a" keeps the root "/".
    path = without_trailing_slashes(path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view folder = without_trailing_slashes(path.substr(0, slash + 1));
    return std::string(folder.empty() ? "/" : folder);
}

std::string path_basename(std::string_view path, std::string_view suffix) {
    path = without_trailing_slashes(path);
    if (path == "/") return "";
    // With no slash, rfind's npos plus one wraps to zero and the whole path is the name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    // The suffix must be shorter than the name: "a.txt" with ".txt" gives "a", but ".txt" stays
    // whole.
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return std::string(name);
}

std::string path_extname(std::string_view path) {
    std::string name = path_basename(path);
    std::size_t dot = name.rfind('.');
    // A name whose dots all come before its first other character has no extension: ".bashrc" and
    // ".." give "". By contrast "a." gives "." and "..x.y" gives ".y".
    if (dot == std::string::npos || name.find_first_not_of('.') == std::string::npos ||
        name.find_first_not_of('.') > dot)
        return "";
    return name.substr(dot);
}

bool path_is_absolute(std::string_view path) { return path.starts_with('/'); }

std::expected<nlohmann::json, std::string> path_operation(std::string_view operation, const nlohmann::json& args,
                                                          const platform::BaseFolders* folders) {
    CoreArgs in("path", operation, args);
    if (operation == "resolve_directory") {
        auto name = in.string("directory");
        if (!name) return std::unexpected(name.error());
        auto folder = platform::base_folder_from_name(*name);
        if (!folder) return std::unexpected(in.call() + ": unknown folder \"" + *name + "\"");
        if (folders == nullptr)
            return std::unexpected("the " + std::string(platform::base_folder_name(*folder)) + " folder cannot be known: no base folders are set up");
        auto resolved = folders->resolve(*folder);
        if (!resolved) return std::unexpected(resolved.error());
        auto tail = in.optional_string("path");
        if (!tail) return std::unexpected(tail.error());
        // An absent or empty "path" returns the base folder as it was resolved, without
        // normalising.
        if (!*tail || (*tail)->empty()) return *resolved;
        const std::string pieces[] = {*resolved, **tail};
        // Resolving against "/" lets an absolute "path" replace the base folder, and it makes any
        // result absolute: a tail of "/etc" gives "/etc".
        return resolve_paths(pieces, "/");
    }
    if (operation == "resolve" || operation == "join") {
        auto pieces = in.strings("paths");
        if (!pieces) return std::unexpected(pieces.error());
        // join is answered before the working folder is looked up, so only resolve can fail on
        // that lookup.
        if (operation == "join") return join_paths(*pieces);
        std::error_code failed;
        // The error_code overload reports a failure in `failed` instead of throwing.
        std::filesystem::path current = std::filesystem::current_path(failed);
        if (failed) return std::unexpected(in.call() + ": the current folder cannot be known: " + os_error_text(failed.value()));
        return resolve_paths(*pieces, current.string());
    }
    // The operations below all take a "path" string, read once here.
    auto path = in.string("path");
    if (!path) return std::unexpected(path.error());
    if (operation == "normalize") return normalize_path(*path);
    if (operation == "dirname") return path_dirname(*path);
    if (operation == "extname") return path_extname(*path);
    if (operation == "is_absolute") return path_is_absolute(*path);
    if (operation == "basename") {
        auto suffix = in.optional_string("ext");
        if (!suffix) return std::unexpected(suffix.error());
        // Without "ext" the suffix is empty and nothing is cut.
        return path_basename(*path, suffix->value_or(""));
    }
    return std::unexpected(in.call() + " is not available");
}

}  // namespace lumenbrook::shell
