#pragma once

#include "base/byte_buffer.hpp"
#include "base/unique_fd.hpp"
#include "base/wire_json.hpp"
#include "shell/app_handle.hpp"
#include "shell/wire/bytes_form.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace lumenbrook::shell {

// The road back to the page for one call. Exactly one answer is given, once;
// the transport turns it into the wire form. Implementations may be called
// from any thread.
class AnswerChannel {
public:
    virtual ~AnswerChannel() = default;
    virtual void succeed_json(std::string json_text) = 0;
    // The bytes are not copied here: the web process reads them itself from
    // `source`, from its first byte to its end, into the value the page gets.
    // `source` is an open regular file or a memory file sealed against
    // writes and shrinking.
    virtual void succeed_bytes(UniqueFd source, wire::BytesForm form) = 0;
    // `json_value_text` is the failure as JSON text (for the host's commands,
    // always a JSON string).
    virtual void fail(std::string json_value_text) = 0;

    // A binary answer held in memory, handed over as its sealed memory file.
    void succeed_binary(ByteBuffer bytes) {
        auto sealed = std::move(bytes).release_sealed();
        if (!sealed) {
            fail(wire_string("failed to hand over the answer: " + sealed.error()));
            return;
        }
        succeed_bytes(std::move(*sealed), wire::BytesForm::Buffer);
    }
};

// A binary body that the page's side still holds, for a command that writes
// it into a file: the page's side writes the bytes itself into `file`, the one
// descriptor it is given for the call. `done` then runs once on the event
// loop, with the failure message (the system's text) if the bytes could not
// all be written. A body whose page goes away first fails the same way.
class HeldBody {
public:
    using Done = std::move_only_function<void(std::expected<void, std::string>)>;
    virtual ~HeldBody() = default;
    virtual std::uint64_t size() const = 0;
    virtual void write_into(UniqueFd file, Done done) = 0;
};

// A call's body: the JSON argument object, or a binary body held here or
// still held by the page's side.
using CallBody = std::variant<nlohmann::json, ByteBuffer, std::unique_ptr<HeldBody>>;

// Request headers by lower-case name; values are the bytes as sent.
using Headers = std::map<std::string, std::string, std::less<>>;

// One call of a host command as the shell hands it over. Moved, never copied;
// whoever holds it answers it.
struct HostCommandCall {
    std::string name;
    CallBody body;
    Headers headers;
    std::unique_ptr<AnswerChannel> answer;
    AppHandle* app = nullptr;

    const nlohmann::json* json_body() const { return std::get_if<nlohmann::json>(&body); }
    const ByteBuffer* binary_body() const { return std::get_if<ByteBuffer>(&body); }
    // The held body, taken out of the call; null when the body is not held.
    std::unique_ptr<HeldBody> take_held_body() {
        auto* held = std::get_if<std::unique_ptr<HeldBody>>(&body);
        return held != nullptr ? std::move(*held) : nullptr;
    }
    std::optional<std::string_view> header(std::string_view lower_case_name) const {
        auto found = headers.find(lower_case_name);
        if (found == headers.end()) return std::nullopt;
        return std::string_view(found->second);
    }

    // Answering. Each consumes the channel; a second answer is ignored.
    void answer_json(std::string json_text) {
        if (auto channel = std::move(answer)) channel->succeed_json(std::move(json_text));
    }
    void answer_value(const nlohmann::json& value) { answer_json(wire_json(value)); }
    void answer_null() { answer_json("null"); }
    void answer_binary(ByteBuffer bytes) {
        if (auto channel = std::move(answer)) channel->succeed_binary(std::move(bytes));
    }
    void answer_bytes(UniqueFd source, wire::BytesForm form) {
        if (auto channel = std::move(answer)) channel->succeed_bytes(std::move(source), form);
    }
    // Fails the call with one message string.
    void fail_message(std::string_view message) {
        if (auto channel = std::move(answer))
            channel->fail(wire_string(message));
    }
};

}  // namespace lumenbrook::shell
