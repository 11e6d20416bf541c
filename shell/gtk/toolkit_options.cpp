#include "shell/gtk/toolkit_options.hpp"

#include <cstdlib>
#include <gtk/gtk.h>

namespace lumenbrook::shell::gtk {

void take_toolkit_options(std::string_view application_id, int& argc, char**& argv) {
    const std::string id(application_id);
    // Set before GTK parses, so that its --name and --class options still win.
    g_set_prgname(id.c_str());
    gdk_set_program_class(id.c_str());
    gtk_parse_args(&argc, &argv);
    // The web processes open their display from the environment, so the one
    // given with --display must reach them too, under both names that GTK
    // tries it as. Set here, before the program has started any thread.
    if (const char* named = gdk_get_display_arg_name()) {
        g_setenv("WAYLAND_DISPLAY", named, TRUE);
        g_setenv("DISPLAY", named, TRUE);
    }
}

std::string display_open_failure() {
    if (const char* named = gdk_get_display_arg_name())
        return std::string("cannot open the display ") + named + " (given with --display)";
    std::string tried;
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        tried.append(tried.empty() ? "" : " or ").append(value).append(" (").append(variable).append(")");
    }
    if (tried.empty()) return "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return "cannot open the display " + tried;
}

}  // namespace lumenbrook::shell::gtk
