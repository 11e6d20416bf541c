#pragma once

#include "base/wire_json.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumenbrook::shell {

// One call of a plug-in operation from the page ("plugin:<name>|<operation>"),
// handed over only after the permission set admitted it.
struct PluginCall {
    std::string operation;
    nlohmann::json args;
    std::unique_ptr<AnswerChannel> answer;
    AppHandle* app = nullptr;
    // The document of the page that called (see Plugin::document_ended).
    std::uint64_t document = 0;

    void answer_value(const nlohmann::json& value) {
        if (auto channel = std::move(answer)) channel->succeed_json(wire_json(value));
    }
    void answer_binary(ByteBuffer bytes) {
        if (auto channel = std::move(answer)) channel->succeed_binary(std::move(bytes));
    }
    void fail_message(std::string_view message) {
        if (auto channel = std::move(answer))
            channel->fail(wire_string(message));
    }
};

// Holds a page's call until a callback answers it, and fails it with
// `dropped_message` when the callback is dropped unanswered (a dialog or
// clipboard read that could not happen).
class PendingPluginAnswer {
public:
    PendingPluginAnswer(PluginCall call, std::string_view dropped_message)
        : m_call(std::move(call)), m_dropped_message(dropped_message) {}
    PendingPluginAnswer(PendingPluginAnswer&&) noexcept = default;
    PendingPluginAnswer& operator=(PendingPluginAnswer&&) noexcept = default;
    ~PendingPluginAnswer() {
        if (m_call.answer) m_call.fail_message(m_dropped_message);
    }
    void answer(const nlohmann::json& value) { m_call.answer_value(value); }

private:
    PluginCall m_call;
    std::string_view m_dropped_message;
};

// A plug-in of the window shell. Registered plug-ins are also managed state,
// looked up by their own type.
class Plugin {
public:
    virtual ~Plugin() = default;
    // The name the page uses: "store", "dialog", "shell", "fs", "clipboard".
    virtual std::string_view name() const = 0;
    // A script run in the page at document start, after the global host object
    // is installed; empty for none.
    virtual std::string page_script() const { return {}; }
    // Called once on the event-loop thread when the application is built.
    virtual void setup(AppHandle&) {}
    // Runs on the event-loop thread; may answer later from any thread.
    virtual void invoke(PluginCall call) = 0;
    // The document that calls named `document` has gone: the page moved on,
    // its window closed or its web process ended. Called on the event-loop
    // thread; a plug-in drops what it keeps for that document.
    virtual void document_ended(std::uint64_t /*document*/) {}
    // Called once on the event-loop thread when the application ends: after
    // its event loop has ended, or when the display went away and the
    // process ends at once. The process exits right after, without
    // destroying the plug-ins.
    virtual void finish() {}
};

}  // namespace lumenbrook::shell
