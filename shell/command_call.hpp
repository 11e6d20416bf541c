#pragma once

#include "app_handle.hpp"
#include "byte_buffer.hpp"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace lumenbrook::shell {

// The road back to the page for one call. Exactly one of the three is called,
// once; the transport turns it into the wire form. Implementations may be
// called from any thread.
class AnswerChannel {
public:
    virtual ~AnswerChannel() = default;
    virtual void succeed_json(std::string json_text) = 0;
    virtual void succeed_binary(ByteBuffer bytes) = 0;
    // `json_value_text` is the failure as JSON text (for the host's commands,
    // always a JSON string).
    virtual void fail(std::string json_value_text) = 0;
};

// Request headers by lower-case name; values are the bytes as sent.
using Headers = std::map<std::string, std::string, std::less<>>;

// One call of a host command as the shell hands it over. Moved, never copied;
// whoever holds it answers it.
struct HostCommandCall {
    std::string name;
    std::variant<nlohmann::json, ByteBuffer> body;
    Headers headers;
    std::unique_ptr<AnswerChannel> answer;
    AppHandle* app = nullptr;

    bool has_binary_body() const { return std::holds_alternative<ByteBuffer>(body); }
    const nlohmann::json* json_body() const { return std::get_if<nlohmann::json>(&body); }
    const ByteBuffer* binary_body() const { return std::get_if<ByteBuffer>(&body); }
    std::optional<std::string_view> header(std::string_view lower_case_name) const {
        auto found = headers.find(lower_case_name);
        if (found == headers.end()) return std::nullopt;
        return std::string_view(found->second);
    }

    // Answering. Each consumes the channel; a second answer is ignored.
    void answer_json(std::string json_text) {
        if (auto channel = std::move(answer)) channel->succeed_json(std::move(json_text));
    }
    void answer_value(const nlohmann::json& value) { answer_json(value.dump()); }
    void answer_null() { answer_json("null"); }
    void answer_binary(ByteBuffer bytes) {
        if (auto channel = std::move(answer)) channel->succeed_binary(std::move(bytes));
    }
    // Fails the call with one message string.
    void fail_message(std::string_view message) {
        if (auto channel = std::move(answer))
            channel->fail(nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
};

}  // namespace lumenbrook::shell
