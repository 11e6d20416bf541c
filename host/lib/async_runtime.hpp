#pragma once

#include "shell/command_call.hpp"

namespace lumenbrook {

// Moves the whole call into a new task on the async run time and returns at
// once; the task runs `body`, which answers the call.
void spawn_command_task(shell::HostCommandCall call, void (*body)(shell::HostCommandCall));

}  // namespace lumenbrook
