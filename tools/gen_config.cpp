// Turns host.conf.json into C++ constants: writes one source file that
// defines lumenbrook::host::host_config(). Usage: gen_config <host.conf.json> <out.cpp>
//
// Every list becomes a std::array of its own length, so an empty list is an
// empty span; every window setting and configuration field is written by its
// name, so the compiler refuses a field that moved or went.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string quoted(const nlohmann::json& value) { return nlohmann::json(value.get<std::string>()).dump(); }
std::string flag(const nlohmann::json& value) { return value.get<bool>() ? "true" : "false"; }
std::string integer(const nlohmann::json& value) { return std::to_string(value.get<int>()); }
std::string optional_int(const nlohmann::json& value) { return value.is_null() ? "std::nullopt" : integer(value); }

// `constexpr std::array<type, N> name{item, ...};`
std::string array(const std::string& type, const std::string& name, const std::vector<std::string>& items) {
    std::ostringstream out;
    out << "constexpr std::array<" << type << ", " << items.size() << "> " << name << "{";
    for (std::size_t i = 0; i < items.size(); ++i) out << (i == 0 ? "\n    " : ",\n    ") << items[i];
    out << (items.empty() ? "};\n" : ",\n};\n");
    return out.str();
}

std::string string_array(const std::string& name, const nlohmann::json& values) {
    std::vector<std::string> items;
    for (const auto& value : values) items.push_back(quoted(value));
    return array("std::string_view", name, items);
}

// The window settings in the order WindowConfig declares them: its field,
// the key in host.conf.json, and how the value is written.
struct WindowField {
    const char* field;
    const char* key;
    std::string (*write)(const nlohmann::json&);
};

constexpr WindowField WINDOW_FIELDS[] = {
    {"label", "label", quoted},
    {"url", "url", quoted},
    {"title", "title", quoted},
    {"width", "width", integer},
    {"height", "height", integer},
    {"min_width", "minWidth", integer},
    {"min_height", "minHeight", integer},
    {"max_width", "maxWidth", optional_int},
    {"max_height", "maxHeight", optional_int},
    {"center", "center", flag},
    {"create", "create", flag},
    {"resizable", "resizable", flag},
    {"maximizable", "maximizable", flag},
    {"minimizable", "minimizable", flag},
    {"closable", "closable", flag},
    {"visible", "visible", flag},
    {"decorations", "decorations", flag},
    {"focus", "focus", flag},
    {"fullscreen", "fullscreen", flag},
    {"maximized", "maximized", flag},
    {"always_on_top", "alwaysOnTop", flag},
    {"drag_drop_enabled", "dragDropEnabled", flag},
    {"devtools", "devtools", flag},
    {"javascript_disabled", "javascriptDisabled", flag},
};

std::string window(const nlohmann::json& settings) {
    std::string out = "WindowConfig{";
    for (const WindowField& field : WINDOW_FIELDS) {
        if (&field != WINDOW_FIELDS) out += ", ";
        out += std::string(".") + field.field + " = " + field.write(settings.at(field.key));
    }
    return out + "}";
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

    std::vector<std::string> windows;
    for (const auto& settings : conf.at("windows")) windows.push_back(window(settings));
    std::vector<std::string> permissions;
    for (const auto& [plugin, operations] : capability.at("permissions").items())
        for (const auto& operation : operations)
            permissions.push_back("Permission{.plugin = " + nlohmann::json(plugin).dump() +
                                  ", .operation = " + quoted(operation) + "}");

    std::ostringstream out;
    out << "// Generated from host.conf.json by gen_config; do not edit.\n"
           "#include \"host/host_config.hpp\"\n\n"
           "#include <array>\n\n"
           "namespace lumenbrook::host {\nnamespace {\n\n"
           "using shell::Permission;\nusing shell::WindowConfig;\n\n";
    out << array("WindowConfig", "WINDOWS", windows);
    out << string_array("CAPABILITY_WINDOWS", capability.at("windows"));
    out << array("Permission", "PERMISSIONS", permissions);
    out << string_array("FS_SCOPE_ALLOW", capability.at("fsScope").at("allow"));
    out << string_array("FS_SCOPE_DENY", capability.at("fsScope").at("deny"));
    out << "\nconstexpr shell::HostConfig CONFIG{\n"
        << "    .product_name = " << quoted(conf.at("productName")) << ",\n"
        << "    .version = " << quoted(conf.at("version")) << ",\n"
        << "    .identifier = " << quoted(conf.at("identifier")) << ",\n"
        << "    .description = " << quoted(conf.at("description")) << ",\n"
        << "    .package_name = " << quoted(conf.at("packageName")) << ",\n"
        << "    .windows = WINDOWS,\n"
        << "    .capability_windows = CAPABILITY_WINDOWS,\n"
        << "    .permissions = PERMISSIONS,\n"
        << "    .shell_open_pattern = " << quoted(capability.at("shellOpenPattern")) << ",\n"
        << "    .fs_scope_allow = FS_SCOPE_ALLOW,\n"
        << "    .fs_scope_deny = FS_SCOPE_DENY,\n"
        << "};\n\n}  // namespace\n\n"
        << "const shell::HostConfig& host_config() { return CONFIG; }\n\n}  // namespace lumenbrook::host\n";

    std::ofstream file(argv[2]);
    file << out.str();
    return file ? 0 : 1;
}
