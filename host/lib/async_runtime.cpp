#include "async_runtime.hpp"

#include <thread>

namespace lumenbrook {

// Placeholder until the worker pools land: one thread per task.
void spawn_command_task(shell::HostCommandCall call, void (*body)(shell::HostCommandCall)) {
    std::thread([call = std::move(call), body]() mutable { body(std::move(call)); }).detach();
}

}  // namespace lumenbrook
