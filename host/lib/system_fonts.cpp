/*
 * Every font-listing call fails with a message naming the command.
 */
#include "commands.hpp"

namespace lumenbrook {

void list_system_fonts(HostCommandCall call) { call.fail_message("list_system_fonts is not available yet"); }

}  // namespace lumenbrook
