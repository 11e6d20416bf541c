#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumenbrook {

// The one writer of JSON text for the page: answers, failures and events.
//
// The text is compact (no white space). In strings `"` and `\` are escaped,
// \b \f \n \r \t by their short form and the other control characters below
// U+0020 as \u00xx; everything else, U+007F and non-ASCII included, is
// written as it is.
//
// Strings need not be UTF-8: a file, printer or font name from the system may
// hold any bytes. Such a string is never refused; each maximal invalid
// subsequence is written as U+FFFD (the rule of utf8_lossy), so an answer
// that holds one still reaches the page.

// `text` as a quoted JSON string, appended to `out`.
void append_wire_string(std::string& out, std::string_view text);
std::string wire_string(std::string_view text);

std::string wire_json(const nlohmann::json& value);
std::string wire_json(const nlohmann::ordered_json& value);

}  // namespace lumenbrook
