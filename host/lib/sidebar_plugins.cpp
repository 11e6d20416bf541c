/*
 * Every plugin-discovery call fails with a message naming the command.
 */
#include "commands.hpp"

namespace lumenbrook {

void discover_sidebar_plugins_command(HostCommandCall call) { call.fail_message("discover_sidebar_plugins_command is not available yet"); }

}  // namespace lumenbrook
