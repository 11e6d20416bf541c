/*
 * Hands a URL or an absolute file path to GIO's default handler. A string that has a URI scheme is
 * passed as it is. Anything else goes through g_filename_to_uri, which yields nothing for a
 * relative path, and GIO's error message becomes the failure text.
 */
#include "platform/linux/system_open.hpp"

#include "base/gobject_ptr.hpp"

#include <gio/gio.h>

namespace lumenbrook::platform::linux {

std::expected<void, std::string> open_with_system_handler(const std::string& target) {
    GCharPtr scheme(g_uri_parse_scheme(target.c_str()));
    GCharPtr uri(scheme ? g_strdup(target.c_str()) : g_filename_to_uri(target.c_str(), nullptr, nullptr));
    if (!uri) return std::unexpected("not a URL or absolute path");
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) {
        GErrorPtr error(raw_error);
        return std::unexpected(error ? error->message : "no handler");
    }
    return {};
}

}  // namespace lumenbrook::platform::linux
