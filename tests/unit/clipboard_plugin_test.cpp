#include "shell/plugins/clipboard_plugin.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

namespace lumenbrook::shell {
namespace {

using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeAnswer;
using Json = nlohmann::json;

// A clipboard in memory. Reads answer when `answer_reads` is called, as the
// real clipboard answers from the main loop later; `drop_reads` destroys the
// waiting callbacks unanswered, as a clipboard without a display does.
struct FakeClipboard : ClipboardAccess {
    std::optional<std::string> text;
    std::optional<ClipboardImage> image;
    std::vector<ClipboardTextCallback> text_reads;
    std::vector<ClipboardImageCallback> image_reads;
    int writes = 0;

    void read_text(ClipboardTextCallback done) override { text_reads.push_back(std::move(done)); }
    std::expected<void, std::string> write_text(const std::string& written) override {
        ++writes;
        text = written;
        return {};
    }
    void read_image(ClipboardImageCallback done) override { image_reads.push_back(std::move(done)); }
    std::expected<void, std::string> write_image(const ClipboardImage& written) override {
        ++writes;
        image = written;
        return {};
    }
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
        auto access = std::make_unique<FakeClipboard>();
        m_clipboard = access.get();
        m_plugin = std::move(*ClipboardPlugin::Builder().access(std::move(access)).build());
    }

    std::shared_ptr<CapturedAnswer> call(std::string operation, Json args = Json::object()) {
        std::shared_ptr<CapturedAnswer> out;
        PluginCall call = lumenbrook::testing::make_plugin_call(m_app, std::move(operation), std::move(args), out);
        m_plugin->invoke(std::move(call));
        return out;
    }

    lumenbrook::testing::FakeApp m_app;
    FakeClipboard* m_clipboard = nullptr;
    std::unique_ptr<ClipboardPlugin> m_plugin;
};

TEST_F(TheClipboardPlugin, WritesTextAndReadsItBackLater) {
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
    m_clipboard->image_reads.clear();
    EXPECT_EQ(dropped->message(), "the clipboard could not be read");
}

TEST_F(TheClipboardPlugin, WritesAnImageOnlyWhenItsBytesMatchItsSize) {
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6};
    const std::string four_pixels = base64_encode(std::span(pixels).first(16));
    struct Case {
        Json args;
        std::string failure;
    };
    const std::string sides = "plugin:clipboard|write_image needs \"width\" and \"height\" as whole numbers from 1 to 65536";
    const Case cases[] = {
        {{{"width", 3}, {"height", 1}, {"rgba", four_pixels}},
         "plugin:clipboard|write_image: a 3x1 image needs 12 bytes of RGBA, got 16"},
        {{{"width", 0}, {"height", 4}, {"rgba", four_pixels}}, sides},
        {{{"width", 2.5}, {"height", 2}, {"rgba", four_pixels}}, sides},
        {{{"width", 65537}, {"height", 1}, {"rgba", four_pixels}}, sides},
        {{{"height", 2}, {"rgba", four_pixels}}, sides},
        {{{"width", 2}, {"height", 2}}, "plugin:clipboard|write_image needs the pixels as the base64 string \"rgba\""},
        {{{"width", 2}, {"height", 2}, {"rgba", "AAAA!AAA"}}, "plugin:clipboard|write_image: \"rgba\" is not valid base64"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.args.dump());
        EXPECT_EQ(call("write_image", entry.args)->message(), entry.failure);
    }
    EXPECT_EQ(m_clipboard->writes, 0);

    EXPECT_EQ(call("write_image", {{"width", 2}, {"height", 2}, {"rgba", four_pixels}})->json(), nullptr);
    ASSERT_TRUE(m_clipboard->image);
    EXPECT_EQ(m_clipboard->image->width, 2);
    EXPECT_EQ(m_clipboard->image->rgba, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 16));
    auto read = call("read_image");
    m_clipboard->answer_reads();
    EXPECT_EQ(read->json(), Json({{"width", 2}, {"height", 2}, {"rgba", four_pixels}}));
}

TEST_F(TheClipboardPlugin, RefusesBadArgumentsBeforeTouchingTheClipboard) {
    EXPECT_EQ(call("write_text", {{"text", 5}})->message(),
              "plugin:clipboard|write_text needs the text as the string \"text\"");
    EXPECT_EQ(call("write_text", Json::array())->message(), "plugin:clipboard|write_text takes an argument object");
    EXPECT_EQ(call("clear")->message(), "plugin:clipboard|clear is not available");
    EXPECT_EQ(m_clipboard->writes, 0);
    EXPECT_EQ(ClipboardPlugin::Builder().build().error(), "the clipboard plug-in needs a clipboard to work on");
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes);
    }
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
    for (std::string_view bad : {"Zm8", "Zm9=", "Zg=a", "Z===", "Zm8 ", "=Zm8", "Zm==Zm8="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace lumenbrook::shell
