#pragma once

#include <string_view>

namespace lumenbrook::host {

// Whether `name` may name a user resource: one file directly inside the
// resources folder, from 1 to 120 code points, none of the characters
// / \ < > : " | ? * or a control character, not "." or "..", not ending in a
// dot or space nor starting with a space, and no reserved device name (CON,
// COM1, ...) before its first dot, in any case.
bool is_valid_resource_name(std::string_view name);

}  // namespace lumenbrook::host
