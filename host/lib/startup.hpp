#pragma once

namespace lumenbrook {

// Builds the application on the window shell and runs its event loop. Never
// returns: the process ends inside the event loop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace lumenbrook
