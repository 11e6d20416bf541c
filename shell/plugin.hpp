#pragma once

#include "base/wire_json.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumenbrook::shell {

// One call of a plug-in operation from the page ("plugin:<name>|<operation>"),
// handed over only after the permission set admitted it.
struct PluginCall {
    std::string operation;
    // The JSON argument object; null when the call came with a binary body.
    nlohmann::json args;
    std::unique_ptr<AnswerChannel> answer;
    AppHandle* app = nullptr;
    // The document of the page that called (see Plugin::document_ended).
    std::uint64_t document = 0;
    // The binary body, for an operation that takes one (see
    // Plugin::takes_bytes): the page's bytes as they came, mapped read-only.
    std::optional<ByteBuffer> bytes = std::nullopt;
    // The request headers by lower-case name.
    Headers headers = {};

    // The header as a whole number from `low` to `high`, written in decimal
    // digits only (no sign, space or fraction); nothing when it is absent or
    // written otherwise.
    std::optional<std::int64_t> header_integer(std::string_view lower_case_name, std::int64_t low, std::int64_t high) const {
        auto found = headers.find(lower_case_name);
        if (found == headers.end()) return std::nullopt;
        const std::string& text = found->second;
        if (text.empty() || text.size() > 18) return std::nullopt;
        std::int64_t value = 0;
        for (char digit : text) {
            if (digit < '0' || digit > '9') return std::nullopt;
            value = value * 10 + (digit - '0');
        }
        if (value < low || value > high) return std::nullopt;
        return value;
    }

    void answer_value(const nlohmann::json& value) {
        if (auto channel = std::move(answer)) channel->succeed_json(wire_json(value));
    }
    void answer_binary(ByteBuffer bytes) {
        if (auto channel = std::move(answer)) channel->succeed_binary(std::move(bytes));
    }
    void answer_bytes(UniqueFd source, wire::BytesForm form) {
        if (auto channel = std::move(answer)) channel->succeed_bytes(std::move(source), form);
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
    void answer_binary(ByteBuffer bytes) { m_call.answer_binary(std::move(bytes)); }
    void fail(std::string_view message) { m_call.fail_message(message); }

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
    // Whether `operation` takes a binary body in place of its JSON arguments;
    // the router refuses bytes for every other operation.
    virtual bool takes_bytes(std::string_view /*operation*/) const { return false; }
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
