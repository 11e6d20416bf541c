#pragma once

// Finding a program's window on an X display, for the test clients.
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace lumenbrook::testing {

// The shown window titled `title` under `parent`, or 0. Only a shown window
// counts: the toolkit also names its hidden client-leader window after the
// application.
inline Window find_shown_window(Display* display, Window parent, const std::string& title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name != nullptr && title == name)
            found = children[i];
        if (name != nullptr) XFree(name);
        if (found == 0) found = find_shown_window(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Waits up to `limit` for the window to be shown; 0 when it never is.
inline Window wait_for_shown_window(Display* display, const std::string& title, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (Window window = find_shown_window(display, DefaultRootWindow(display), title)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace lumenbrook::testing
