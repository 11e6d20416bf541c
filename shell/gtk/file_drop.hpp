#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace lumenbrook::shell::gtk {

class GtkWebviewWindow;

// Window-level file drop: a drag of files from outside the program reaches
// the page as "host://drag-enter" ({paths, position}), "host://drag-over"
// ({position}), "host://drag-leave" and "host://drag-drop" ({paths,
// position}) instead of as the page's own drag events. Positions are in
// logical pixels from the view's top-left corner. Drags inside the page, and
// drags that carry no file list, are left to the web view.
class FileDropTarget {
public:
    explicit FileDropTarget(GtkWebviewWindow& window);
    ~FileDropTarget();
    FileDropTarget(const FileDropTarget&) = delete;
    FileDropTarget& operator=(const FileDropTarget&) = delete;

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                        gpointer self);
    static gboolean on_leave_settled(gpointer self);

    void reset();
    void emit(const char* event, bool with_paths);

    GtkWebviewWindow& m_window;
    GtkWidget* m_widget;
    bool m_active = false;
    bool m_entered = false;
    bool m_dropping = false;
    guint m_pending_leave = 0;
    int m_x = 0;
    int m_y = 0;
    std::vector<std::string> m_paths;
};

}  // namespace lumenbrook::shell::gtk
