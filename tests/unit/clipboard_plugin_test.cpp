/*
 * Tests the clipboard plug-in against FakeClipboard, an in-memory clipboard. It covers argument
 * checks for writes, image writes from base64 JSON or from a binary body with size headers, and
 * image reads answered as JSON or in binary form. Reads are asynchronous: a call only queues a
 * callback, and its CapturedAnswer stays empty until answer_reads runs. The fixture keeps a raw
 * pointer to the fake, which the plug-in owns. Base64 is also checked on its own.
 */
#include "shell/plugins/clipboard_plugin.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

namespace lumenbrook::shell::plugins {
namespace {

using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeAnswer;
using Json = nlohmann::json;

// A clipboard in memory. Reads answer when `answer_reads` is called, as the
// real clipboard answers from the main loop later; `drop_reads` destroys the
// waiting callbacks unanswered, as a clipboard without a display does.
struct FakeClipboard : ClipboardAccess {
    // The current contents. An empty optional means an empty clipboard, and it is what reads are
    // answered with.
    std::optional<std::string> text;
    std::optional<shell::plugins::ClipboardImage> image;
    std::vector<std::uint8_t> written_rgba;
    std::vector<shell::plugins::ClipboardTextCallback> text_reads;
    std::vector<shell::plugins::ClipboardImageCallback> image_reads;
    // Counts accepted writes, so a test can prove that no refused call reached the clipboard.
    int writes = 0;

    void read_text(ClipboardTextCallback done) override { text_reads.push_back(std::move(done)); }
    std::expected<void, std::string> write_text(const std::string& written) override {
        ++writes;
        text = written;
        return {};
    }
    void read_image(ClipboardImageCallback done) override { image_reads.push_back(std::move(done)); }
    // Keeps the image as the real clipboard does, holding its owner; only a
    // small image is copied out for the test to look at.
    std::expected<void, std::string> write_image(ClipboardImage written) override {
        ++writes;
        written_rgba.clear();
        // The 4096-byte cap keeps the 268,435,456-byte bodies out of a copy, while small images
        // can still be compared.
        if (written.pixels.size() <= 4096) written_rgba.assign(written.pixels.begin(), written.pixels.end());
        image = std::move(written);
        return {};
    }
    // Answers with the contents as they are now, not as they were at the read call, then drops the
    // callbacks so that each one runs once.
    void answer_reads() {
        for (auto& done : text_reads) done(text);
        for (auto& done : image_reads) done(image);
        text_reads.clear();
        image_reads.clear();
    }
};

class TheClipboardPlugin : public ::testing::Test {
protected:
    TheClipboardPlugin() {
        // This pointer stays valid because the plug-in, which takes ownership of `access`, lives
        // as long as the fixture.
        auto access = std::make_unique<FakeClipboard>();
        m_clipboard = access.get();
        // Dereferencing assumes build succeeds, which it does when given an access object;
        // RefusesBadArgumentsBeforeTouchingTheClipboard shows the error it returns without one.
        m_plugin = std::move(*ClipboardPlugin::Builder().access(std::move(access)).build());
    }

    // `out` is filled in through make_plugin_call. For reads, it may still hold no answer when
    // this returns.
    std::shared_ptr<CapturedAnswer> call(std::string operation, Json args = Json::object()) {
        std::shared_ptr<CapturedAnswer> out;
        PluginCall call = lumenbrook::testing::make_plugin_call(m_app, std::move(operation), std::move(args), out);
        m_plugin->invoke(std::move(call));
        return out;
    }
    // Sends a null JSON argument with the body and headers beside it, as a page's binary call
    // arrives.
    std::shared_ptr<CapturedAnswer> call_with_bytes(std::string operation, ByteBuffer body, Headers headers) {
        std::shared_ptr<CapturedAnswer> out;
        PluginCall call = lumenbrook::testing::make_plugin_call(m_app, std::move(operation), nullptr, out);
        call.bytes = std::move(body);
        call.headers = std::move(headers);
        m_plugin->invoke(std::move(call));
        return out;
    }

