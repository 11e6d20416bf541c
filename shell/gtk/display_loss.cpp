/*
 * Installs an Xlib I/O error handler on an X11 display that runs the stored callback once, flushes
 * output and ends the process with code 1.
 */
#include "shell/gtk/display_loss.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumenbrook::shell::gtk {
namespace {

// Static storage, since the Xlib handler gets no user data.
std::function<void()>& last_words() {
    static std::function<void()> words;
    return words;
}

// Xlib ends the process itself when this handler returns, so it never does.
int on_io_error(Display*) {
    std::fprintf(stderr, "LumenBrook: the connection to the display was lost; ending after saving what is pending\n");
    if (auto words = std::exchange(last_words(), nullptr)) words();
    std::fflush(nullptr);
    // _Exit skips exit handlers and static destructors.
    std::_Exit(1);
}

}  // namespace

void on_display_loss(std::function<void()> words) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    last_words() = std::move(words);
    XSetIOErrorHandler(on_io_error);
}

}  // namespace lumenbrook::shell::gtk
