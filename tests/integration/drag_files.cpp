// Drags files onto a window the way another program's drag does, speaking
// the XDND protocol (version 5) as the drag source:
//
//   drag_files <title> leave            enter, two moves, then leave
//   drag_files <title> drop <path>...   enter, two moves, then drop the files
//
// The paths are offered as a text/uri-list of file: URIs. Exit 0 when the
// target answered (for a drop: finished it), 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x11_windows.hpp"

#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

Display* g_display = nullptr;
Window g_source = 0;
Window g_target = 0;
std::string g_uri_list;

Atom atom(const char* name) { return XInternAtom(g_display, name, False); }

std::string file_uri(const std::string& path) {
    static const char* HEX = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

void send(const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = g_target;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(g_source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(g_display, g_target, False, NoEventMask, &event);
    XFlush(g_display);
}

// Serves the target's requests for the file list and waits for a client
// message of `type` from it; false after `ms` without one.
bool wait_for(const char* type, int ms) {
    const Atom wanted = atom(type);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(g_display) > 0) {
            XEvent event;
            XNextEvent(g_display, &event);
            if (event.type == SelectionRequest) {
                XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = None;
                if (request.target == atom("text/uri-list")) {
                    XChangeProperty(g_display, request.requestor, request.property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(g_uri_list.data()),
                                    static_cast<int>(g_uri_list.size()));
                    reply.xselection.property = request.property;
                }
                XSendEvent(g_display, request.requestor, False, NoEventMask, &reply);
                XFlush(g_display);
            } else if (event.type == ClientMessage && event.xclient.message_type == wanted) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "drop") == 0 && argc < 4)) {
        std::fprintf(stderr, "usage: drag_files <title> leave | drop <path>...\n");
        return 2;
    }
    const bool drop = std::strcmp(argv[2], "drop") == 0;
    for (int i = 3; i < argc; ++i) g_uri_list += file_uri(argv[i]) + "\r\n";
    if (!drop) g_uri_list = file_uri("/nothing") + "\r\n";

    g_display = XOpenDisplay(nullptr);
    if (g_display == nullptr) return 2;
    const Window root = DefaultRootWindow(g_display);
    g_target = lumenbrook::testing::wait_for_shown_window(g_display, argv[1], std::chrono::seconds(30));
    if (g_target == 0) {
        std::fprintf(stderr, "drag_files: no window titled %s\n", argv[1]);
        return 1;
    }
    g_source = XCreateSimpleWindow(g_display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(g_display, atom("XdndSelection"), g_source, CurrentTime);

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(g_display, g_target, root, 0, 0, &x, &y, &child);
    const Atom uri_list = atom("text/uri-list");
    send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
    bool answered = true;
    for (int step = 0; step < 2; ++step) {
        send("XdndPosition", 0, ((x + 200 + 40 * step) << 16) | (y + 150 + 20 * step), CurrentTime,
             static_cast<long>(atom("XdndActionCopy")));
        answered = wait_for("XdndStatus", 5000) && answered;
    }
    if (drop) {
        send("XdndDrop", 0, CurrentTime, 0, 0);
        answered = wait_for("XdndFinished", 5000) && answered;
    } else {
        send("XdndLeave", 0, 0, 0, 0);
        // Give the target time to ask for the list it may still want.
        wait_for("XdndFinished", 300);
    }
    XDestroyWindow(g_display, g_source);
    XCloseDisplay(g_display);
    std::printf("drag_files: %s %s\n", drop ? "drop" : "leave", answered ? "answered" : "not answered");
    return answered ? 0 : 1;
}
