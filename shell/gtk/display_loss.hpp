#pragma once

#include <functional>

namespace lumenbrook::shell::gtk {

// Has `last_words` run on the event-loop thread when the connection to the X
// display breaks (the display server ended or went away); the process then
// ends at once with exit code 1 and one line on standard error, since no GTK
// call can succeed after that. Does nothing on other display back ends.
// Call after GTK has opened its display.
void on_display_loss(std::function<void()> last_words);

}  // namespace lumenbrook::shell::gtk
