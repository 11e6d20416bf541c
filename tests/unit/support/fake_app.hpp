#pragma once

#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"
#include "shell/plugin.hpp"

#include <sys/stat.h>

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace lumenbrook::testing {

// What a command answered, captured by FakeAnswer.
struct CapturedAnswer {
    enum class Kind { None, Json, Binary, Failure };
    Kind kind = Kind::None;
    std::string text;                  // JSON text, or the failure's JSON value
    std::vector<std::uint8_t> bytes;   // binary answer
    int answers = 0;
    // An answer read from a descriptor: its form, and what the descriptor was.
    std::optional<shell::wire::BytesForm> form;
    struct stat source {};
    int source_access = -1;            // O_RDONLY, O_WRONLY or O_RDWR

    // The failure message (the JSON string decoded).
    std::string message() const { return nlohmann::json::parse(text).get<std::string>(); }
    nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class FakeAnswer : public shell::AnswerChannel {
public:
    explicit FakeAnswer(std::shared_ptr<CapturedAnswer> out) : m_out(std::move(out)) {}
    void succeed_json(std::string json_text) override { record(CapturedAnswer::Kind::Json, std::move(json_text)); }
    // Reads the descriptor as the page's side does and records the value the
    // page gets: bytes, or the JSON text of the array or base64 string.
    void succeed_bytes(UniqueFd source, shell::wire::BytesForm form) override;
    void fail(std::string json_value_text) override { record(CapturedAnswer::Kind::Failure, std::move(json_value_text)); }

private:
    void record(CapturedAnswer::Kind kind, std::string text) {
        std::lock_guard lock(m_mutex);
        m_out->kind = kind;
        m_out->text = std::move(text);
        ++m_out->answers;
    }
    std::mutex m_mutex;
    std::shared_ptr<CapturedAnswer> m_out;
};

// An application without a window shell: managed state by type, a window list,
// and a log of emitted events.
class FakeApp : public shell::AppHandle {
public:
    FakeApp();

    const shell::HostConfig& config() const override;
    bool has_webview_window(std::string_view label) const override;
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
    void request_exit(int code) override { exit_code = code; }

    template <class T, class... Args>
    T& manage(Args&&... args) {
        auto holder = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *holder;
        m_states[std::type_index(typeid(T))] = holder;
        return ref;
    }

    std::vector<std::string> windows{"main"};
    std::optional<std::string> emit_error;  // when set, every emit fails with it
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
    std::optional<int> exit_code;

protected:
    void* find_state(std::type_index type) override;

private:
    std::map<std::type_index, std::shared_ptr<void>> m_states;
};

// A call with a JSON argument object.
shell::HostCommandCall make_call(FakeApp& app, std::string name, nlohmann::json args,
                                 std::shared_ptr<CapturedAnswer>& out, shell::Headers headers = {});
// A call with a binary body.
shell::HostCommandCall make_binary_call(FakeApp& app, std::string name, std::span<const std::uint8_t> body,
                                        std::shared_ptr<CapturedAnswer>& out, shell::Headers headers = {});

// A page's call of a plug-in operation, answered into `out`.
shell::PluginCall make_plugin_call(FakeApp& app, std::string operation, nlohmann::json args,
                                   std::shared_ptr<CapturedAnswer>& out);

// Runs a synchronous command through the command table and answers what it said.
CapturedAnswer invoke(FakeApp& app, std::string name, nlohmann::json args = nlohmann::json::object(),
                      shell::Headers headers = {});
CapturedAnswer invoke_binary(FakeApp& app, std::string name, std::span<const std::uint8_t> body,
                             shell::Headers headers = {});

}  // namespace lumenbrook::testing
