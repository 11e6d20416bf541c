/*
 * Every print-job call fails with a message naming the command.
 */
#include "commands.hpp"

namespace lumenbrook {

void submit_print_job(HostCommandCall call) { call.fail_message("submit_print_job is not available yet"); }

}  // namespace lumenbrook