    lumenbrook::testing::FakeApp m_app;
    FakeClipboard* m_clipboard = nullptr;
    std::unique_ptr<shell::plugins::ClipboardPlugin> m_plugin;
};

TEST_F(TheClipboardPlugin, WritesTextAndReadsItBackLater) {
    // write_text answers null. read_text gives no answer until answer_reads, then the text comes
    // back unchanged, and an empty clipboard reads as null.
    EXPECT_EQ(call("write_text", {{"text", "héllo\nworld"}})->json(), nullptr);
    auto read = call("read_text");
    EXPECT_EQ(read->answers, 0);
    m_clipboard->answer_reads();
    EXPECT_EQ(read->json(), "héllo\nworld");

    m_clipboard->text.reset();
    auto empty = call("read_text");
    m_clipboard->answer_reads();
    EXPECT_EQ(empty->json(), nullptr);

    auto dropped = call("read_image");
    // Clearing the queue destroys the callback unanswered, and the plug-in then answers with an
    // error instead of leaving the call open.
    m_clipboard->image_reads.clear();
    EXPECT_EQ(dropped->message(), "the clipboard could not be read");
}

TEST_F(TheClipboardPlugin, WritesAnImageOnlyWhenItsBytesMatchItsSize) {
    // 18 bytes, of which only the first 16, four RGBA pixels, are ever encoded.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6};
    const std::string four_pixels = shell::plugins::base64_encode(std::span(pixels).first(16));
    struct Case {
        Json args;
        std::string failure;
    };
    const std::string sides = "plugin:clipboard|write_image needs \"width\" and \"height\" as whole numbers from 1 to 65536";
    // A 3x1 image needs 3 * 1 * 4 = 12 bytes, not 16. 8193 x 8192 is 67,117,056 pixels, over the
    // 67,108,864 (8192 * 8192) allowed, although both sides are within 1 to 65536. 2.5 is not a
    // whole number.
    const Case cases[] = {
        {{{"width", 3}, {"height", 1}, {"rgba", four_pixels}},
         "plugin:clipboard|write_image: a 3x1 image needs 12 bytes of RGBA, got 16"},
        {{{"width", 0}, {"height", 4}, {"rgba", four_pixels}}, sides},
        {{{"width", 2.5}, {"height", 2}, {"rgba", four_pixels}}, sides},
        {{{"width", 65537}, {"height", 1}, {"rgba", four_pixels}}, sides},
        {{{"width", 8193}, {"height", 8192}, {"rgba", four_pixels}},
         "plugin:clipboard|write_image: an image of 8193 x 8192 pixels is larger than the 67108864 pixels allowed"},
        {{{"height", 2}, {"rgba", four_pixels}}, sides},
        {{{"width", 2}, {"height", 2}}, "plugin:clipboard|write_image needs the pixels as the base64 string \"rgba\""},
        {{{"width", 2}, {"height", 2}, {"rgba", "AAAA!AAA"}}, "plugin:clipboard|write_image: \"rgba\" is not valid base64"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.args.dump());
        EXPECT_EQ(call("write_image", entry.args)->message(), entry.failure);
    }
    // None of the refused writes reached the clipboard.
    EXPECT_EQ(m_clipboard->writes, 0);

    // A 2x2 image needs 2 * 2 * 4 = 16 bytes, exactly four_pixels, so this write is accepted and
    // reads back as the same base64.
    EXPECT_EQ(call("write_image", {{"width", 2}, {"height", 2}, {"rgba", four_pixels}})->json(), nullptr);
    ASSERT_TRUE(m_clipboard->image);
    EXPECT_EQ(m_clipboard->image->width, 2);
    EXPECT_EQ(m_clipboard->written_rgba, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 16));
    auto read = call("read_image");
    m_clipboard->answer_reads();
    EXPECT_EQ(read->json(), Json({{"width", 2}, {"height", 2}, {"rgba", four_pixels}}));
}

// A body of `size` bytes that are never touched: a memory file with a hole,
// mapped as the transport maps a page's body.
ByteBuffer untouched_body(std::size_t size) {
    // ftruncate on a memory file sets its size without writing any pages, so even the largest
    // bodies here cost almost no memory.
    const int fd = memfd_create("clipboard-test", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    return std::move(ByteBuffer::adopt(fd, size).value());
}

TEST_F(TheClipboardPlugin, WritesPixelsOfABinaryBodyWithoutCopyingThem) {
    // The largest image allowed, as a page's body: the clipboard gets the
    // body's own mapping and holds it after the call.
    ByteBuffer largest = untouched_body(std::size_t{8192} * 8192 * 4);
    // 8192 * 8192 * 4 = 268,435,456 bytes, the most a body can be for the pixel bound.
    const std::uint8_t* mapped = largest.data();
    EXPECT_EQ(call_with_bytes("write_image", std::move(largest), {{"width", "8192"}, {"height", "8192"}})->json(), nullptr);
    ASSERT_TRUE(m_clipboard->image);
    EXPECT_EQ(m_clipboard->image->width, 8192);
    EXPECT_EQ(m_clipboard->image->stride, 8192u * 4);
    // The same address as the body's mapping: the pixels were handed over, not copied.
    EXPECT_EQ(m_clipboard->image->pixels.data(), mapped);
    EXPECT_EQ(m_clipboard->image->pixels.size(), std::size_t{8192} * 8192 * 4);
    // The owner keeps the body's mapping alive while the clipboard holds the image.
    EXPECT_NE(m_clipboard->image->owner, nullptr);

    // A wide image of as many pixels is allowed too; one more row is not.
    EXPECT_EQ(call_with_bytes("write_image", untouched_body(std::size_t{65536} * 1024 * 4), {{"width", "65536"}, {"height", "1024"}})->json(),
              nullptr);
    // Header sides must be plain decimal digits. A sign, a space, a decimal point, a hex prefix,
    // empty text or an overflowing number all get this same message.
    const std::string sides = "plugin:clipboard|write_image needs the headers \"width\" and \"height\" as whole numbers from 1 to 65536";
    struct Case {
        Headers headers;
        std::size_t bytes;
        std::string failure;
    };
    // 65536 x 1025 is 67,174,400 pixels, one row over the bound, and it is refused for size even
    // though its 16 bytes also mismatch. A body one byte short, one byte long or empty fails the
    // byte-count check.
    const Case cases[] = {
        {{{"width", "65536"}, {"height", "1025"}}, 16,
         "plugin:clipboard|write_image: an image of 65536 x 1025 pixels is larger than the 67108864 pixels allowed"},
        {{{"width", "8192"}, {"height", "8192"}}, std::size_t{8192} * 8192 * 4 - 1,
         "plugin:clipboard|write_image: a 8192x8192 image needs 268435456 bytes of RGBA, got 268435455"},
        {{{"width", "2"}, {"height", "2"}}, 17, "plugin:clipboard|write_image: a 2x2 image needs 16 bytes of RGBA, got 17"},
        {{{"width", "2"}, {"height", "2"}}, 0, "plugin:clipboard|write_image: a 2x2 image needs 16 bytes of RGBA, got 0"},
        {{{"width", "2"}}, 16, sides},
        {{{"height", "2"}}, 16, sides},
        {{}, 16, sides},
        {{{"width", "0"}, {"height", "2"}}, 16, sides},
        {{{"width", "65537"}, {"height", "1"}}, 16, sides},
        {{{"width", "+2"}, {"height", "2"}}, 16, sides},
        {{{"width", " 2"}, {"height", "2"}}, 16, sides},
        {{{"width", "2.0"}, {"height", "2"}}, 16, sides},
        {{{"width", "0x2"}, {"height", "2"}}, 16, sides},
        {{{"width", ""}, {"height", "2"}}, 16, sides},
        {{{"width", "99999999999999999999999"}, {"height", "2"}}, 16, sides},
    };
    // Reset after the two accepted writes above, so only this loop's calls are counted.
    m_clipboard->writes = 0;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.failure);
        EXPECT_EQ(call_with_bytes("write_image", untouched_body(entry.bytes), entry.headers)->message(), entry.failure);
    }
    EXPECT_EQ(m_clipboard->writes, 0);
}

