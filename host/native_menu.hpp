#pragma once

#include "shell/app_handle.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The host's side of the editor's menus: native menu items carry a menu path
// in their id, and choosing one sends that path to the page, which resolves it
// against its own menu tree. The host keeps no menu of its own.
namespace lumenbrook::host {

// The id of the native quit item; choosing it asks the page to quit.
inline constexpr std::string_view MENU_QUIT_ID = "lb/app/quit";
// The prefix of an actionable item's id; the menu path follows in decimal,
// its numbers joined by "/".
inline constexpr std::string_view MENU_PATH_PREFIX = "lb/menu/";
inline constexpr std::string_view MENU_ACTION_EVENT = "lumenbrook:menu-action";

using MenuPath = std::vector<std::uint32_t>;

// The menu path carried by a path id, or nothing when the id is not a path id,
// a piece of it is not an unsigned 32-bit decimal number (an optional single
// "+" and digits only), or it holds fewer than two numbers. Empty pieces
// (doubled, leading or trailing slashes) are skipped.
std::optional<MenuPath> parse_menu_path_id(std::string_view id);

// The application's handler of native menu activations. The quit id becomes a
// quit request; a path id becomes "lumenbrook:menu-action" with {"path": [...]}
// while a window "main" exists. Everything else is dropped silently; a failed
// emit is reported on standard error. Never fails.
void handle_menu_event(shell::AppHandle& app, std::string_view id);

// One row of a menu, nested through `submenu`.
struct NativeMenuItemSpec {
    std::string label;
    MenuPath path;  // empty on rows that run no action
    std::vector<NativeMenuItemSpec> submenu;
    std::optional<std::string> accelerator;
    bool enabled = true;
    std::optional<bool> checked;  // absent on rows that are no check item
    bool separator_after = false;
};

// One top-level menu, in menu-bar order.
struct NativeMenuTopSpec {
    std::string title;
    std::vector<NativeMenuItemSpec> items;
};

// The whole menu tree as the page offers it.
struct NativeMenuInstallSpec {
    std::vector<NativeMenuTopSpec> menus;
    bool hide_html_menu_bar = false;
};

// Reads the menu tree the page offers. Unknown keys are skipped; null stands
// for an absent value only in `accelerator` and `checked`; path numbers are
// whole numbers from 0 to 4294967295. The error is the reader's description.
std::expected<NativeMenuInstallSpec, std::string> read_native_menu_spec(const nlohmann::json& value);

}  // namespace lumenbrook::host
