/*
 * Serves a page window's plugin calls for images, resources, menus, tray icons, the window and the
 * web view, and holds the GTK parts they create. invoke dispatches by module name: image and tray
 * work runs here against the window's resource table, and the rest goes to the helper operations.
 * The widgets form a vertical box with an optional menu bar above the web view, plus an
 * accelerator group shared by the menu bar and pop-ups. document_gone drops every resource, the
 * menu bar and any pop-up when the page's document changes.
 */
#include "shell/gtk/window_core_set.hpp"

#include "base/memory_file.hpp"
#include "shell/core_args.hpp"
#include "shell/core_image.hpp"
#include "shell/gtk/gtk_application.hpp"
#include "shell/gtk/image_decode.hpp"
#include "shell/gtk/native_menus.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/window_queries.hpp"

#include <fcntl.h>

namespace lumenbrook::shell::gtk {
namespace {

// Turns an operation's result into the call's answer: the JSON value on success, or the error text
// as a failure.
void answer(PluginCall& call, const std::expected<nlohmann::json, std::string>& value) {
    if (value)
        call.answer_value(*value);
    else
        call.fail_message(value.error());
}

// A duplicate of the body's descriptor when the body is a memory file sealed
// against every change and exactly as long as the body.
std::optional<UniqueFd> answerable_body(const ByteBuffer& body) {
    // The seals mean the file can no longer be written, shrunk or grown. The size check means the
    // descriptor carries the body's bytes and nothing more.
    if (!sealed_against(body.fd(), F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW) || file_size(body.fd()) != body.size())
        return std::nullopt;
    // A close-on-exec duplicate is handed out, so the body keeps its own descriptor.
    UniqueFd copy(fcntl(body.fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::nullopt;
    return copy;
}

std::expected<void, std::string> set_tray_icon(TrayIcon& tray, const ImageResource* icon) {
    if (icon == nullptr) return tray.set_icon(nullptr);
    // An icon with no body is passed as it stands; one with a body is passed through the copy that
    // own_copy makes.
    if (icon->body.empty()) return tray.set_icon(&icon->image);
    const RgbaImage image = icon->own_copy();
    return tray.set_icon(&image);
}

}  // namespace

WindowCoreSet::WindowCoreSet(GtkShellApplication& app, GtkWebviewWindow& window, GtkWindow* top, WebKitWebView* view)
    : m_app(app),
      m_window(window),
      m_top(top),
      m_view(view),
      m_box(GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      m_accelerators(adopt_ref(gtk_accel_group_new())) {
    // Packed at the end with expand and fill, so a menu bar packed at the start later sits above
    // the view while the view takes the rest of the height.
    gtk_box_pack_end(m_box, GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(m_box));
    // Attaching the group to the window is what makes the accelerators of the menu bar and pop-ups
    // fire.
    gtk_window_add_accel_group(top, m_accelerators.get());
}

WindowCoreSet::~WindowCoreSet() {
    // The menu bar goes with the window; the pop-up is a top-level of its
    // own and outlives it unless it is destroyed here.
    drop_popup();
    // Drops the table's references to the tray icons and other resources that this window's page
    // made.
    m_resources.clear();
}

void WindowCoreSet::document_gone() {
    m_resources.clear();
    // Resetting the model before build_menu_bar removes the bar without building a new one.
    m_menu_bar_model.reset();
    build_menu_bar();
    drop_popup();
}

void WindowCoreSet::invoke(std::string_view module, PluginCall call) {
    const std::string operation = call.operation;
    if (module == "image") {
        auto image = image_operation(call, m_resources, decode_image, read_image_file);
        if (!image) return call.fail_message(image.error());
        if (!image->binary) return call.answer_value(image->value);
        // Pixels that are the page's body go back as that body's sealed
        // memory file when it holds them and nothing more, without a copy.
        if (image->body != nullptr)
            if (auto body = answerable_body(*image->body)) return call.answer_bytes(std::move(*body), wire::BytesForm::Buffer);
        // Otherwise the pixel bytes are copied into a new buffer; a failure to make it is reported
        // under the plugin:image|rgba call name.
        auto bytes = ByteBuffer::copy_of(image->bytes);
        if (!bytes) return call.fail_message("plugin:image|rgba: " + bytes.error());
        return call.answer_binary(std::move(*bytes));
    }
    if (module == "resources" && operation == "close") {
        CoreArgs in("resources", operation, call.args);
        auto rid = in.rid();
        if (!rid) return call.fail_message(rid.error());
        auto closed = m_resources.close(*rid);
        if (!closed) return call.fail_message(in.call() + ": " + closed.error());
        return call.answer_value(nullptr);
    }
    if (module == "menu") return answer(call, menu_operation(operation, call.args, m_resources, *this));
    if (module == "tray") return answer(call, tray_operation(operation, call.args));
    if (module == "window") return answer(call, window_operation(m_app, m_window, operation, call.args));
    if (module == "webview") return answer(call, webview_operation(m_app, m_window, operation, call.args));
    // An unknown module, or a resources operation other than close, ends here, as in
    // "plugin:foo|bar is not available".
    call.fail_message("plugin:" + std::string(module) + "|" + operation + " is not available");
}

std::expected<nlohmann::json, std::string> WindowCoreSet::tray_operation(std::string_view operation, const nlohmann::json& args) {
    CoreArgs in("tray", operation, args);
    auto fail = [&](const std::string& message) { return std::unexpected(in.call() + ": " + message); };
    // The optional resource named by `key`: null when the key is absent.
    auto resource_of = [&]<class T>(const char* key, std::string_view what) -> std::expected<std::shared_ptr<T>, std::string> {
        auto rid = in.optional_rid(key);
        if (!rid) return std::unexpected(rid.error());
        if (!*rid) return nullptr;
        // A rid that is unknown, or that names another kind of resource, fails with the call's
        // name as a prefix.
        auto found = m_resources.get<T>(**rid, what);
        if (!found) return fail(found.error());
        return found;
    };
    auto image_of = [&](const char* key) { return resource_of.template operator()<ImageResource>(key, "an image"); };
    auto menu_of = [&](const char* key) -> std::expected<std::shared_ptr<MenuNode>, std::string> {
        auto menu = resource_of.template operator()<MenuNode>(key, "a menu");
        // A menu resource whose holds_rows answers false is refused here.
        if (menu && *menu && !(*menu)->holds_rows()) return fail("the resource " + std::to_string((*menu)->rid()) + " holds no rows");
        return menu;
    };
    // Every argument is checked before the tray is made, so a bad argument creates nothing.
    if (operation == "new") {
        auto id = in.optional_string("id");
        if (!id) return std::unexpected(id.error());
        auto icon = image_of("icon");
        if (!icon) return std::unexpected(icon.error());
        auto menu = menu_of("menu");
        if (!menu) return std::unexpected(menu.error());
        auto tooltip = in.optional_string("tooltip");
        if (!tooltip) return std::unexpected(tooltip.error());
        // Tray hosts tell icons apart by this id, so each gets its own.
        const std::string tray_id = id->value_or(std::string(m_app.config().identifier) + "-tray-" + std::to_string(++m_tray_serial));
        auto tray = TrayIcon::create(m_app, tray_id);
        if (!tray) return fail(tray.error());
        if (*icon)
            if (auto set = set_tray_icon(**tray, icon->get()); !set) return fail(set.error());
        if (*menu) (*tray)->set_menu(*menu);
        if (*tooltip) (*tray)->set_tooltip(**tooltip);
        const std::uint32_t rid = m_resources.add(*tray);
        return nlohmann::json{{"rid", rid}, {"id", tray_id}};
    }
    // Every other operation needs the rid of an existing tray icon.
    auto rid = in.rid();
    if (!rid) return std::unexpected(rid.error());
    auto tray = m_resources.get<TrayIcon>(*rid, "a tray icon");
    if (!tray) return fail(tray.error());
    if (operation == "set_icon") {
        auto icon = image_of("icon");
        if (!icon) return std::unexpected(icon.error());
        if (auto set = set_tray_icon(**tray, icon->get()); !set) return fail(set.error());
    } else if (operation == "set_menu") {
        auto menu = menu_of("menu");
        if (!menu) return std::unexpected(menu.error());
        (*tray)->set_menu(*menu);
    } else if (operation == "set_tooltip") {
        auto tooltip = in.optional_string("tooltip");
        if (!tooltip) return std::unexpected(tooltip.error());
        (*tray)->set_tooltip(tooltip->value_or(""));
    } else if (operation == "set_visible") {
        auto visible = in.boolean("visible");
        if (!visible) return std::unexpected(visible.error());
        (*tray)->set_visible(*visible);
    } else if (operation == "remove") {
        (void)m_resources.close(*rid);
    } else {
        return std::unexpected(in.call() + " is not available");
    }
    return nullptr;
}

std::expected<void, std::string> WindowCoreSet::check_accelerator(const std::string& accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

void WindowCoreSet::drop_popup() { m_popup.reset(); }

std::expected<void, std::string> WindowCoreSet::popup(const std::shared_ptr<MenuNode>& menu, std::optional<MenuPoint> at) {
    // Placing the menu needs the window's surface, which only a realized window has.
    if (!gtk_widget_get_realized(GTK_WIDGET(m_top))) return std::unexpected(std::string("the window is not shown"));
    // The previous pop-up is kept until this one replaces it: a row's
    // activation comes after its menu has closed.
    drop_popup();
    // The new menu shares the window's accelerator group and is attached to the view.
    m_popup = new_menu(m_app, *menu, m_accelerators.get());
    gtk_menu_attach_to_widget(GTK_MENU(m_popup.get()), GTK_WIDGET(m_view), nullptr);
    gtk_widget_show_all(m_popup.get());
    // The place is in physical pixels of the window, like every position the
    // window queries answer; GTK places in logical ones.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_top));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_top));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(m_top))));
    // A requested point is divided by the scale, so (300, 150) at scale 2 places the menu at
    // logical (150, 75). With no point, the pointer's current position in the window is used, or
    // (0, 0) when there is no pointer.
    MenuPoint place{at ? at->x / scale : 0, at ? at->y / scale : 0};
    if (!at && pointer != nullptr) gdk_window_get_device_position(surface, pointer, &place.x, &place.y, nullptr);
    // A call from the page carries no input event, but GTK places and grabs a
    // pop-up for one: a button press of the pointer, now, stands in for it.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // The event gets its own reference to the surface, which gdk_event_free releases.
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.x = place.x;
    trigger->button.y = place.y;
    if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
    // A 1 x 1 rectangle with both gravities north-west puts the menu's top-left corner at the
    // point.
    const GdkRectangle rectangle{place.x, place.y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(m_popup.get()), surface, &rectangle, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

std::expected<void, std::string> WindowCoreSet::set_menu_bar(const std::shared_ptr<MenuNode>& menu) {
    m_menu_bar_model = menu;
    build_menu_bar();
    return {};
}

void WindowCoreSet::menus_changed() {
    // The menu bar, when there is one, and every tray icon in this window's table rebuild from
    // their models, so changes to the models show up.
    if (m_menu_bar_model) build_menu_bar();
    for (const auto& tray : m_resources.all<TrayIcon>()) tray->refresh_menu();
}

void WindowCoreSet::build_menu_bar() {
    // The old bar is destroyed first, so the box holds at most one bar.
    if (m_menu_bar != nullptr) gtk_widget_destroy(m_menu_bar);
    m_menu_bar = nullptr;
    if (!m_menu_bar_model) return;
    m_menu_bar = gtk_menu_bar_new();
    fill_menu_shell(m_app, GTK_MENU_SHELL(m_menu_bar), *m_menu_bar_model, m_accelerators.get());
    gtk_box_pack_start(m_box, m_menu_bar, FALSE, FALSE, 0);
    gtk_widget_show_all(m_menu_bar);
}

}  // namespace lumenbrook::shell::gtk
