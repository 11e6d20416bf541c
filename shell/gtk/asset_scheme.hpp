#pragma once

#include "shell/application.hpp"

#include <webkit2/webkit2.h>

namespace lumenbrook::shell::gtk {

// The web view's side of the asset scheme.
void register_asset_scheme(WebKitWebContext* context, const AssetResolver* assets);

}  // namespace lumenbrook::shell::gtk
