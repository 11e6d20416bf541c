/*
 * Tests the wire JSON writers against nlohmann::json's own `dump` with invalid UTF-8 replaced:
 * `wire_string`, `append_wire_string`, `wire_json` and the streaming `WireJsonWriter`. Valid text
 * must come out byte for byte as the library writes it, and each maximal invalid UTF-8 subsequence
 * becomes one U+FFFD. Other tests send a non-UTF-8 listing through a host command answer, a
 * command failure and a plug-in answer, and all three must reach the page as replaced text.
 */
#include "base/wire_json.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumenbrook {
namespace {

using namespace std::string_literals;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// U+FFFD encoded as UTF-8, the text expected wherever an invalid subsequence stood.
const std::string FFFD = "\xEF\xBF\xBD";

// What the plug-ins' answers were written with before there was one writer.
std::string replacing_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(WireJson, StringsEscapeQuotesAndControlsAndReplaceWhatIsNotUtf8) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"plain /text", R"("plain /text")"},
        {"q\"b\\s", R"("q\"b\\s")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\0\x01\x1f\x20\x7f"s, "\"\\u0000\\u0001\\u001f \x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
        {"", R"("")"},
        // Each maximal invalid subsequence becomes one U+FFFD.
        {"a\xFF" "b", "\"a" + FFFD + "b\""},
        {"\xF0\x9F\x98" "A", "\"" + FFFD + "A\""},              // truncated four-byte sequence
        {"end\xE2\x82", "\"end" + FFFD + "\""},                  // truncated at the end
        {"\xC0\xAF", "\"" + FFFD + FFFD + "\""},                 // overlong
        {"\xED\xA0\x80", "\"" + FFFD + FFFD + FFFD + "\""},      // surrogate
        {"\xF4\x90\x80\x80", "\"" + FFFD + FFFD + FFFD + FFFD + "\""},  // beyond U+10FFFF
        {"\x80\"\xFE\n", "\"" + FFFD + "\\\"" + FFFD + "\\n\""},
    };
    // Three routes must agree: the direct writer, the library with replacement, and appending
    // after an existing `[` that must stay untouched.
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(wire_string(text), written) << text;
        EXPECT_EQ(replacing_dump(Json(text)), written) << "the plug-ins' answers stay as they were: " << text;
        std::string appended = "[";
        append_wire_string(appended, text);
        EXPECT_EQ(appended, "[" + written) << text;
    }
}

TEST(WireJson, ValuesAreWrittenAsTheLibraryWritesThemWithNamesThatAreNotUtf8Replaced) {
    const Json value = {
        {"ints", {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}},
        {"floats", {1.0, -0.0, 2.5e-3, 1e100, 0.1, 1e-7, std::numeric_limits<double>::quiet_NaN()}},
        {"other", {nullptr, true, false, Json::array(), Json::object(), Json::binary({1, 2})}},
        {"nested", {{"caf\xC3\xA9", {{"k", "v\n"}}}}},
    };
    // For valid UTF-8 the output equals plain `dump()` for every kind the library writes: int64
    // minimum, uint64 maximum, NaN, signed zero and binary.
    EXPECT_EQ(wire_json(value), value.dump());

    // `ordered_json` keeps insertion order, so `z` must be written before `a`; the writer must not
    // sort keys.
    OrderedJson ordered;
    ordered["z"] = 1;
    ordered["a"] = {{"y", "\x01"}, {"b", nullptr}};
    EXPECT_EQ(wire_json(ordered), R"({"z":1,"a":{"y":"\u0001","b":null}})");

    // Invalid bytes in a key are replaced as well as those in string values.
    const Json foreign = {{"name\xFF", {"bad\xC3", "ok"}}};
    EXPECT_EQ(wire_json(foreign), "{\"name" + FFFD + "\":[\"bad" + FFFD + "\",\"ok\"]}");
    EXPECT_EQ(wire_json(foreign), replacing_dump(foreign));
}

// A command's answer, its failure and a plug-in's answer all go through the
// writer: a name that is not UTF-8 reaches the page instead of ending the call.
TEST(WireJson, AnswersHoldingNamesThatAreNotUtf8ReachThePage) {
    testing::FakeApp app;
    const Json listing = Json::array({{{"name", "photo\xFF.png"}}});
    const std::string written = "[{\"name\":\"photo" + FFFD + ".png\"}]";

    auto command_answer = std::make_shared<testing::CapturedAnswer>();
    // The answer goes into `command_answer`, which the test keeps a shared handle to so it can
    // read back the kind and text after the call.
    shell::HostCommandCall command{"listing", Json::object(), {}, std::make_unique<testing::FakeAnswer>(command_answer), &app};
    command.answer_value(listing);
    EXPECT_EQ(command_answer->kind, testing::CapturedAnswer::Kind::Json);
    EXPECT_EQ(command_answer->text, written);

    auto failure = std::make_shared<testing::CapturedAnswer>();
    shell::HostCommandCall failing{"listing", Json::object(), {}, std::make_unique<testing::FakeAnswer>(failure), &app};
    // A failure message is written as a JSON string, so the captured text includes its quotes.
    failing.fail_message("cannot open photo\xFF.png");
    EXPECT_EQ(failure->text, "\"cannot open photo" + FFFD + ".png\"");

    std::shared_ptr<testing::CapturedAnswer> plugin_answer;
    shell::PluginCall plugin = testing::make_plugin_call(app, "read_dir", Json::object(), plugin_answer);
    plugin.answer_value(listing);
    EXPECT_EQ(plugin_answer->text, written);
}

// The streaming writer puts the commas between members and elements at every
// level, and writes each kind of value as the value writer does.
TEST(WireJson, TheStreamingWriterSeparatesMembersAndElementsAtEveryLevel) {
    // The comma operator chains several writer calls on one line; the writer inserts every
    // separator itself.
    WireJsonWriter out;
    out.begin_object();
    out.key("empty"), out.begin_array(), out.end_array();
    out.key("none"), out.begin_object(), out.end_object();
    out.key("items"), out.begin_array();
    // The largest uint64 value must be written exactly, not passed through a double.
    out.begin_object(), out.key("n\"ame"), out.string("a\xFF"), out.key("size"), out.integer(18446744073709551615u),
        out.end_object();
    // An empty `optional_string` writes `null`.
    out.optional_string(std::nullopt), out.optional_string("x"), out.boolean(true), out.null();
    // Doubles are written as the library writes them: `300.0` keeps its fraction, `1e300` becomes
    // `1e+300` and negative zero keeps its sign.
    out.number(300.0), out.number(0.1), out.number(1e300), out.number(-0.0);
    out.end_array();
    out.key("last"), out.boolean(false);
    out.end_object();
    const std::string written = out.take();
    EXPECT_EQ(written, R"({"empty":[],"none":{},"items":[{"n\"ame":"a)" + FFFD +
                           R"(","size":18446744073709551615},null,"x",true,null,300.0,0.1,1e+300,-0.0],"last":false})");
    // Parsing with `ordered_json` keeps key order, so dumping it again must reproduce the text
    // exactly.
    EXPECT_EQ(OrderedJson::parse(written).dump(), written)
        << "the text reads back as the same value";
}

}  // namespace
}  // namespace lumenbrook
