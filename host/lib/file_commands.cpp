#include "command_args.hpp"
#include "commands.hpp"
#include "file_io.hpp"
#include "shell/os_error.hpp"
#include "path_header.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumenbrook {
namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 characters for every 12-bit value: the encoder then needs two
// look-ups per three input bytes.
struct Base64Pairs {
    std::array<std::array<char, 2>, 4096> pair{};
    Base64Pairs() {
        for (int value = 0; value < 4096; ++value) pair[value] = {BASE64_ALPHABET[value >> 6], BASE64_ALPHABET[value & 63]};
    }
};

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

void base64_encode_into(std::span<const std::uint8_t> bytes, char* out) {
    static const Base64Pairs pairs;
    std::size_t i = 0;
    const std::uint8_t* in = bytes.data();
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t triple = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out, pairs.pair[triple >> 12].data(), 2);
        std::memcpy(out + 2, pairs.pair[triple & 0xFFF].data(), 2);
        out += 4;
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t triple = std::uint32_t(in[i]) << 16;
        out[0] = BASE64_ALPHABET[triple >> 18];
        out[1] = BASE64_ALPHABET[(triple >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        std::uint32_t triple = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        out[0] = BASE64_ALPHABET[triple >> 18];
        out[1] = BASE64_ALPHABET[(triple >> 12) & 63];
        out[2] = BASE64_ALPHABET[(triple >> 6) & 63];
        out[3] = '=';
    }
}

std::size_t base64_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

void read_file_raw(HostCommandCall call) { answer_file(std::move(call), shell::BytesForm::Buffer); }

void read_file_bytes(HostCommandCall call) { answer_file(std::move(call), shell::BytesForm::NumberArray); }

void read_file_base64(HostCommandCall call) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    auto view = view_whole_file(*path);
    if (!view) return call.fail_message(view.error());
    auto bytes = view->bytes();
    // The text is written once, into the memory file that the page's side
    // makes the string from.
    auto text = shell::ByteBuffer::allocate(base64_length(bytes.size()));
    if (!text) return call.fail_message(text.error());
    base64_encode_into(bytes, reinterpret_cast<char*>(text->data()));
    auto sealed = std::move(*text).release_sealed();
    if (!sealed) return call.fail_message(sealed.error());
    call.answer_bytes(std::move(*sealed), shell::BytesForm::Text);
}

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
