#pragma once

#include "shell/application.hpp"

#include <memory>

namespace lumenbrook::app {

// The two halves of run: assembling the application (the toolkit's options,
// registrations, the host context, the build) and running its event loop
// until the process ends. build_application ends the process itself, with 0,
// when the command line asks only for the usage or the version.
std::unique_ptr<shell::Application> build_application(int argc, char** argv);
[[noreturn]] void run_application(std::unique_ptr<shell::Application> app);

// Builds the application on the window shell and runs its event loop. Never
// returns: the process ends inside the event loop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace lumenbrook::app
