/*
 * Turns a drag of files from another program over the web view into host events for the page,
 * through four drag signals whose data is the target. drag-motion claims such a drag (m_active)
 * and asks for its uri-list; the first data to arrive sends drag-enter (m_entered), and later
 * motions send drag-over. drag-drop sets m_dropping and asks for the data again, and its arrival
 * sends drag-drop and finishes the drag. A leave is only scheduled on an idle source and is sent
 * only if no motion or drop cancels it first; reset clears the state after either end.
 */
#include "shell/gtk/file_drop.hpp"

#include "base/gobject_ptr.hpp"
#include "shell/gtk/webview_window.hpp"

namespace lumenbrook::shell::gtk {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// True for a drag from another program that offers a list of files.
bool is_outside_file_drag(GdkDragContext* context) {
    // A drag with a source widget started in this process, for instance inside the page.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    return false;
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
    std::vector<std::string> paths;
    // A selection with no URI list yields no paths.
    GStrvPtr uris(gtk_selection_data_get_uris(data));
    if (!uris) return paths;
    for (char** uri = uris.get(); *uri != nullptr; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (!path) continue;  // not a local file
        GCharPtr text(g_filename_display_name(path.get()));  // UTF-8, U+FFFD for what cannot be shown
        paths.emplace_back(text.get());
    }
    return paths;
}

}  // namespace

// Every handler gets this as its data, which the destructor uses to disconnect them all.
FileDropTarget::FileDropTarget(GtkWebviewWindow& window) : m_window(window), m_widget(GTK_WIDGET(window.view())) {
    g_signal_connect(m_widget, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(m_widget, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(m_widget, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(m_widget, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDropTarget::~FileDropTarget() {
    // The idle source holds this pointer, so it is removed before the object goes.
    if (m_pending_leave != 0) g_source_remove(m_pending_leave);
    g_signal_handlers_disconnect_by_data(m_widget, this);
}

void FileDropTarget::reset() {
    m_active = false;
    m_entered = false;
    m_dropping = false;
    m_paths.clear();
}

void FileDropTarget::emit(const char* event, bool with_paths) {
    nlohmann::json payload = {{"position", {{"x", m_x}, {"y", m_y}}}};
    if (with_paths) payload["paths"] = m_paths;
    (void)m_window.emit(event, payload);
}

gboolean FileDropTarget::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto* target = static_cast<FileDropTarget*>(self);
    // Returning FALSE leaves unclaimed drags and drags without files to the view.
    if (!target->m_active && !is_outside_file_drag(context)) return FALSE;
    target->m_x = x;
    target->m_y = y;
    if (target->m_pending_leave != 0) {
        // The pointer came back before the leave settled: the drag goes on.
        g_source_remove(target->m_pending_leave);
        target->m_pending_leave = 0;
    }
    if (!target->m_active) {
        // The paths are only known once the data arrives; enter is sent then.
        target->m_active = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (target->m_entered) {
        target->emit("host://drag-over", false);
    }
    // Every claimed drag is answered as a copy.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void FileDropTarget::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* target = static_cast<FileDropTarget*>(self);
    if (!target->m_active) return;
    // Stopped so that handlers later in the emission, the view's among them, do not see this
    // leave.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave just before a drop; only a leave that no drop follows
    // is a real one.
    if (target->m_pending_leave == 0) target->m_pending_leave = g_idle_add(on_leave_settled, target);
}

gboolean FileDropTarget::on_leave_settled(gpointer self) {
    auto* target = static_cast<FileDropTarget*>(self);
    target->m_pending_leave = 0;
    // A drop that started in the meantime keeps the drag until its data arrives.
    if (target->m_active && !target->m_dropping) {
        (void)target->m_window.emit("host://drag-leave", nullptr);
        target->reset();
    }
    return G_SOURCE_REMOVE;
}

gboolean FileDropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto* target = static_cast<FileDropTarget*>(self);
    if (!target->m_active) return FALSE;
    if (target->m_pending_leave != 0) {
        g_source_remove(target->m_pending_leave);
        target->m_pending_leave = 0;
    }
    target->m_x = x;
    target->m_y = y;
    target->m_dropping = true;
    // The paths are fetched again at drop time and replace those from the motion.
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void FileDropTarget::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                             guint time, gpointer self) {
    auto* target = static_cast<FileDropTarget*>(self);
    if (!target->m_active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    target->m_paths = paths_of(data);
    if (target->m_dropping) {
        target->emit("host://drag-drop", true);
        // Reports success and asks the source not to delete the files.
        gtk_drag_finish(context, TRUE, FALSE, time);
        target->reset();
    } else if (!target->m_entered) {
        target->m_entered = true;
        target->emit("host://drag-enter", true);
    }
}

}  // namespace lumenbrook::shell::gtk
