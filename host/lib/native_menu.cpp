/*
 * Both menu commands answer every call with a failure message that names the command, and they do
 * nothing else.
 */
#include "commands.hpp"

namespace lumenbrook {

void lumenbrook_install_native_menu(HostCommandCall call) { call.fail_message("lumenbrook_install_native_menu is not available yet"); }

void lumenbrook_emit_menu_action(HostCommandCall call) { call.fail_message("lumenbrook_emit_menu_action is not available yet"); }

}  // namespace lumenbrook
