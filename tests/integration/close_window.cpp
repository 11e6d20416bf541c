// Presses a window's close button the way a window manager does: sends the
// top-level window with the given title a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW.
//
//   close_window <title> [times] [pause_ms]
//
// Waits up to 30 s for the window to appear. It stops pressing once the window
// has gone; after the last message it checks that the window is still there
// and says so: exit 0 when it stays, 3 when it went away, 1 when it never
// appeared.
#include <X11/Xlib.h>
#include "x11_windows.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using lumenbrook::testing::find_shown_window;
using lumenbrook::testing::wait_for_shown_window;

namespace {

// The window may go away between a look and a press: the request to a window
// that no longer exists is the server's error, not the tool's end.
int ignore_gone_window(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow) return 0;
    std::fprintf(stderr, "close_window: X error %d\n", error->error_code);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: close_window <title> [times] [pause_ms]\n");
        return 2;
    }
    const std::string title = argv[1];
    const int times = argc > 2 ? std::atoi(argv[2]) : 1;
    const int pause_ms = argc > 3 ? std::atoi(argv[3]) : 300;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "close_window: cannot open the display\n");
        return 2;
    }
    Window window = wait_for_shown_window(display, title, std::chrono::seconds(30));
    if (window == 0) {
        std::fprintf(stderr, "close_window: no window titled %s\n", title.c_str());
        return 1;
    }
    XSetErrorHandler(ignore_gone_window);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    int sent = 0;
    for (; sent < times && (sent == 0 || find_shown_window(display, DefaultRootWindow(display), title) == window);
         ++sent) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    const bool stays = find_shown_window(display, DefaultRootWindow(display), title) != 0;
    XCloseDisplay(display);
    std::printf("close_window: sent %d close request(s); the window %s\n", sent, stays ? "stays" : "went away");
    return stays ? 0 : 3;
}
