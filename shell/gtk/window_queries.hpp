#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumenbrook::shell::gtk {

class GtkShellApplication;
class GtkWebviewWindow;

// The window queries of the core set (and the maximise toggle), for the
// window named by the argument "label", else the caller's window. Sizes and
// positions are in physical pixels, as {width, height} and {x, y}; a monitor is
// {name, position, size, scale_factor}.
std::expected<nlohmann::json, std::string> window_operation(GtkShellApplication& app, GtkWebviewWindow& caller,
                                                            std::string_view operation, const nlohmann::json& args);

// The web view queries (list, position and size in the window) and the
// developer-tools toggle.
std::expected<nlohmann::json, std::string> webview_operation(GtkShellApplication& app, GtkWebviewWindow& caller,
                                                             std::string_view operation, const nlohmann::json& args);

}  // namespace lumenbrook::shell::gtk
