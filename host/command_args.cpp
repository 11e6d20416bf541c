/*
 * Reads a host command's named arguments from the call's JSON body and turns every failure into
 * the full message the page receives. find_arg does the lookup the other readers share: a bytes
 * payload is an error, while a body that is not an object, or a key that is absent, yields a null
 * pointer. required_arg turns that null into a missing-key error, optional_arg also folds an
 * explicit JSON null into it, and the typed readers check the JSON type on top of them.
 */
#include "host/command_args.hpp"

#include "base/strict_json.hpp"

namespace lumenbrook::host {

// For example, command "save_file", key "path" and reason "x" give "invalid args `path` for
// command `save_file`: x".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    std::string message = "invalid args `";
    message += key;
    message += "` for command `";
    message += command;
    message += "`: ";
    message += reason;
    return message;
}

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + strict_json::describe_value(found) + ", expected " + std::string(expected);
}

namespace {

// Finds the member, or answers the binary-body failure. A null result means
// the member is missing.
std::expected<const nlohmann::json*, std::string> find_arg(const shell::HostCommandCall& call, std::string_view key) {
    // A null body means the call carries bytes rather than JSON, so no key can be read from it.
    const nlohmann::json* body = call.json_body();
    if (body == nullptr)
        return std::unexpected(argument_error(call.name, key,
            "command " + call.name + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload"));
    // A body that is an array, a number or another non-object counts as having no members, so
    // required readers report the key as missing.
    if (!body->is_object()) return nullptr;
    auto found = body->find(key);
    if (found == body->end()) return nullptr;
    return &*found;
}

}  // namespace

std::expected<const nlohmann::json*, std::string> required_arg(const shell::HostCommandCall& call, std::string_view key) {
    auto found = find_arg(call, key);
    if (!found) return found;
    if (*found == nullptr)
        return std::unexpected(argument_error(call.name, key,
            "command " + call.name + " missing required key " + std::string(key)));
    return found;
}

std::expected<const nlohmann::json*, std::string> optional_arg(const shell::HostCommandCall& call, std::string_view key) {
    auto found = find_arg(call, key);
    // Only a present null member becomes absent; errors and missing keys pass through unchanged.
    if (found && *found != nullptr && (*found)->is_null()) return nullptr;
    return found;
}

std::expected<std::string, std::string> required_string(const shell::HostCommandCall& call, std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(argument_error(call.name, key, invalid_type_reason(**value, "a string")));
    return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const shell::HostCommandCall& call, std::string_view key) {
    auto value = optional_arg(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::optional<std::string>();
    if (!(*value)->is_string()) return std::unexpected(argument_error(call.name, key, invalid_type_reason(**value, "a string")));
    return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<std::optional<bool>, std::string> optional_bool(const shell::HostCommandCall& call, std::string_view key) {
    auto value = optional_arg(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::optional<bool>();
    if (!(*value)->is_boolean()) return std::unexpected(argument_error(call.name, key, invalid_type_reason(**value, "a boolean")));
    return std::optional<bool>((*value)->get<bool>());
}

}  // namespace lumenbrook::host
