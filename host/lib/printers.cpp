/*
 * Every printer-listing call fails with a message naming the command.
 */
#include "commands.hpp"

namespace lumenbrook {

void list_printers(HostCommandCall call) { call.fail_message("list_printers is not available yet"); }

}  // namespace lumenbrook
