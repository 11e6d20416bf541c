#pragma once

#include "shell/command_call.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumenbrook::host {

// Reading a command's named arguments from its JSON argument object. Every
// failure is the complete message the page receives, argument prefix included.

// "invalid args `key` for command `name`: " + reason
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// How the JSON reader describes a value of the wrong type, for example
// "invalid type: integer `5`, expected a string" (strict_json::describe_value).
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);

// A required argument of any JSON type (null included).
std::expected<const nlohmann::json*, std::string> required_arg(const shell::HostCommandCall& call, std::string_view key);
// An optional argument: missing and null both read as absent.
std::expected<const nlohmann::json*, std::string> optional_arg(const shell::HostCommandCall& call, std::string_view key);

std::expected<std::string, std::string> required_string(const shell::HostCommandCall& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(const shell::HostCommandCall& call, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool(const shell::HostCommandCall& call, std::string_view key);

}  // namespace lumenbrook::host
