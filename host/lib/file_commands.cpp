#include "command_args.hpp"
#include "commands.hpp"
#include "file_io.hpp"
#include "shell/os_error.hpp"
#include "path_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

// Answers the file's bytes as JSON text made piece by piece as they are
// read: `length` gives the room the text of n bytes needs, `encode` writes a
// piece's text and answers its length, `finish` closes the text.
template <class Length, class Encode, class Finish>
std::expected<std::string, std::string> encode_file(const std::string& path, std::size_t pieces_of, Length length,
                                                    Encode encode, Finish finish) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    std::string text(length(static_cast<std::size_t>(file->size)) + 2, '\0');
    std::size_t at = 1;
    std::vector<std::uint8_t> scratch(pieces_of);
    auto read = read_in_pieces(*file, scratch, [&](std::span<const std::uint8_t> piece) {
        // A file that grew since it was opened needs more room.
        if (const std::size_t needed = at + length(piece.size()) + 1; needed > text.size())
            text.resize(std::max(needed, text.size() * 2));
        at += encode(piece, text.data() + at);
    });
    if (!read) return std::unexpected(read.error());
    at = finish(text.data(), at);
    text.resize(at);
    return text;
}

}  // namespace

std::size_t json_byte_cells_into(std::span<const std::uint8_t> bytes, char* out) {
    static const ByteTexts texts;
    char* cursor = out;
    for (std::uint8_t byte : bytes) {
        std::memcpy(cursor, texts.text[byte].data(), 4);
        cursor += texts.length[byte];
    }
    return static_cast<std::size_t>(cursor - out);
}

std::size_t json_byte_array_into(std::span<const std::uint8_t> bytes, char* out) {
    out[0] = '[';
    std::size_t length = 1 + json_byte_cells_into(bytes, out + 1);
    if (!bytes.empty()) --length;  // the last comma
    out[length] = ']';
    return length + 1;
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
    auto text = encode_file(*path, 64 * 1024, json_byte_array_capacity, json_byte_cells_into, [](char* out, std::size_t at) {
        // The text is "[" and cells that each end in a comma.
        out[0] = '[';
        if (at > 1) --at;
        out[at] = ']';
        return at + 1;
    });
    if (!text) return call.fail_message(text.error());
    call.answer_json(std::move(*text));
}

void read_file_base64(HostCommandCall call) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    // Pieces of a multiple of three bytes encode without padding, so that
    // only the last piece may end in "=". The answer is the JSON string
    // itself: base64 needs no escaping.
    auto text = encode_file(
        *path, 3 * 16 * 1024, base64_length,
        [](std::span<const std::uint8_t> piece, char* out) {
            base64_encode_into(piece, out);
            return base64_length(piece.size());
        },
        [](char* out, std::size_t at) {
            out[0] = '"';
            out[at] = '"';
            return at + 1;
        });
    if (!text) return call.fail_message(text.error());
    call.answer_json(std::move(*text));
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
