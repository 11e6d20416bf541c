/*
 * Answers the open_files, pick_save_path and confirm_dialog commands by failing each call at once
 * with a message, opening no dialog.
 */
#include "commands.hpp"

namespace lumenbrook {

void open_files(HostCommandCall call) { call.fail_message("open_files is not available yet"); }

void pick_save_path(HostCommandCall call) { call.fail_message("pick_save_path is not available yet"); }

void confirm_dialog(HostCommandCall call) { call.fail_message("confirm_dialog is not available yet"); }

}  // namespace lumenbrook
