/*
 * Hands out resource ids from a counter that only rises, stamps each id into its resource, and
 * frees resources by dropping the table's shared references.
 */
#include "shell/resource_table.hpp"

namespace lumenbrook::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    const std::uint32_t rid = m_next++;
    resource->m_rid = rid;
    m_resources.emplace(rid, std::move(resource));
    return rid;
}

std::expected<void, std::string> ResourceTable::close(std::uint32_t rid) {
    if (m_resources.erase(rid) == 0) return std::unexpected(missing(rid));
    return {};
}

void ResourceTable::clear() {
    // Moved out first: a resource's destructor may reach the table.
    auto gone = std::move(m_resources);
    // A moved-from map is valid but unspecified, so clearing it makes the table surely empty.
    m_resources.clear();
}

std::string ResourceTable::missing(std::uint32_t rid) { return "no resource with id " + std::to_string(rid); }

}  // namespace lumenbrook::shell
