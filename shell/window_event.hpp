#pragma once

#include <string>

namespace lumenbrook::shell {

// A window event as the shell hands it to the application's window-event
// handler. Only the close request carries an operation of its own: keeping
// the window open.
struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    std::string window_label;
    bool close_prevented = false;

    void prevent_close() { close_prevented = true; }
};

}  // namespace lumenbrook::shell
