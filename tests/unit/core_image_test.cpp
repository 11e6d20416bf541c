/*
 * Tests the image module through image_operation, which works on a ResourceTable shared across
 * calls, so an image made by "new" can be read back by "rgba" and "size" through the rid it
 * returns. A call carries either JSON args or a binary body backed by a memory file, with width
 * and height in its headers. The tests check the bound of 67108864 pixels, exact RGBA byte counts,
 * and that a binary body's mapping is answered at the same address. Decoding and file reading are
 * passed in as functions, so the tests supply stubs.
 */
#include "shell/core_image.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

namespace lumenbrook::shell {
namespace {

using Json = nlohmann::json;

// Decoder stub for tests that do not decode; any call to it fails.
std::expected<RgbaImage, std::string> no_decoder(std::span<const std::uint8_t>) {
    return std::unexpected(std::string("not used"));
}
// Reader stub whose failure text appears after the operation prefix in the from_path refusal.
std::expected<RgbaImage, std::string> no_reader(const std::string&) { return std::unexpected(std::string("cannot open it")); }

// Runs one operation of the image module.
std::expected<ImageAnswer, std::string> run(PluginCall call, ResourceTable& table, const ImageDecoder& decode = no_decoder) {
    // The decoder defaults to no_decoder, so only tests that pass their own decoder can decode.
    return image_operation(call, table, decode, no_reader);
}

PluginCall json_call(std::string operation, Json args) {
    PluginCall call;
    call.operation = std::move(operation);
    call.args = std::move(args);
    return call;
}

// A call whose body is `size` bytes of a memory file, mapped as the transport
// maps a page's body; the bytes of a hole are never made until they are read.
PluginCall binary_call(std::string operation, std::size_t size, Headers headers) {
    // MFD_CLOEXEC keeps the descriptor out of child processes; ftruncate gives the file its size
    // without writing any data.
    const int fd = memfd_create("core-image-test", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    PluginCall call;
    call.operation = std::move(operation);
    // adopt is given the descriptor and the size; value() throws if adopt did not succeed.
    call.bytes = std::move(ByteBuffer::adopt(fd, size).value());
    call.headers = std::move(headers);
    return call;
}

TEST(CoreImage, ANewImageMatchesItsSizeAndStaysWithinTheBound) {
    ResourceTable table;
    auto image = [&](const Json& args) { return run(json_call("new", args), table); };
    // Two pixels of four bytes each, so eight bytes match a 2 x 1 image.
    auto made = image({{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made) << made.error();
    auto pixels = run(json_call("rgba", {{"rid", made->value}}), table);
    ASSERT_TRUE(pixels && pixels->binary);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels->bytes.begin(), pixels->bytes.end()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(run(json_call("size", {{"rid", made->value}}), table)->value,
              (Json{{"width", 2}, {"height", 1}}));

    // Each row pairs args with the exact refusal: a wrong byte count, a byte above 255, a zero
    // width, and two sizes past the bound. 8193 x 8192 is 67117056 pixels, and 67108865 x 1 is one
    // pixel over 67108864.
    const std::pair<Json, std::string> refused[] = {
        {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "plugin:image|new: 3 bytes do not make 1 x 1 RGBA pixels (4 bytes)"},
        {{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}, "plugin:image|new needs \"rgba\" as an array of bytes (whole numbers from 0 to 255)"},
        {{{"rgba", Json::array()}, {"width", 0}, {"height", 1}}, "plugin:image|new needs \"width\" as a whole number from 1 to 2147483647"},
        {{{"rgba", Json::array()}, {"width", 8193}, {"height", 8192}},
         "plugin:image|new: an image of 8193 x 8192 pixels is larger than the 67108864 pixels allowed"},
        {{{"rgba", Json::array()}, {"width", 67108865}, {"height", 1}},
         "plugin:image|new: an image of 67108865 x 1 pixels is larger than the 67108864 pixels allowed"},
    };
    for (const auto& [args, message] : refused) EXPECT_EQ(image(args).error(), message) << args;
    // 8192 x 8192 is exactly 67108864, so an image at the bound itself is allowed.
    EXPECT_TRUE(check_image_size(8192, 8192));
    EXPECT_EQ(run(json_call("from_path", {{"path", "/x.png"}}), table).error(),
              "plugin:image|from_path: cannot open it");
}

// The binary form carries the largest image allowed, which no call's JSON
// can hold; its headers and byte count are checked as strictly as the JSON.
TEST(CoreImage, ANewImageTakesItsPixelsAsABinaryBody) {
    ResourceTable table;
    auto image = [&](std::size_t size, Headers headers) {
        return run(binary_call("new", size, std::move(headers)), table);
    };
    // 8192 x 8192 pixels at 4 bytes each is 268435456 bytes.
    const std::size_t largest = std::size_t{8192} * 8192 * 4;
    PluginCall largest_call = binary_call("new", largest, {{"width", "8192"}, {"height", "8192"}});
    // The mapping's address is saved before the call is moved away, so it can be compared with the
    // answer's bytes.
    const std::uint8_t* mapped = largest_call.bytes->data();
    auto made = run(std::move(largest_call), table);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(run(json_call("size", {{"rid", made->value}}), table)->value,
              (Json{{"width", 8192}, {"height", 8192}}));
    auto pixels = run(json_call("rgba", {{"rid", made->value}}), table);
    ASSERT_TRUE(pixels);
    // The image's pixels are the body's own mapping, answered as they are.
    EXPECT_EQ(pixels->bytes.data(), mapped);
    EXPECT_EQ(pixels->bytes.size(), largest);
    ASSERT_NE(pixels->body, nullptr);
    EXPECT_EQ(pixels->body->data(), mapped);
    // A null args value with no body is refused with a "needs" message.
    ASSERT_TRUE(run(json_call("new", nullptr), table).error().starts_with("plugin:image|new needs"));

    const std::string sides = "plugin:image|new needs the headers \"width\" and \"height\" as whole numbers from 1 to 2147483647";
    // The rows cover a body one byte short, a side one past the bound, counts of 5 and 0 bytes for
    // a one-pixel image, and headers that are missing, negative, above 2147483647 or not plain
    // whole numbers.
    const std::tuple<std::size_t, Headers, std::string> refused[] = {
        {largest - 1, {{"width", "8192"}, {"height", "8192"}},
         "plugin:image|new: 268435455 bytes do not make 8192 x 8192 RGBA pixels (268435456 bytes)"},
        {largest + 4 * 8192, {{"width", "8192"}, {"height", "8193"}},
         "plugin:image|new: an image of 8192 x 8193 pixels is larger than the 67108864 pixels allowed"},
        {4, {{"width", "67108865"}, {"height", "1"}},
         "plugin:image|new: an image of 67108865 x 1 pixels is larger than the 67108864 pixels allowed"},
        {5, {{"width", "1"}, {"height", "1"}}, "plugin:image|new: 5 bytes do not make 1 x 1 RGBA pixels (4 bytes)"},
        {0, {{"width", "1"}, {"height", "1"}}, "plugin:image|new: 0 bytes do not make 1 x 1 RGBA pixels (4 bytes)"},
        {4, {{"width", "1"}}, sides},
        {4, {}, sides},
        {4, {{"width", "1"}, {"height", "-1"}}, sides},
        {4, {{"width", "1"}, {"height", "2147483648"}}, sides},
        {4, {{"width", "1e3"}, {"height", "1"}}, sides},
    };
    for (const auto& [size, headers, message] : refused) EXPECT_EQ(image(size, headers).error(), message) << message;
}

TEST(CoreImage, FromBytesDecodesABinaryBodyAsItCame) {
    ResourceTable table;
    std::size_t seen = 0;
    const ImageDecoder decoder = [&](std::span<const std::uint8_t> bytes) -> std::expected<RgbaImage, std::string> {
        seen = bytes.size();
        return RgbaImage{1, 1, {9, 9, 9, 9}};
    };
    // 100 << 20 is 104857600 bytes, and the decoder must see that full length.
    auto decoded = run(binary_call("from_bytes", 100 << 20, {}), table, decoder);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(seen, std::size_t{100} << 20);
    const ImageDecoder refusing = [](std::span<const std::uint8_t>) -> std::expected<RgbaImage, std::string> {
        return std::unexpected(std::string("the bytes are not an image that can be read"));
    };
    // The decoder's error text is passed on after the operation prefix.
    EXPECT_EQ(run(binary_call("from_bytes", 3, {}), table, refusing).error(),
              "plugin:image|from_bytes: the bytes are not an image that can be read");
}

}  // namespace
}  // namespace lumenbrook::shell
