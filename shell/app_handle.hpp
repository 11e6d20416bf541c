#pragma once

#include "shell/window_config.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>

namespace lumenbrook::shell {

// What host code may ask of the running application. The GTK back end
// implements it; unit tests use a fake. Every member may be called from the
// event-loop thread; emit and request_exit also from any other thread (they
// hand their work to the event loop).
class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual const HostConfig& config() const = 0;

    // Managed state (and registered plug-ins) looked up by type.
    template <class T>
    T& state() {
        void* found = find_state(std::type_index(typeid(T)));
        if (found == nullptr) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return *static_cast<T*>(found);
    }
    template <class T>
    T* try_state() {
        return static_cast<T*>(find_state(std::type_index(typeid(T))));
    }

    // True when a page window with this label exists.
    virtual bool has_webview_window(std::string_view label) const = 0;

    // Hands the event to every listener of that name in every page of the
    // application (and to the host's own listeners).
    virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Ends the event loop; the process then exits with `code`. A request
    // while an end is under way waits for that end and keeps its code.
    virtual void request_exit(int code) = 0;

protected:
    virtual void* find_state(std::type_index type) = 0;
};

}  // namespace lumenbrook::shell
