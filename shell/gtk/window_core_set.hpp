#pragma once

#include "base/gobject_ptr.hpp"
#include "shell/core_menu.hpp"
#include "shell/gtk/native_menus.hpp"
#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

namespace lumenbrook::shell::gtk {

class GtkShellApplication;
class GtkWebviewWindow;

// The shell's core set as one window serves it: the resources of the
// window's current document, the window's menu bar above its web view, its
// pop-up menu and the answers of the image, resources, menu, tray, webview
// and window modules.
class WindowCoreSet : public MenuHost {
public:
    // Puts the web view into the window, below the place of a menu bar.
    WindowCoreSet(GtkShellApplication& app, GtkWebviewWindow& window, GtkWindow* top, WebKitWebView* view);
    ~WindowCoreSet() override;

    void invoke(std::string_view module, PluginCall call);
    // The page's document went away: its resources are freed and the menu
    // bar and pop-up it set are taken down.
    void document_gone();

    // MenuHost
    std::expected<void, std::string> check_accelerator(const std::string& accelerator) override;
    std::expected<void, std::string> popup(const std::shared_ptr<MenuNode>& menu, std::optional<MenuPoint> at) override;
    std::expected<void, std::string> set_menu_bar(const std::shared_ptr<MenuNode>& menu) override;
    void menus_changed() override;

private:
    void build_menu_bar();
    void drop_popup();
    std::expected<nlohmann::json, std::string> tray_operation(std::string_view operation, const nlohmann::json& args);

    GtkShellApplication& m_app;
    GtkWebviewWindow& m_window;
    GtkWindow* m_top;
    WebKitWebView* m_view;
    GtkBox* m_box;  // owned by the window
    GObjectPtr<GtkAccelGroup> m_accelerators;
    ResourceTable m_resources;
    std::shared_ptr<MenuNode> m_menu_bar_model;
    GtkWidget* m_menu_bar = nullptr;  // owned by m_box
    OwnedMenu m_popup;
    unsigned m_tray_serial = 0;
};

}  // namespace lumenbrook::shell::gtk
