#include "commands.hpp"

namespace lumenbrook {

void ensure_resources_directory(HostCommandCall call) { call.fail_message("ensure_resources_directory is not available yet"); }

void ensure_plugins_directory(HostCommandCall call) { call.fail_message("ensure_plugins_directory is not available yet"); }

void list_user_resources(HostCommandCall call) { call.fail_message("list_user_resources is not available yet"); }

void user_resource_path(HostCommandCall call) { call.fail_message("user_resource_path is not available yet"); }

void delete_user_resource(HostCommandCall call) { call.fail_message("delete_user_resource is not available yet"); }

}  // namespace lumenbrook
