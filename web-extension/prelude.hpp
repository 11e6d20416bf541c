#pragma once

namespace lumenbrook::web_extension {

// The script that builds window.__HOST__ in a page of the application. It
// evaluates to a function that takes the extension's native object.
extern const char* const PRELUDE_SOURCE;

}  // namespace lumenbrook::web_extension
