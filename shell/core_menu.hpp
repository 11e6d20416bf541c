#pragma once

#include "shell/resource_table.hpp"

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumenbrook::shell {

// A menu or one of its rows, as the page builds them. A menu or a submenu
// holds rows; a row may stand in several menus. The native widgets are built
// from this model whenever a menu is shown.
struct MenuNode : Resource {
    enum class Kind { Menu, Submenu, Item, Check, Separator };

    Kind kind = Kind::Item;
    // Handed to the shell's menu-event route when the row is chosen.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    // As the page wrote it ("Ctrl+Shift+S"); checked when it is set.
    std::optional<std::string> accelerator;
    std::vector<std::shared_ptr<MenuNode>> children;

    bool holds_rows() const { return kind == Kind::Menu || kind == Kind::Submenu; }
    // True when `other` is this node or stands anywhere below it.
    bool contains(const MenuNode& other) const;
    // The row with this id, depth first below this node.
    std::shared_ptr<MenuNode> find(std::string_view id) const;
};

// A place in a window, in physical pixels from its top left corner.
struct MenuPoint {
    int x = 0;
    int y = 0;
};

// What the window shell's back end does with menus.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Checks an accelerator as the page writes it; fails with the reason.
    virtual std::expected<void, std::string> check_accelerator(const std::string& accelerator) = 0;
    // Shows the menu as a pop-up, at the pointer when `at` is empty.
    virtual std::expected<void, std::string> popup(const std::shared_ptr<MenuNode>& menu, std::optional<MenuPoint> at) = 0;
    // Shows the menu as the menu bar of the window.
    virtual std::expected<void, std::string> set_menu_bar(const std::shared_ptr<MenuNode>& menu) = 0;
    // A menu changed: shown menus are built again.
    virtual void menus_changed() = 0;
};

// One operation of the menu module on the document's resources.
std::expected<nlohmann::json, std::string> menu_operation(std::string_view operation, const nlohmann::json& args,
                                                          ResourceTable& table, MenuHost& host);

}  // namespace lumenbrook::shell
