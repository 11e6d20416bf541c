/*
 * Maps each BaseFolder to the lowercase name the page writes and back again, through one fixed
 * table searched from the start in both directions, so the two lookups stay consistent.
 */
#include "platform/base_folders.hpp"

#include <array>
#include <utility>

namespace lumenbrook::platform {
namespace {

constexpr std::array<std::pair<BaseFolder, std::string_view>, 9> NAMES{{
    {BaseFolder::Data, "data"},
    {BaseFolder::Config, "config"},
    {BaseFolder::Cache, "cache"},
    {BaseFolder::Home, "home"},
    {BaseFolder::Pictures, "pictures"},
    {BaseFolder::Documents, "documents"},
    {BaseFolder::Downloads, "downloads"},
    {BaseFolder::Font, "font"},
    {BaseFolder::Temp, "temp"},
}};

}  // namespace

std::string_view base_folder_name(BaseFolder folder) {
    for (const auto& [value, name] : NAMES)
        if (value == folder) return name;
    // A value missing from the table gives an empty name.
    return {};
}

std::optional<BaseFolder> base_folder_from_name(std::string_view name) {
    for (const auto& [value, known] : NAMES)
        if (known == name) return value;
    return std::nullopt;
}

}  // namespace lumenbrook::platform
