/*
 * Reads typed arguments out of one JSON argument object for one core operation. Every getter goes
 * through member(), which turns a non-object argument or a missing key into a shared null, and
 * every failure is built by needs(), so it names the call and the key. The optional_ getters
 * return nothing for null or absent and otherwise defer to the matching required getter. The
 * object is held by reference, so it must outlive the CoreArgs.
 */
#include "shell/core_args.hpp"

namespace lumenbrook::shell {
namespace {

// A lasting null, so member() can return a reference for an absent key.
const nlohmann::json NULL_VALUE = nullptr;

}  // namespace

// Unsigned is tried first so that values above INT64_MAX are kept; a signed value counts only when
// it is at least 0. Fractions fail both tests: 5 gives 5, while -1 and 2.5 give nothing.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

CoreArgs::CoreArgs(std::string_view module, std::string_view operation, const nlohmann::json& args)
    : m_call("plugin:" + std::string(module) + "|" + std::string(operation)), m_args(args) {}

const nlohmann::json& CoreArgs::member(const char* key) const {
    // An array, string or null argument reads as null under every key, so each getter fails with
    // its own message instead of throwing.
    if (!m_args.is_object()) return NULL_VALUE;
    auto found = m_args.find(key);
    return found == m_args.end() ? NULL_VALUE : *found;
}

std::string CoreArgs::needs(const char* key, std::string_view what) const {
    return m_call + " needs \"" + key + "\" as " + std::string(what);
}

std::expected<std::string, std::string> CoreArgs::string(const char* key) const {
    const nlohmann::json& value = member(key);
    if (!value.is_string()) return std::unexpected(needs(key, "a string"));
    return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CoreArgs::optional_string(const char* key) const {
    // Only null or absent reads as nothing; a present value of the wrong type still fails, so
    // "text": 3 is refused.
    if (member(key).is_null()) return std::nullopt;
    auto value = string(key);
    if (!value) return std::unexpected(value.error());
    return *value;
}

std::expected<std::vector<std::string>, std::string> CoreArgs::strings(const char* key) const {
    const nlohmann::json& value = member(key);
    std::vector<std::string> out;
    // One item of the wrong type fails the whole list; an empty array gives an empty vector.
    if (!value.is_array()) return std::unexpected(needs(key, "an array of strings"));
    for (const nlohmann::json& item : value) {
        if (!item.is_string()) return std::unexpected(needs(key, "an array of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<bool, std::string> CoreArgs::boolean(const char* key) const {
    const nlohmann::json& value = member(key);
    if (!value.is_boolean()) return std::unexpected(needs(key, "true or false"));
    return value.get<bool>();
}

std::expected<std::optional<bool>, std::string> CoreArgs::optional_boolean(const char* key) const {
    if (member(key).is_null()) return std::nullopt;
    auto value = boolean(key);
    if (!value) return std::unexpected(value.error());
    return *value;
}

std::expected<std::int64_t, std::string> CoreArgs::integer(const char* key, std::int64_t low, std::int64_t high) const {
    const nlohmann::json& value = member(key);
    // An unsigned value above INT64_MAX would wrap negative in get<std::int64_t>() and could pass
    // a range with a negative low, so it is refused here. For example, integer("position", 0, 3)
    // refuses 4 with "needs \"position\" as a whole number from 0 to 3".
    const bool fits = value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX);
    if (!fits || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)
        return std::unexpected(needs(key, "a whole number from " + std::to_string(low) + " to " + std::to_string(high)));
    return value.get<std::int64_t>();
}

std::expected<std::uint32_t, std::string> CoreArgs::rid(const char* key) const {
    auto number = non_negative_integer(member(key));
    // Ids run from 1 to UINT32_MAX; 0, negatives, fractions and larger numbers all fail with the
    // same message.
    if (number && *number >= 1 && *number <= UINT32_MAX) return static_cast<std::uint32_t>(*number);
    return std::unexpected(needs(key, "a resource id"));
}

std::expected<std::optional<std::uint32_t>, std::string> CoreArgs::optional_rid(const char* key) const {
    if (member(key).is_null()) return std::nullopt;
    auto value = rid(key);
    if (!value) return std::unexpected(value.error());
    return *value;
}

}  // namespace lumenbrook::shell
