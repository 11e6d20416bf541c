/*
 * Implements TrayIcon on an AppIndicator whose icon theme path is a private temporary folder.
 * create makes the folder and the indicator and starts it active with a placeholder icon. set_icon
 * writes each image there as a PNG under a fresh name and points the indicator at that name. The
 * destructor makes the indicator passive, releases it and removes the folder with every icon file
 * in it.
 */
#include "shell/gtk/tray_icon.hpp"

#include "shell/gtk/native_menus.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>

namespace lumenbrook::shell::gtk {

std::expected<std::shared_ptr<TrayIcon>, std::string> TrayIcon::create(Application& app, std::string_view id) {
    GError* raw = nullptr;
    // A fresh folder of our own: another user or a second copy of the program
    // can neither see nor replace the icon files in it.
    GCharPtr folder(g_dir_make_tmp("lumenbrook-tray-XXXXXX", &raw));
    GErrorPtr error(raw);
    // g_dir_make_tmp reports its failure through the GError, so error is set whenever folder is
    // null.
    if (!folder) return std::unexpected(std::string("cannot make a folder for the tray icon: ") + error->message);
    AppIndicator* indicator =
        app_indicator_new(std::string(id).c_str(), "image-missing", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        // The empty folder is removed, so a failed create leaves nothing behind.
        std::filesystem::remove(folder.get());
        return std::unexpected(std::string("the tray icon cannot be made"));
    }
    // Icon names given later are looked up in this folder.
    app_indicator_set_icon_theme_path(indicator, folder.get());
    app_indicator_set_title(indicator, std::string(app.config().product_name).c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::shared_ptr<TrayIcon>(new TrayIcon(app, indicator, folder.get()));
}

TrayIcon::TrayIcon(Application& app, AppIndicator* indicator, std::string folder)
    : m_app(app), m_indicator(indicator), m_folder(std::move(folder)) {}

TrayIcon::~TrayIcon() {
    // Made passive first, so the host stops showing the icon before its files go.
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    m_indicator.reset();
    if (m_menu_widget != nullptr) {
        gtk_widget_destroy(m_menu_widget);
        g_object_unref(m_menu_widget);
    }
    std::error_code ignored;
    // Errors are ignored, since a destructor cannot report them.
    std::filesystem::remove_all(m_folder, ignored);
}

std::expected<void, std::string> TrayIcon::set_icon(const RgbaImage* image) {
    if (image == nullptr) {
        app_indicator_set_icon_full(m_indicator.get(), "image-missing", "");
        return {};
    }
    // A new name for every icon: tray hosts keep icons by name.
    const std::string name = "icon-" + std::to_string(++m_icon_serial);
    const std::string file = m_folder + "/" + name + ".png";
    GBytes* bytes = g_bytes_new(image->pixels.data(), image->pixels.size());
    // The buffer is read as packed 8-bit RGBA rows of width * 4 bytes, so image->pixels must hold
    // width * height * 4 bytes. The pixbuf keeps its own reference to the bytes, which is why they
    // can be unreffed below.
    GObjectPtr<GdkPixbuf> pixbuf = adopt_ref(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image->width, image->height, image->width * 4));
    g_bytes_unref(bytes);
    GError* raw = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr)) {
        GErrorPtr error(raw);
        // A partly written file is removed; the indicator keeps its previous icon.
        std::remove(file.c_str());
        return std::unexpected(std::string("cannot write the tray icon: ") + error->message);
    }
    app_indicator_set_icon_full(m_indicator.get(), name.c_str(), std::string(m_app.config().product_name).c_str());
    // The previous file is deleted only after the indicator names the new one.
    if (!m_icon_file.empty()) std::remove(m_icon_file.c_str());
    m_icon_file = file;
    return {};
}

void TrayIcon::set_menu(std::shared_ptr<MenuNode> menu) {
    m_menu = std::move(menu);
    refresh_menu();
}

void TrayIcon::refresh_menu() {
    GtkWidget* old = m_menu_widget;
    m_menu_widget = nullptr;
    if (m_menu) {
        m_menu_widget = gtk_menu_new();
        g_object_ref_sink(m_menu_widget);
        fill_menu_shell(m_app, GTK_MENU_SHELL(m_menu_widget), *m_menu, nullptr);
        gtk_widget_show_all(m_menu_widget);
        app_indicator_set_menu(m_indicator.get(), GTK_MENU(m_menu_widget));
    }
    if (old != nullptr) {
        gtk_widget_destroy(old);
        g_object_unref(old);
    }
}

void TrayIcon::set_tooltip(const std::string& tooltip) {
    // The protocol's library carries no tooltip of its own; the title is what
    // tray hosts show on hovering.
    app_indicator_set_title(m_indicator.get(), tooltip.c_str());
}

void TrayIcon::set_visible(bool visible) {
    app_indicator_set_status(m_indicator.get(), visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace lumenbrook::shell::gtk
