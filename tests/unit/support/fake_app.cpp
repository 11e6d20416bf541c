/*
 * Implements the test doubles declared beside it: FakeAnswer records a command's answer into a
 * CapturedAnswer, FakeApp stands in for the application handle, and the helpers build calls and
 * run them through host::dispatch_command. The caller's `out` pointer and the FakeAnswer inside
 * the call share one CapturedAnswer, so the record outlives the call object that dispatch
 * consumes. invoke and invoke_binary return a copy of that record once dispatch returns.
 */
#include "support/fake_app.hpp"

#include "host/command_table.hpp"
#include "host/host_config.hpp"
#include "host/startup_files.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

namespace lumenbrook::testing {

// Reads with pread from offset 0, so the descriptor's own position neither matters nor moves; the
// chunks are 64 KiB each. EINTR retries the same offset, and an error or end of file stops with
// the bytes gathered so far.
void FakeAnswer::succeed_bytes(UniqueFd source, shell::wire::BytesForm form) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(source.get(), chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        offset += n;
    }
    // Every write to the shared record happens under this lock, as in record(), so answers from
    // other threads cannot interleave their fields.
    std::lock_guard lock(m_mutex);
    m_out->form = form;
    ::fstat(source.get(), &m_out->source);
    // O_ACCMODE keeps only the access mode from the status flags, dropping flags such as O_CLOEXEC
    // or O_APPEND.
    m_out->source_access = ::fcntl(source.get(), F_GETFL) & O_ACCMODE;
    // Buffer keeps the raw bytes; NumberArray turns bytes {1,2,3} into the text [1,2,3]; any other
    // form becomes a JSON base64 string, here "AQID".
    if (form == shell::wire::BytesForm::Buffer) {
        m_out->kind = CapturedAnswer::Kind::Binary;
        m_out->bytes = std::move(bytes);
    } else {
        m_out->kind = CapturedAnswer::Kind::Json;
        if (form == shell::wire::BytesForm::NumberArray) {
            m_out->text = nlohmann::json(bytes).dump();
        } else {
            // g_base64_encode returns an allocated string, which is copied into the std::string
            // and then released with g_free.
            gchar* text = g_base64_encode(bytes.data(), bytes.size());
            m_out->text = nlohmann::json(std::string(text)).dump();
            g_free(text);
        }
    }
    // Counts every answer, so a test can tell a command that answered twice from one that answered
    // once.
    ++m_out->answers;
}

// Every FakeApp starts with a default PendingOpenFiles state registered; other states must be
// added with manage, which replaces any earlier state of the same type.
FakeApp::FakeApp() { manage<host::PendingOpenFiles>(); }

const shell::HostConfig& FakeApp::config() const { return host::host_config(); }

bool FakeApp::has_webview_window(std::string_view label) const {
    return std::find(windows.begin(), windows.end(), label) != windows.end();
}

// While emit_error is set, the event is not logged in `emitted`.
std::expected<void, std::string> FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
    if (emit_error) return std::unexpected(*emit_error);
    emitted.emplace_back(std::string(event), payload);
    return {};
}

// Looks up by the exact type registered through manage; a type never managed gives nullptr.
void* FakeApp::find_state(std::type_index type) {
    auto found = m_states.find(type);
    return found == m_states.end() ? nullptr : found->second.get();
}

shell::HostCommandCall make_call(FakeApp& app, std::string name, nlohmann::json args,
                                 std::shared_ptr<CapturedAnswer>& out, shell::Headers headers) {
    // A fresh record each time, so reusing an `out` variable never shows an earlier call's answer.
    out = std::make_shared<CapturedAnswer>();
    shell::HostCommandCall call;
    call.name = std::move(name);
    call.body = std::move(args);
    call.headers = std::move(headers);
    call.answer = std::make_unique<FakeAnswer>(out);
    call.app = &app;
    return call;
}

shell::HostCommandCall make_binary_call(FakeApp& app, std::string name, std::span<const std::uint8_t> body,
                                        std::shared_ptr<CapturedAnswer>& out, shell::Headers headers) {
    auto call = make_call(app, std::move(name), nullptr, out, std::move(headers));
    call.body = std::move(ByteBuffer::copy_of(body).value());
    return call;
}

shell::PluginCall make_plugin_call(FakeApp& app, std::string operation, nlohmann::json args,
                                   std::shared_ptr<CapturedAnswer>& out) {
    out = std::make_shared<CapturedAnswer>();
    shell::PluginCall call;
    call.operation = std::move(operation);
    call.args = std::move(args);
    call.answer = std::make_unique<FakeAnswer>(out);
    call.app = &app;
    return call;
}

CapturedAnswer invoke(FakeApp& app, std::string name, nlohmann::json args, shell::Headers headers) {
    std::shared_ptr<CapturedAnswer> out;
    // `name` is passed as a copy rather than moved because the not-found message below still needs
    // it. An unknown command gives a Failure whose text is a JSON string and whose answer count is
    // 1, as if the command had failed once.
    bool known = host::dispatch_command(make_call(app, name, std::move(args), out, std::move(headers)));
    if (!known) return CapturedAnswer{CapturedAnswer::Kind::Failure, nlohmann::json("Command " + name + " not found").dump(), {}, 1};
    // The copy is taken when dispatch returns; an answer given later does not reach it.
    return *out;
}

CapturedAnswer invoke_binary(FakeApp& app, std::string name, std::span<const std::uint8_t> body, shell::Headers headers) {
    std::shared_ptr<CapturedAnswer> out;
    bool known = host::dispatch_command(make_binary_call(app, name, body, out, std::move(headers)));
    if (!known) return CapturedAnswer{CapturedAnswer::Kind::Failure, nlohmann::json("Command " + name + " not found").dump(), {}, 1};
    return *out;
}

}  // namespace lumenbrook::testing
