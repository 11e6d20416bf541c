#include "command_args.hpp"
#include "commands.hpp"
#include "file_io.hpp"
#include "shell/os_error.hpp"
#include "path_header.hpp"

#include <array>
#include <cstring>

namespace lumenbrook {
namespace {

// "0," to "255," as fixed four-byte cells, so that a byte's text is one copy.
struct ByteTexts {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> length{};
    ByteTexts() {
        for (int value = 0; value < 256; ++value) {
            auto digits = std::to_string(value);
            std::memcpy(text[value].data(), digits.data(), digits.size());
            text[value][digits.size()] = ',';
            length[value] = static_cast<std::uint8_t>(digits.size() + 1);
        }
    }
};

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 characters for every 12-bit value: the encoder then needs two
// look-ups per three input bytes.
struct Base64Pairs {
    std::array<std::array<char, 2>, 4096> pair{};
    Base64Pairs() {
        for (int value = 0; value < 4096; ++value) pair[value] = {BASE64_ALPHABET[value >> 6], BASE64_ALPHABET[value & 63]};
    }
};

}  // namespace

std::size_t json_byte_array_into(std::span<const std::uint8_t> bytes, char* out) {
    static const ByteTexts texts;
    char* cursor = out;
    *cursor++ = '[';
    for (std::uint8_t byte : bytes) {
        std::memcpy(cursor, texts.text[byte].data(), 4);
        cursor += texts.length[byte];
    }
    if (!bytes.empty()) --cursor;  // the last comma
    *cursor++ = ']';
    return static_cast<std::size_t>(cursor - out);
}

std::string json_byte_array(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.resize(json_byte_array_capacity(bytes.size()));
    out.resize(json_byte_array_into(bytes, out.data()));
    return out;
}

std::size_t json_byte_array_capacity(std::size_t byte_count) { return 2 + byte_count * 4; }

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

void read_file_raw(HostCommandCall call) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    auto bytes = read_regular_file(*path);
    if (!bytes) return call.fail_message(bytes.error());
    call.answer_binary(std::move(*bytes));
}

void read_file_bytes(HostCommandCall call) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    auto bytes = read_regular_file(*path);
    if (!bytes) return call.fail_message(bytes.error());
    call.answer_json(json_byte_array(bytes->bytes()));
}

void read_file_base64(HostCommandCall call) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    auto read = read_regular_file(*path);
    if (!read) return call.fail_message(read.error());
    auto bytes = read->bytes();
    // The answer is the JSON string itself: base64 needs no escaping.
    std::string text;
    text.resize(base64_length(bytes.size()) + 2);
    text.front() = '"';
    base64_encode_into(bytes, text.data() + 1);
    text.back() = '"';
    call.answer_json(std::move(text));
}

void save_file(HostCommandCall call) {
    auto header = call.header("x-lumenbrook-path");
    if (!header) return call.fail_message("missing X-LumenBrook-Path header");
    if (!is_header_text(*header)) return call.fail_message("failed to convert header to a str");
    auto path = decode_path_header(*header);
    if (!path) return call.fail_message(path.error());
    const shell::ByteBuffer* body = call.binary_body();
    if (body == nullptr) return call.fail_message("save_file expects a binary invoke body (Uint8Array), not a JSON payload");
    auto written = save_file_contents(*path, body->bytes());
    if (!written) return call.fail_message(written.error());
    call.answer_null();
}

void get_app_version(HostCommandCall call) { call.answer_value(std::string(call.app->config().version)); }

void lumenbrook_exit_app(HostCommandCall call) {
    call.app->request_exit(0);
    call.answer_null();
}

}  // namespace lumenbrook
