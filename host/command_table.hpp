#pragma once

#include "shell/command_call.hpp"

#include <span>
#include <string_view>

namespace lumenbrook {

enum class CommandRuns { EventLoop, Task };

struct CommandEntry {
    std::string_view name;
    CommandRuns runs;
    void (*body)(shell::HostCommandCall);
};

// The 21 host commands.
std::span<const CommandEntry> command_table();

// True when the name is in the table; the call is then answered by its
// command, now (event loop) or later (task). False: the call is released
// unanswered and the shell fails it with "Command <name> not found".
bool dispatch_command(shell::HostCommandCall call);

// The application's handler of host command calls.
bool on_invoke(shell::HostCommandCall call);

}  // namespace lumenbrook
