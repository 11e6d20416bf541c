#include "shell/shell_identity.hpp"

#include <filesystem>
#include <fstream>

namespace lumenbrook::shell {

std::optional<std::string> bundle_type(std::string_view package_name) {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return std::nullopt;
    // dpkg lists every file a package installed, one path a line.
    std::ifstream list("/var/lib/dpkg/info/" + std::string(package_name) + ".list");
    for (std::string line; std::getline(list, line);)
        if (line == program.string()) return "deb";
    return std::nullopt;
}

}  // namespace lumenbrook::shell
