#pragma once

#include "base/gobject_ptr.hpp"
#include "shell/application.hpp"
#include "shell/core_menu.hpp"
#include "shell/gtk/native_menus.hpp"
#include "shell/resource_table.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

typedef struct _AppIndicator AppIndicator;

namespace lumenbrook::shell::gtk {

// One tray icon of the page, offered to the desktop's tray host over the
// status-notifier protocol. Where no tray host runs, the icon exists, answers
// every operation and is simply not shown; it appears when a host starts.
// The icon's pixels go to the host as a PNG file in a folder of this icon's
// own (mode 0700, removed with the icon), since the protocol's library takes
// icons by file name only.
class TrayIcon : public Resource {
public:
    static std::expected<std::shared_ptr<TrayIcon>, std::string> create(Application& app, std::string_view id);
    ~TrayIcon() override;

    std::expected<void, std::string> set_icon(const RgbaImage* image);
    void set_menu(std::shared_ptr<MenuNode> menu);
    void set_tooltip(const std::string& tooltip);
    void set_visible(bool visible);
    // Builds the menu again from its model.
    void refresh_menu();

private:
    TrayIcon(Application& app, AppIndicator* indicator, std::string folder);

    Application& m_app;
    GObjectPtr<AppIndicator> m_indicator;
    std::string m_folder;
    std::string m_icon_file;
    unsigned m_icon_serial = 0;
    std::shared_ptr<MenuNode> m_menu;
    OwnedMenu m_menu_widget;
};

}  // namespace lumenbrook::shell::gtk
