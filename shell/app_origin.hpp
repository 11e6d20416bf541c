#pragma once

#include <string_view>

namespace lumenbrook::shell {

// The application's own scheme. Every page of the application is served from
// APP_ORIGIN; a page anywhere else is not part of the application.
inline constexpr std::string_view APP_SCHEME = "lumenbrook";
inline constexpr std::string_view APP_ORIGIN = "lumenbrook://localhost/";

// True when `uri` names a resource of the application's own origin.
constexpr bool is_application_uri(std::string_view uri) { return uri.starts_with(APP_ORIGIN); }

}  // namespace lumenbrook::shell
