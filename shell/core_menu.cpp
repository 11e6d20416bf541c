/*
 * Carries out the menu module: the page builds a tree of MenuNode resources in the table and edits
 * it by resource id. menu_operation makes a MenuCall for each call. Its run() sends "new" to
 * make(), the inserting operations to add_rows(), the setters to set_field(), and handles the
 * operations on a menu that holds rows itself. After each edit of an existing node,
 * MenuHost::menus_changed() is called so that shown menus are built again. Rows are shared
 * pointers, so one row can stand in several menus, and a change to it shows in all of them.
 */
#include "shell/core_menu.hpp"

#include "shell/core_args.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace lumenbrook::shell {
namespace {

using Kind = MenuNode::Kind;

// One table serves both directions: make() looks a kind up by name, and describe() reports a kind
// by name.
constexpr std::array<std::pair<Kind, std::string_view>, 5> KIND_NAMES{{
    {Kind::Menu, "menu"}, {Kind::Submenu, "submenu"}, {Kind::Item, "item"}, {Kind::Check, "check"}, {Kind::Separator, "separator"},
}};

std::string_view kind_name(Kind kind) {
    for (const auto& [value, name] : KIND_NAMES)
        if (value == kind) return name;
    return {};
}

// Builds the JSON the page gets for a row. "checked" is set only for check items, and "items" is
// the count of direct rows for a menu or submenu; both are null otherwise.
nlohmann::json describe(const MenuNode& node) {
    return {{"rid", node.rid()},
            {"kind", kind_name(node.kind)},
            {"id", node.id},
            {"text", node.text},
            {"enabled", node.enabled},
            {"checked", node.kind == Kind::Check ? nlohmann::json(node.checked) : nlohmann::json(nullptr)},
            {"accelerator", node.accelerator ? nlohmann::json(*node.accelerator) : nlohmann::json(nullptr)},
            {"items", node.holds_rows() ? nlohmann::json(node.children.size()) : nlohmann::json(nullptr)}};
}

// Bundles one call's operation, argument reader, table and host, so that the helpers share them.
// It lives only for one run().
class MenuCall {
public:
    MenuCall(std::string_view operation, const nlohmann::json& args, ResourceTable& table, MenuHost& host)
        : m_operation(operation), m_in("menu", operation, args), m_table(table), m_host(host) {}

    std::expected<nlohmann::json, std::string> run();

private:
    std::string fail(const std::string& message) const { return m_in.call() + ": " + message; }

    // The node under `key`; a missing resource, or one that is not a MenuNode, fails with the call
    // name in front.
    std::expected<std::shared_ptr<MenuNode>, std::string> node(const char* key) const {
        auto rid = m_in.rid(key);
        if (!rid) return std::unexpected(rid.error());
        auto found = m_table.get<MenuNode>(*rid, "a menu or menu item");
        if (!found) return std::unexpected(fail(found.error()));
        return found;
    }
    // Like node("rid"), but the node must be a menu or a submenu.
    std::expected<std::shared_ptr<MenuNode>, std::string> holder() const {
        auto found = node("rid");
        if (found && !(*found)->holds_rows()) return std::unexpected(fail("the resource " + std::to_string((*found)->rid()) + " holds no rows"));
        return found;
    }
    std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> rows(const MenuNode& into) const;

    std::expected<nlohmann::json, std::string> make();
    std::expected<nlohmann::json, std::string> add_rows();
    std::expected<nlohmann::json, std::string> set_field();

