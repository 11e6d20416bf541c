/*
 * Tests the content-type sniffer by giving it byte strings and comparing the type it returns, or
 * no type. One table pairs byte prefixes with the media type each should yield. Another lists
 * plain text, truncated signatures and near misses that must stay unrecognised. The sv literals
 * keep embedded zero bytes, which a plain C string would cut off at the first zero.
 */
#include "host/content_sniffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumenbrook::host {
namespace {

using namespace std::string_view_literals;

// Views the characters as unsigned bytes without copying, so the span covers the whole
// string_view, zeros included.
std::optional<std::string_view> sniff(std::string_view bytes) {
    return host::sniff_content_type({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ContentSniffer, RecognisesEachSignature) {
    // Some entries are split into two adjacent literals so that a hex escape does not absorb the
    // hex-digit letters that follow it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
        {"\xff\xd8\xff\xe0\0\x10JFIF"sv, "image/jpeg"},
        {"GIF89a\1\0\1\0"sv, "image/gif"},
        {"GIF87a"sv, "image/gif"},
        {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
        {"RIFF\x24\0\0\0WAVEfmt "sv, "audio/wav"},
        {"BM\x36\0\x0c\0\0\0\0\0\x36\0"sv, "image/bmp"},
        {"\0\0\1\0\1\0\x20\x20"sv, "image/vnd.microsoft.icon"},
        {"II*\0\x08\0\0\0"sv, "image/tiff"},
        {"MM\0*\0\0\0\x08"sv, "image/tiff"},
        {"%PDF-1.7\n"sv, "application/pdf"},
        {"PK\x03\x04\x14\0"sv, "application/zip"},
        {"\x1f\x8b\x08\0"sv, "application/gzip"},
        {"\0asm\1\0\0\0"sv, "application/wasm"},
        {"wOFF\0\1\0\0"sv, "font/woff"},
        {"wOF2\0\1\0\0"sv, "font/woff2"},
        {"\0\1\0\0\0\x0f\0\x80"sv, "font/ttf"},
        {"OTTO\0\x0b\0\x80"sv, "font/otf"},
        {"\0\0\0\x20" "ftypisom\0\0\2\0"sv, "video/mp4"},
        {"\0\0\0\x1c" "ftypavif\0\0\0\0"sv, "image/avif"},
        {"\0\0\0\x1c" "ftypavis\0\0\0\0"sv, "image/avif"},
        {"\0\0\0\x18" "ftypheic\0\0\0\0"sv, "image/heic"},
        {"\0\0\0\x18" "ftypheix\0\0\0\0"sv, "image/heic"},
        {"\0\0\0\x18" "ftypmif1\0\0\0\0"sv, "image/heic"},
        {"\0\0\0\x18" "ftypmp42\0\0\0\0"sv, "video/mp4"},
        {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81"sv, "video/webm"},
        {"OggS\0\2\0\0"sv, "application/ogg"},
        {"ID3\4\0\0\0\0"sv, "audio/mpeg"},
        {"\xff\xfb\x90\x64"sv, "audio/mpeg"},
        {"<!DOCTYPE html>\n<html>"sv, "text/html"},
        {"\n\t  <html lang=\"en\">"sv, "text/html"},
        {"<!-- comment -->"sv, "text/html"},
        {"<p>text</p>"sv, "text/html"},
        {"<?xml version=\"1.0\"?><svg/>"sv, "text/xml"},
    };
    for (auto [bytes, type] : cases) {
        // The expected type is streamed on failure so that a failing row can be told apart from
        // the others.
        EXPECT_EQ(sniff(bytes), std::optional(type)) << type;
    }
}

TEST(ContentSniffer, LeavesTextAndNearMissesUnrecognised) {
    // The empty input must give no type as well.
    const std::string_view cases[] = {
        ""sv,
        "plain words\n"sv,
        "BMW and BMX\n"sv,                    // "BM" without the zero header fields
        "\xff\xfe<\0h\0t\0m\0l\0>\0"sv,       // UTF-16 text, not MPEG audio
        "true"sv,
        "{\"json\": 1}"sv,
        "export const x = 1; // <html>"sv,
        "<pre"sv,                             // no tag of the list
        "<html"sv,                            // no terminator yet
        "\x89PNG"sv,                          // truncated signature
        "RIFF\x24\0\0\0AVI "sv,
    };
    for (auto bytes : cases) {
        // Streaming the bytes labels a failure with the input itself.
        EXPECT_EQ(sniff(bytes), std::nullopt) << bytes;
    }
}

}  // namespace
}  // namespace lumenbrook::host
