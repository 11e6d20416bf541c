#pragma once

#include "shell/command_call.hpp"

#include <asio/awaitable.hpp>

#include <span>
#include <string_view>
#include <variant>

namespace lumenbrook::host {

// A body that runs on the event loop: it answers the call, or takes it out to
// answer later.
using EventLoopBody = void (*)(shell::HostCommandCall&& call);
// A body that runs as a task on the async run time and answers the call there.
using TaskBody = asio::awaitable<void> (*)(shell::HostCommandCall call);

// How a call reaches its command's body.
enum class CommandRuns {
    EventLoop,  // at once, on the event loop
    HeldBody,   // as EventLoop; a binary body stays with the page's side until
                // the command hands it the file to write it into
    Task,       // as a new task on the async run time
};

struct CommandEntry {
    std::string_view name;
    CommandRuns runs;
    std::variant<EventLoopBody, TaskBody> body;  // TaskBody exactly when runs is Task
};

// The 21 host commands.
std::span<const CommandEntry> command_table();

// When the name is in the table (whole and case-sensitively), takes the call,
// which its command answers now (event loop) or later (task), and answers
// true. Otherwise answers false and leaves the call as it was, for the shell
// to fail with "Command <name> not found".
bool dispatch_command(shell::HostCommandCall&& call);

}  // namespace lumenbrook::host
