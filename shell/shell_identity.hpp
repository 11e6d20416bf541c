#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenbrook::shell {

// The version of the window shell itself, as the page's core set answers it.
inline constexpr std::string_view SHELL_VERSION = "1.0.0";

// How the running program was installed: "deb" when the Debian package
// `package_name` owns the executable; nothing when it runs from the build tree
// or was copied in by hand, which no package records.
std::optional<std::string> bundle_type(std::string_view package_name);

}  // namespace lumenbrook::shell