    std::string_view m_operation;
    CoreArgs m_in;
    ResourceTable& m_table;
    MenuHost& m_host;
};

// Checks every id in "items" before returning any, so a bad id means no row is added. Top-level
// menus are refused, and so is any row that already contains `into`. For example, adding submenu A
// into submenu B when B stands below A would make a loop. Repeated ids are not refused.
std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> MenuCall::rows(const MenuNode& into) const {
    const nlohmann::json& value = m_in.member("items");
    if (!value.is_array()) return std::unexpected(m_in.needs("items", "an array of resource ids"));
    std::vector<std::shared_ptr<MenuNode>> out;
    for (const nlohmann::json& rid : value) {
        auto number = non_negative_integer(rid);
        if (!number || *number > UINT32_MAX) return std::unexpected(m_in.needs("items", "an array of resource ids"));
        auto row = m_table.get<MenuNode>(static_cast<std::uint32_t>(*number), "a menu item");
        if (!row) return std::unexpected(fail(row.error()));
        if ((*row)->kind == Kind::Menu) return std::unexpected(fail("the menu " + std::to_string((*row)->rid()) + " cannot stand inside a menu; make it a submenu"));
        // A menu that held itself would never end when it is shown.
        if ((*row)->contains(into)) return std::unexpected(fail("the row " + std::to_string((*row)->rid()) + " would hold the menu it is added to"));
        out.push_back(*row);
    }
    return out;
}

// Every field is read and checked before the node goes into the table, so a failed "new" leaves no
// resource behind.
std::expected<nlohmann::json, std::string> MenuCall::make() {
    auto kind_text = m_in.optional_string("kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    auto node = std::make_shared<MenuNode>();
    // "kind" defaults to "item".
    const std::string kind = kind_text->value_or("item");
    auto known = std::ranges::find(KIND_NAMES, kind, &std::pair<Kind, std::string_view>::second);
    if (known == KIND_NAMES.end()) return std::unexpected(fail("unknown kind \"" + kind + "\": menu, submenu, item, check or separator"));
    node->kind = known->first;
    auto id = m_in.optional_string("id");
    if (!id) return std::unexpected(id.error());
    auto text = m_in.optional_string("text");
    if (!text) return std::unexpected(text.error());
    auto enabled = m_in.optional_boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto checked = m_in.optional_boolean("checked");
    if (!checked) return std::unexpected(checked.error());
    auto accelerator = m_in.optional_string("accelerator");
    if (!accelerator) return std::unexpected(accelerator.error());
    // The host checks an accelerator before it is stored.
    if (*accelerator) {
        if (auto usable = m_host.check_accelerator(**accelerator); !usable) return std::unexpected(fail(usable.error()));
        node->accelerator = **accelerator;
    }
    node->text = text->value_or("");
    node->enabled = enabled->value_or(true);
    node->checked = checked->value_or(false);
    // "items" is read only for a menu or submenu; it is ignored for other kinds.
    if (node->holds_rows() && !m_in.member("items").is_null()) {
        auto children = rows(*node);
        if (!children) return std::unexpected(children.error());
        node->children = std::move(*children);
    }
    // The id is set after the add because the default id is the new resource id: rid 7 with no
    // "id" gives the id "7".
    const std::uint32_t rid = m_table.add(node);
    // A row without an id of the page's gets its resource id, so that every
    // row can be found and reported.
    node->id = id->value_or(std::to_string(rid));
    return nlohmann::json{{"rid", rid}, {"id", node->id}};
}

std::expected<nlohmann::json, std::string> MenuCall::add_rows() {
    auto into = holder();
    if (!into) return std::unexpected(into.error());
    auto& children = (*into)->children;
    // "append" adds at the end and "prepend" at the start. For "insert", "position" may run from 0
    // through the row count: with 3 rows, 0 to 3 are accepted, and 3 appends.
    std::size_t position = m_operation == "prepend" ? 0 : children.size();
    if (m_operation == "insert") {
        auto at = m_in.integer("position", 0, static_cast<std::int64_t>(children.size()));
        if (!at) return std::unexpected(at.error());
        position = static_cast<std::size_t>(*at);
    }
    auto added = rows(**into);
    if (!added) return std::unexpected(added.error());
    // The new rows go in at the position, in the order given.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), added->begin(), added->end());
    m_host.menus_changed();
    return nullptr;
}

std::expected<nlohmann::json, std::string> MenuCall::set_field() {
    auto target = node("rid");
    if (!target) return std::unexpected(target.error());
    MenuNode& row = **target;
    // The final branch handles "set_accelerator"; "set_text", "set_enabled" and "set_checked" each
    // require their value.
    if (m_operation == "set_text") {
        auto text = m_in.string("text");
        if (!text) return std::unexpected(text.error());
        row.text = *text;
    } else if (m_operation == "set_enabled") {
        auto enabled = m_in.boolean("enabled");
        if (!enabled) return std::unexpected(enabled.error());
        row.enabled = *enabled;
    } else if (m_operation == "set_checked") {
        auto checked = m_in.boolean("checked");
        if (!checked) return std::unexpected(checked.error());
        // The value is read before the kind is checked, so a bad "checked" is reported even for a
        // row that is not a check item.
        if (row.kind != Kind::Check) return std::unexpected(fail("the row " + std::to_string(row.rid()) + " is not a check item"));
        row.checked = *checked;
    } else {
        auto accelerator = m_in.optional_string("accelerator");
        if (!accelerator) return std::unexpected(accelerator.error());
        if (*accelerator)
            if (auto usable = m_host.check_accelerator(**accelerator); !usable) return std::unexpected(fail(usable.error()));
        // An absent or null accelerator clears it.
        row.accelerator = *accelerator;
    }
    m_host.menus_changed();
    return nullptr;
}

std::expected<nlohmann::json, std::string> MenuCall::run() {
    if (m_operation == "new") return make();
    if (m_operation == "append" || m_operation == "prepend" || m_operation == "insert") return add_rows();
    if (m_operation == "set_text" || m_operation == "set_enabled" || m_operation == "set_checked" ||
        m_operation == "set_accelerator")
        return set_field();
    // All the operations left act on a menu or submenu named by "rid".
    auto menu = holder();
    if (!menu) return std::unexpected(menu.error());
    auto& children = (*menu)->children;
    if (m_operation == "items") {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& child : children) out.push_back(describe(*child));
        return out;
    }
    if (m_operation == "get") {
        auto id = m_in.string("id");
        if (!id) return std::unexpected(id.error());
        // The search runs depth first through submenus. No match answers null, not a failure.
        auto found = (*menu)->find(*id);
        return found ? describe(*found) : nlohmann::json(nullptr);
    }
    if (m_operation == "remove") {
        // "item" must be a direct row of this menu. Only its first occurrence is removed; it stays
        // in the table and in any other menu.
        auto row = node("item");
        if (!row) return std::unexpected(row.error());
        auto found = std::ranges::find(children, *row);
        if (found == children.end()) return std::unexpected(fail("the row " + std::to_string((*row)->rid()) + " is not in the menu " + std::to_string((*menu)->rid())));
        children.erase(found);
        m_host.menus_changed();
        return nullptr;
    }
    if (m_operation == "remove_at") {
        // With no rows, the range would be 0 to -1, so a plainer failure is given first.
        if (children.empty()) return std::unexpected(fail("the menu " + std::to_string((*menu)->rid()) + " has no rows"));
        auto at = m_in.integer("position", 0, static_cast<std::int64_t>(children.size()) - 1);
        if (!at) return std::unexpected(at.error());
        // The pointer is copied before the erase, so the removed row can still be described in the
        // answer.
        auto gone = children[static_cast<std::size_t>(*at)];
        children.erase(children.begin() + *at);
        m_host.menus_changed();
        return describe(*gone);
    }
    if (m_operation == "popup") {
        std::optional<MenuPoint> at;
        // Without a position, the menu shows at the pointer. x and y are read by a second CoreArgs
        // over the position object; either failure gives one message about "position".
        if (const nlohmann::json& position = m_in.member("position"); !position.is_null()) {
            CoreArgs point("menu", m_operation, position);
            auto x = point.integer("x", INT32_MIN, INT32_MAX);
            auto y = point.integer("y", INT32_MIN, INT32_MAX);
            if (!x || !y) return std::unexpected(m_in.needs("position", "{x, y} in whole pixels"));
            at = MenuPoint{static_cast<int>(*x), static_cast<int>(*y)};
        }
        auto shown = m_host.popup(*menu, at);
        if (!shown) return std::unexpected(fail(shown.error()));
        return nullptr;
    }
    if (m_operation == "set_as_app_menu" || m_operation == "set_as_window_menu") {
        // Both operations go to the same host call, and only a top-level menu may become a menu
        // bar.
        if ((*menu)->kind != Kind::Menu) return std::unexpected(fail("only a menu, not a submenu, can be a menu bar"));
        auto shown = m_host.set_menu_bar(*menu);
        if (!shown) return std::unexpected(fail(shown.error()));
        return nullptr;
    }
    // An unknown operation is refused only after "rid" has named a valid menu.
    return std::unexpected(m_in.call() + " is not available");
}

}  // namespace

// Walks every descendant; the walk ends because rows() refuses any insertion that would make a
// loop.
bool MenuNode::contains(const MenuNode& other) const {
    if (this == &other) return true;
    return std::ranges::any_of(children, [&](const auto& child) { return child->contains(other); });
}

// Each child's id is tested before its own rows are searched, so the first match in child order
// wins. The node itself is never tested.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view wanted) const {
    for (const auto& child : children) {
        if (child->id == wanted) return child;
        if (auto deeper = child->find(wanted)) return deeper;
    }
    return nullptr;
}

// A fresh MenuCall for each call, so nothing carries over between calls.
std::expected<nlohmann::json, std::string> menu_operation(std::string_view operation, const nlohmann::json& args,
                                                          ResourceTable& table, MenuHost& host) {
    return MenuCall(operation, args, table, host).run();
}

}  // namespace lumenbrook::shell
