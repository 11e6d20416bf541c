#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumenbrook::shell {

// Something the page made through the shell's core set (an image, a menu, a
// tray icon), reached by its id until it is closed or its document goes away.
class Resource {
public:
    virtual ~Resource() = default;
    std::uint32_t rid() const { return m_rid; }

private:
    friend class ResourceTable;
    std::uint32_t m_rid = 0;
};

// The resources of one document. Ids start at 1 and are not used again
// while the table lives.
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> resource);

    // The resource as T, or a message naming `what` T is ("an image").
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(std::uint32_t rid, std::string_view what) const {
        auto found = m_resources.find(rid);
        if (found == m_resources.end()) return std::unexpected(missing(rid));
        auto typed = std::dynamic_pointer_cast<T>(found->second);
        if (!typed) return std::unexpected("the resource " + std::to_string(rid) + " is not " + std::string(what));
        return typed;
    }

    // Every resource that is a T.
    template <class T>
    std::vector<std::shared_ptr<T>> all() const {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& [rid, resource] : m_resources)
            if (auto typed = std::dynamic_pointer_cast<T>(resource)) found.push_back(std::move(typed));
        return found;
    }

    // Frees the resource; fails when there is none with that id.
    std::expected<void, std::string> close(std::uint32_t rid);
    // Frees every resource (the document went away).
    void clear();

private:
    static std::string missing(std::uint32_t rid);

    std::map<std::uint32_t, std::shared_ptr<Resource>> m_resources;
    std::uint32_t m_next = 1;
};

}  // namespace lumenbrook::shell