TEST_F(TheClipboardPlugin, ReadsAnImageAsJsonOrAsABinaryAnswer) {
    // Three channels, each row padded to 8 bytes, as a pixbuf without alpha
    // may come: both forms give tightly packed RGBA with opaque alpha.
    const std::vector<std::uint8_t> rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    m_clipboard->image = shell::plugins::ClipboardImage{2, 2, 3, 8, rows, nullptr};
    // Row 0 gives 1,2,3 and 4,5,6, and row 1 gives 7 through 12. Each pixel gets 255 for alpha,
    // and the two padding zeros per row are dropped.
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    // All three reads are queued before a single answer_reads, so all are answered from the same
    // image.
    auto json = call("read_image");
    auto binary = call("read_image", {{"binary", true}});
    auto not_binary = call("read_image", {{"binary", false}});
    m_clipboard->answer_reads();
    EXPECT_EQ(json->json(), Json({{"width", 2}, {"height", 2}, {"rgba", shell::plugins::base64_encode(rgba)}}));
    EXPECT_EQ(not_binary->json(), json->json());
    ASSERT_EQ(binary->kind, CapturedAnswer::Kind::Binary);
    // The binary answer starts with width and height as four little-endian bytes each, 2 here,
    // followed by the packed RGBA.
    std::vector<std::uint8_t> expected = {2, 0, 0, 0, 2, 0, 0, 0};
    expected.insert(expected.end(), rgba.begin(), rgba.end());
    EXPECT_EQ(binary->bytes, expected);

    // "binary" must be a JSON boolean; a string is answered with an error at once, before any read
    // is answered.
    EXPECT_EQ(call("read_image", {{"binary", "yes"}})->message(), "plugin:clipboard|read_image takes \"binary\" as true or false");
    // Another program's image over the bound is refused before its pixels
    // are copied (this one has none to copy).
    m_clipboard->image = shell::plugins::ClipboardImage{8193, 8192, 4, 8193 * 4, {}, nullptr};
    auto oversized = call("read_image", {{"binary", true}});
    m_clipboard->answer_reads();
    m_clipboard->image.reset();
    // With the clipboard empty, even a binary read answers JSON null.
    auto none = call("read_image", {{"binary", true}});
    m_clipboard->answer_reads();
    EXPECT_EQ(oversized->message(),
              "plugin:clipboard|read_image: the clipboard's image of 8193 x 8192 pixels is larger than the 67108864 pixels allowed");
    EXPECT_EQ(none->json(), nullptr);
}

