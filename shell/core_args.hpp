#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenbrook::shell {

// The value as a whole number of at least 0 (signed or unsigned in the JSON
// value), or nothing.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// Reads the JSON arguments of one operation of the shell's core set. Every
// failure names the call and the argument: `plugin:menu|set_text needs "text"
// as a string`.
class CoreArgs {
public:
    CoreArgs(std::string_view module, std::string_view operation, const nlohmann::json& args);

    // "plugin:<module>|<operation>".
    const std::string& call() const { return m_call; }

    std::expected<std::string, std::string> string(const char* key) const;
    // Absent and null read as nothing.
    std::expected<std::optional<std::string>, std::string> optional_string(const char* key) const;
    std::expected<std::vector<std::string>, std::string> strings(const char* key) const;
    std::expected<bool, std::string> boolean(const char* key) const;
    std::expected<std::optional<bool>, std::string> optional_boolean(const char* key) const;
    // A whole number from `low` to `high`, written without a fraction.
    std::expected<std::int64_t, std::string> integer(const char* key, std::int64_t low, std::int64_t high) const;
    // A resource id.
    std::expected<std::uint32_t, std::string> rid(const char* key = "rid") const;
    std::expected<std::optional<std::uint32_t>, std::string> optional_rid(const char* key) const;
    // The member, or null when it is absent.
    const nlohmann::json& member(const char* key) const;

    std::string needs(const char* key, std::string_view what) const;

private:
    std::string m_call;
    const nlohmann::json& m_args;
};

}  // namespace lumenbrook::shell
