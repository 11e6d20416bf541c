#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumenbrook::platform {

// The per-user and system folders that the program and its page may ask for.
enum class BaseFolder { Data, Config, Cache, Home, Pictures, Documents, Downloads, Font, Temp };

// The folder's name as the page writes it ("data", "pictures", ...), and back.
std::string_view base_folder_name(BaseFolder folder);
std::optional<BaseFolder> base_folder_from_name(std::string_view name);

// Where this system keeps the base folders. The XDG back end implements it;
// unit tests may replace it.
class BaseFolders {
public:
    virtual ~BaseFolders() = default;
    // The folder's absolute path, resolved afresh on every call and touching
    // nothing on disk. Fails with a message that names the folder and what
    // was missing.
    virtual std::expected<std::string, std::string> resolve(BaseFolder folder) const = 0;
};

// The base folders of the application, managed by it: app/ hands in the
// system's, and the host's commands and the shell's path module look them up
// there. Without them no folder can be known: nothing picks the system's
// folders by itself.
struct ManagedBaseFolders {
    std::shared_ptr<const BaseFolders> folders;
};

}  // namespace lumenbrook::platform
