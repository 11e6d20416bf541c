#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumenbrook::testing {

// A fontconfig configuration that lists `folders`, in a file of `dir`.
inline std::string write_fontconfig(const std::filesystem::path& dir, const std::vector<std::string>& folders) {
    std::filesystem::path file = dir / "fonts.conf";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    for (const std::string& folder : folders) out << "  <dir>" << folder << "</dir>\n";
    out << "</fontconfig>\n";
    return file.string();
}

}  // namespace lumenbrook::testing
