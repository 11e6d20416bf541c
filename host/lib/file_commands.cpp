#include "commands.hpp"

namespace lumenbrook {

void read_file_raw(HostCommandCall call) { call.fail_message("read_file_raw is not available yet"); }

void read_file_bytes(HostCommandCall call) { call.fail_message("read_file_bytes is not available yet"); }

void read_file_base64(HostCommandCall call) { call.fail_message("read_file_base64 is not available yet"); }

void save_file(HostCommandCall call) { call.fail_message("save_file is not available yet"); }

void get_app_version(HostCommandCall call) { call.fail_message("get_app_version is not available yet"); }

void lumenbrook_exit_app(HostCommandCall call) { call.fail_message("lumenbrook_exit_app is not available yet"); }

}  // namespace lumenbrook
