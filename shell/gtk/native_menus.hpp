#pragma once

#include "shell/application.hpp"
#include "shell/core_menu.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

namespace lumenbrook::shell::gtk {

struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// Reads an accelerator as the page writes it: modifiers and one key joined by
// "+" ("Ctrl+Shift+S", "CmdOrCtrl+O", "Alt+F4", "Ctrl+Plus"). Ctrl, Control,
// CmdOrCtrl and CommandOrControl are the Control key; Cmd, Command, Super and
// Meta the Super key; Alt and Option the Alt key; Shift the Shift key.
std::expected<Accelerator, std::string> parse_accelerator(const std::string& text);

// Fills `shell` (a GtkMenu or GtkMenuBar) with the rows of `menu`. A chosen row
// hands its id to the application's menu-event route; a check row also
// records its new state in the model. Accelerators are shown, and work while
// `accelerators` is attached to a window.
void fill_menu_shell(Application& app, GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accelerators);

// A menu of our own: destroyed (which closes it and detaches it from the
// widget or indicator it was attached to) and released when dropped.
struct MenuRelease {
    void operator()(GtkWidget* menu) const {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
};
using OwnedMenu = std::unique_ptr<GtkWidget, MenuRelease>;

// A new GtkMenu filled as fill_menu_shell does, holding a reference of its own.
OwnedMenu new_menu(Application& app, const MenuNode& menu, GtkAccelGroup* accelerators);

}  // namespace lumenbrook::shell::gtk
