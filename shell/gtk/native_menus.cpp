/*
 * Turns a MenuNode tree into GTK menu rows and reads accelerator text into a GDK key and modifier
 * mask. fill_menu_shell appends one row per child through make_row, which recurses for submenus
 * and adds accelerators that parse_accelerator accepts. Each activatable row carries a RowLink
 * that holds its model node weakly and hands the node's id to the application when the row is
 * chosen.
 */
#include "shell/gtk/native_menus.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace lumenbrook::shell::gtk {
namespace {

// Names are lower-case and are matched after folding; Shift is not listed because
// parse_accelerator checks it before this table.
constexpr std::array<std::pair<std::string_view, GdkModifierType>, 10> MODIFIERS{{
    {"ctrl", GDK_CONTROL_MASK}, {"control", GDK_CONTROL_MASK}, {"cmdorctrl", GDK_CONTROL_MASK},
    {"commandorcontrol", GDK_CONTROL_MASK}, {"cmd", GDK_SUPER_MASK}, {"command", GDK_SUPER_MASK},
    {"super", GDK_SUPER_MASK}, {"meta", GDK_SUPER_MASK}, {"alt", GDK_MOD1_MASK}, {"option", GDK_MOD1_MASK},
}};

// Key names the page may use that GDK spells otherwise.
constexpr std::array<std::pair<std::string_view, const char*>, 9> KEY_ALIASES{{
    {"enter", "Return"}, {"esc", "Escape"}, {"space", "space"}, {"plus", "plus"}, {"backspace", "BackSpace"},
    {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"del", "Delete"}, {"ins", "Insert"},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

// A single character is lower-cased and mapped as a Unicode point, so "S" and "s" give the same
// key. Aliases are matched case-folded, and any other name goes to GDK as written. An unknown name
// answers 0.
guint key_from_name(std::string_view name) {
    if (name.size() == 1) return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(name[0])));
    const std::string folded = lower(name);
    for (const auto& [alias, gdk_name] : KEY_ALIASES)
        if (alias == folded) return gdk_keyval_from_name(gdk_name);
    guint key = gdk_keyval_from_name(std::string(name).c_str());
    return key == GDK_KEY_VoidSymbol ? 0 : key;
}

// What a row's activation needs, owned by its widget.
struct RowLink {
    Application* app;
    // Held weakly, so a row whose model node has been released does nothing when chosen.
    std::weak_ptr<MenuNode> node;
};

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* link = static_cast<RowLink*>(data);
    std::shared_ptr<MenuNode> node = link->node.lock();
    if (!node) return;
    // A check row's model takes the widget's state, so a later rebuild shows the state the user
    // left.
    if (node->kind == MenuNode::Kind::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    link->app->deliver_menu_event(node->id);
}

GtkWidget* make_row(Application& app, const std::shared_ptr<MenuNode>& node, GtkAccelGroup* accelerators) {
    using Kind = MenuNode::Kind;
    if (node->kind == Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = node->kind == Kind::Check ? gtk_check_menu_item_new_with_mnemonic(node->text.c_str())
                                                : gtk_menu_item_new_with_mnemonic(node->text.c_str());
    if (node->kind == Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    gtk_widget_set_sensitive(item, node->enabled);
    // An accelerator text that does not parse is left off the row without an error.
    if (node->accelerator && accelerators != nullptr)
        if (auto accelerator = parse_accelerator(*node->accelerator))
            gtk_widget_add_accelerator(item, "activate", accelerators, accelerator->key, accelerator->modifiers, GTK_ACCEL_VISIBLE);
    if (node->kind == Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        // The submenu takes the same group, so the accelerators of nested rows work as well.
        gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        fill_menu_shell(app, GTK_MENU_SHELL(submenu), *node, accelerators);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        return item;
    }
    // Only rows that are neither separators nor submenus get a handler. The RowLink is deleted by
    // the closure's destroy notify when the handler goes with its widget.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new RowLink{&app, node},
                          [](gpointer data, GClosure*) { delete static_cast<RowLink*>(data); }, GConnectFlags(0));
    return item;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(const std::string& text) {
    auto refused = [&](std::string_view why) { return std::unexpected("the accelerator \"" + text + "\" " + std::string(why)); };
    Accelerator out;
    std::string_view rest = text;
    // Each pass takes one modifier before a "+"; the loop ends when no "+" past the first
    // character is left. For "Ctrl+Shift+S" it takes ctrl, then shift, and leaves "S" as the key;
    // for "Ctrl++" it takes ctrl and leaves "+".
    while (true) {
        // A "+" that ends the text is the key itself ("Ctrl++").
        std::size_t plus = rest.size() > 1 ? rest.find('+', 1) : std::string_view::npos;
        if (plus == std::string_view::npos) break;
        const std::string modifier = lower(rest.substr(0, plus));
        rest.remove_prefix(plus + 1);
        if (modifier == "shift") {
            out.modifiers = GdkModifierType(out.modifiers | GDK_SHIFT_MASK);
            continue;
        }
        auto known = std::find_if(MODIFIERS.begin(), MODIFIERS.end(), [&](const auto& entry) { return entry.first == modifier; });
        if (known == MODIFIERS.end()) return refused("names an unknown modifier \"" + modifier + "\"");
        out.modifiers = GdkModifierType(out.modifiers | known->second);
    }
    // Reached with an empty rest for an empty text, or for a text that ends in "+" after a
    // modifier, such as "Ctrl+".
    if (rest.empty()) return refused("names no key");
    out.key = key_from_name(rest);
    if (out.key == 0) return refused("names an unknown key \"" + std::string(rest) + "\"");
    return out;
}

void fill_menu_shell(Application& app, GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accelerators) {
    for (const auto& child : menu.children) gtk_menu_shell_append(shell, make_row(app, child, accelerators));
}

}  // namespace lumenbrook::shell::gtk