TEST_F(TheClipboardPlugin, RefusesBadArgumentsBeforeTouchingTheClipboard) {
    EXPECT_EQ(call("write_text", {{"text", 5}})->message(),
              "plugin:clipboard|write_text needs the text as the string \"text\"");
    // A non-object argument is refused before any of its fields are looked at.
    EXPECT_EQ(call("write_text", Json::array())->message(), "plugin:clipboard|write_text takes an argument object");
    EXPECT_EQ(call("write_image", Json::array())->message(), "plugin:clipboard|write_image takes an argument object");
    // Operations the plug-in lacks are answered "is not available", the same wording the router
    // uses.
    EXPECT_EQ(call("clear")->message(), "plugin:clipboard|clear is not available");
    EXPECT_EQ(m_clipboard->writes, 0);
    // Building without access() gives an error instead of a plug-in with no clipboard.
    EXPECT_EQ(ClipboardPlugin::Builder().build().error(), "the clipboard plug-in needs a clipboard to work on");
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    // Lengths 0 to 6 cover every remainder modulo 3, so two-byte padding, one-byte padding and no
    // padding all round-trip.
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto decoded = shell::plugins::base64_decode(shell::plugins::base64_encode(bytes));
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes);
    }
    EXPECT_EQ(shell::plugins::base64_encode(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
    // Each string breaks strict decoding: missing padding, nonzero bits under the padding ("Zm9="
    // against the canonical "Zm8="), a character after "=", too much padding, a trailing space, a
    // leading "=", or padding in the middle.
    for (std::string_view bad : {"Zm8", "Zm9=", "Zg=a", "Z===", "Zm8 ", "=Zm8", "Zm==Zm8="})
        EXPECT_FALSE(shell::plugins::base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace lumenbrook::shell::plugins
