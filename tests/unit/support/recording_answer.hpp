#pragma once

#include "shell/command_call.hpp"

#include <optional>
#include <string>

namespace lumenbrook::testing {

// What a call answered: whether it succeeded (unset while unanswered) and
// the answer's JSON text or the failure's message.
struct Answer {
    std::optional<bool> ok;
    std::string text;
};

class RecordingAnswer : public shell::AnswerChannel {
public:
    explicit RecordingAnswer(Answer& out) : m_out(out) {}
    void succeed_json(std::string json_text) override { m_out = {true, std::move(json_text)}; }
    void succeed_bytes(UniqueFd, shell::wire::BytesForm) override { m_out = {true, "<bytes>"}; }
    void fail(std::string json_value_text) override {
        m_out = {false, nlohmann::json::parse(json_value_text).get<std::string>()};
    }

private:
    Answer& m_out;
};

}  // namespace lumenbrook::testing
