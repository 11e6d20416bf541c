#include "command_args.hpp"
#include "commands.hpp"
#include "file_io.hpp"
#include "shell/os_error.hpp"
#include "path_header.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumenbrook {
namespace {

// The whole file, for the web process to read itself: a regular file is
// handed over as the descriptor opened here, which the page's side reads
// straight into the page's value; anything else is read here whole first.
std::expected<UniqueFd, std::string> readable_source(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISREG(info.st_mode)) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return std::move(*bytes).release_sealed();
}

void answer_file(HostCommandCall call, shell::BytesForm form) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    auto source = readable_source(*path);
    if (!source) return call.fail_message(source.error());
    call.answer_bytes(std::move(*source), form);
}

}  // namespace

void read_file_raw(HostCommandCall call) { answer_file(std::move(call), shell::BytesForm::Buffer); }

void read_file_bytes(HostCommandCall call) { answer_file(std::move(call), shell::BytesForm::NumberArray); }

void read_file_base64(HostCommandCall call) { answer_file(std::move(call), shell::BytesForm::Base64); }

void save_file(HostCommandCall call) {
    auto header = call.header("x-lumenbrook-path");
    if (!header) return call.fail_message("missing X-LumenBrook-Path header");
    if (!is_header_text(*header)) return call.fail_message("failed to convert header to a str");
    auto path = decode_path_header(*header);
    if (!path) return call.fail_message(path.error());
    const shell::ByteBuffer* body = call.binary_body();
    if (body == nullptr) return call.fail_message("save_file expects a binary invoke body (Uint8Array), not a JSON payload");
    auto written = replace_file_contents(*path, body->bytes());
    if (!written) return call.fail_message(written.error());
    call.answer_null();
}

void get_app_version(HostCommandCall call) { call.answer_value(std::string(call.app->config().version)); }

void lumenbrook_exit_app(HostCommandCall call) {
    call.app->request_exit(0);
    call.answer_null();
}

}  // namespace lumenbrook
