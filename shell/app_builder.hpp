#pragma once

#include "shell/application.hpp"
#include "shell/command_call.hpp"
#include "shell/plugin.hpp"
#include "shell/window_event.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace lumenbrook::shell {

using MenuHandler = std::function<void(AppHandle&, std::string_view id)>;
using WindowEventHandler = std::function<void(AppHandle&, WindowEvent&)>;
// Takes a call of a host command and answers true; answers false, leaving the
// call as it was, when the name is not a host command, and the shell then
// fails the call with "Command <name> not found". A call the handler leaves
// unanswered when it throws, the shell fails with the exception's text.
using CommandHandler = std::function<bool(HostCommandCall&&)>;
using SetupStep = std::function<std::expected<void, std::string>(AppHandle&)>;

// Values kept for the application's whole life, one per type.
class StateRegistry {
public:
    template <class T>
    void put(std::shared_ptr<T> value) {
        m_values[std::type_index(typeid(T))] = std::move(value);
    }
    void* find(std::type_index type) const {
        auto found = m_values.find(type);
        return found == m_values.end() ? nullptr : found->second.get();
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> m_values;
};

// What the application is made of, gathered before it is built.
struct AppParts {
    StateRegistry states;
    std::vector<std::shared_ptr<Plugin>> plugins;  // in registration order
    MenuHandler menu_handler;
    WindowEventHandler window_event_handler;
    CommandHandler command_handler;
    SetupStep setup;
    std::vector<std::string> held_body_commands;
};

class AppBuilder {
public:
    // Registers a value of type T, built from `args`, as managed state; host
    // code finds it again with AppHandle::state<T>().
    template <class T, class... Args>
    AppBuilder& manage(Args&&... args) {
        m_parts.states.put(std::make_shared<T>(std::forward<Args>(args)...));
        return *this;
    }

    // Registers a plug-in behind those registered before it. The plug-in is
    // also managed state under its own type.
    template <class P>
    AppBuilder& plugin(std::unique_ptr<P> plugin) {
        std::shared_ptr<P> shared(std::move(plugin));
        m_parts.states.put(shared);
        m_parts.plugins.push_back(shared);
        return *this;
    }

    AppBuilder& on_menu_event(MenuHandler handler) { return set(m_parts.menu_handler, std::move(handler)); }
    AppBuilder& on_window_event(WindowEventHandler handler) {
        return set(m_parts.window_event_handler, std::move(handler));
    }
    AppBuilder& invoke_handler(CommandHandler handler) { return set(m_parts.command_handler, std::move(handler)); }
    AppBuilder& setup(SetupStep step) { return set(m_parts.setup, std::move(step)); }
    // Names a host command whose binary body, on the call socket, stays with
    // the page's side until the command hands it the file to write it into
    // (a HeldBody), so that the bytes are not copied on the way.
    AppBuilder& held_body_command(std::string name) {
        m_parts.held_body_commands.push_back(std::move(name));
        return *this;
    }

    // The page scripts of the registered plug-ins, in registration order.
    std::vector<std::string> plugin_page_scripts() const;

    // Builds the application on the platform's window shell (defined by the
    // back end). Call on the thread that will run the event loop.
    std::expected<std::unique_ptr<Application>, std::string> build(HostContext context) &&;

private:
    template <class F>
    AppBuilder& set(F& slot, F value) {
        slot = std::move(value);
        return *this;
    }

    AppParts m_parts;
};

}  // namespace lumenbrook::shell
