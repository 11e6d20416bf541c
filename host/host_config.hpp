#pragma once

#include "shell/window_config.hpp"

namespace lumenbrook::host {

// The configuration the application is built with, generated at build time
// from host/host.conf.json.
const shell::HostConfig& host_config();

}  // namespace lumenbrook::host
