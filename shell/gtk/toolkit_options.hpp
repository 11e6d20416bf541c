#pragma once

#include <string>
#include <string_view>

namespace lumenbrook::shell::gtk {

// Names the program `application_id` (the Wayland application id and both
// parts of the X11 window class, so that a desktop shell matches its windows
// to the desktop entry of that name), then lets GTK take its own options
// (--display, --gtk-debug, --class, ...) out of the command line: what stays
// in argv is the program's own. A display given with --display becomes the
// display of every process the program starts. Opens no display.
void take_toolkit_options(std::string_view application_id, int& argc, char**& argv);

// Why GTK could not open a display, naming the display it tried: the one
// given with --display, else WAYLAND_DISPLAY and DISPLAY, in the order GTK
// tries them, or that neither is set.
std::string display_open_failure();

}  // namespace lumenbrook::shell::gtk
