// Turns host.conf.json into C++ constants: writes one source file that
// defines lumenbrook::host_config(). Usage: gen_config <host.conf.json> <out.cpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

std::string quoted(const nlohmann::json& value) { return nlohmann::json(value.get<std::string>()).dump(); }
std::string flag(const nlohmann::json& value) { return value.get<bool>() ? "true" : "false"; }
std::string optional_int(const nlohmann::json& value) {
    return value.is_null() ? "std::nullopt" : std::to_string(value.get<int>());
}

std::string string_array(const std::string& name, const nlohmann::json& values) {
    std::ostringstream out;
    out << "constexpr std::string_view " << name << "[] = {";
    for (const auto& value : values) out << quoted(value) << ", ";
    if (values.empty()) out << "\"\"";
    out << "};\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen_config <host.conf.json> <out.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    nlohmann::json conf = nlohmann::json::parse(in);
    const auto& capability = conf.at("capability");

    std::ostringstream out;
    out << "// Generated from host.conf.json by gen_config; do not edit.\n"
           "#include \"host/host_config.hpp\"\n\n"
           "namespace lumenbrook {\nnamespace {\n\n"
           "using shell::Permission;\nusing shell::WindowConfig;\n\n";
    out << string_array("BUNDLE_ICONS", conf.at("bundleIcons"));
    out << "constexpr WindowConfig WINDOWS[] = {\n";
    for (const auto& w : conf.at("windows")) {
        out << "    {" << quoted(w.at("label")) << ", " << quoted(w.at("url")) << ", " << quoted(w.at("title")) << ", "
            << w.at("width").get<int>() << ", " << w.at("height").get<int>() << ", " << w.at("minWidth").get<int>()
            << ", " << w.at("minHeight").get<int>() << ", " << optional_int(w.at("maxWidth")) << ", "
            << optional_int(w.at("maxHeight")) << ", " << flag(w.at("center")) << ", " << flag(w.at("create")) << ", "
            << flag(w.at("resizable")) << ", " << flag(w.at("maximizable")) << ", " << flag(w.at("minimizable"))
            << ", " << flag(w.at("closable")) << ", " << flag(w.at("visible")) << ", " << flag(w.at("decorations"))
            << ", " << flag(w.at("focus")) << ", " << flag(w.at("fullscreen")) << ", " << flag(w.at("maximized"))
            << ", " << flag(w.at("alwaysOnTop")) << ", " << flag(w.at("dragDropEnabled")) << ", "
            << flag(w.at("devtools")) << ", " << flag(w.at("zoomHotkeysEnabled")) << ", "
            << flag(w.at("javascriptDisabled")) << "},\n";
    }
    out << "};\n";
    out << string_array("CAPABILITY_WINDOWS", capability.at("windows"));
    out << "constexpr Permission PERMISSIONS[] = {\n";
    for (const auto& [plugin, operations] : capability.at("permissions").items())
        for (const auto& operation : operations)
            out << "    {" << nlohmann::json(plugin).dump() << ", " << quoted(operation) << "},\n";
    out << "};\n";
    out << string_array("FS_SCOPE_ALLOW", capability.at("fsScope").at("allow"));
    out << string_array("FS_SCOPE_DENY", capability.at("fsScope").at("deny"));
    const auto deny_count = capability.at("fsScope").at("deny").size();
    out << "\nconstexpr shell::HostConfig CONFIG{\n"
        << "    " << quoted(conf.at("productName")) << ",\n"
        << "    " << quoted(conf.at("version")) << ",\n"
        << "    " << quoted(conf.at("identifier")) << ",\n"
        << "    " << quoted(conf.at("description")) << ",\n"
        << "    " << quoted(conf.at("packageName")) << ",\n"
        << "    " << flag(conf.at("withGlobalHost")) << ",\n"
        << "    BUNDLE_ICONS,\n    WINDOWS,\n    CAPABILITY_WINDOWS,\n"
        << "    " << flag(capability.at("localOnly")) << ",\n"
        << "    PERMISSIONS,\n"
        << "    " << quoted(capability.at("shellOpenPattern")) << ",\n"
        << "    FS_SCOPE_ALLOW,\n"
        << "    std::span<const std::string_view>(FS_SCOPE_DENY, " << deny_count << "),\n"
        << "};\n\n}  // namespace\n\n"
        << "const shell::HostConfig& host_config() { return CONFIG; }\n\n}  // namespace lumenbrook\n";

    std::ofstream file(argv[2]);
    file << out.str();
    return file ? 0 : 1;
}
