// Presses a window's close button the way a window manager does: sends the
// top-level window with the given title a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW.
//
//   close_window <title> [times] [pause_ms]
//
// Waits up to 30 s for the window to appear. After the last message it checks
// that the window is still there and says so: exit 0 when it stays, 3 when it
// went away, 1 when it never appeared.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window find_by_title(Display* display, Window parent, const std::string& title) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        // Only a shown window counts: the toolkit also names its hidden
        // client-leader window after the application.
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name != nullptr) {
            if (title == name) found = children[i];
        }
        if (name != nullptr) XFree(name);
        if (found == 0) found = find_by_title(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

Window wait_for(Display* display, const std::string& title, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (Window window = find_by_title(display, DefaultRootWindow(display), title)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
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
    Window window = wait_for(display, title, std::chrono::seconds(30));
    if (window == 0) {
        std::fprintf(stderr, "close_window: no window titled %s\n", title.c_str());
        return 1;
    }
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (int i = 0; i < times; ++i) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    const bool stays = find_by_title(display, DefaultRootWindow(display), title) != 0;
    XCloseDisplay(display);
    std::printf("close_window: sent %d close request(s); the window %s\n", times, stays ? "stays" : "went away");
    return stays ? 0 : 3;
}
