/*
 * Checks the strict JSON record reader against three record types: a flat Sample, a Node that
 * holds arrays of itself, and an Outer that holds both. Each type is described by a constexpr
 * field table and wrapped in a function-local static RecordType. Each case goes through
 * read_record on the raw text. Cases that nlohmann::json can also parse go through
 * read_record_value as well, and both must agree. The text reader adds " at line N column M" to
 * its errors and the value reader does not, so strip_position lets one expected message serve
 * both. The last tests cover the nesting limit and quoted_literal escaping.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

namespace sj = lumenbrook::strict_json;

namespace {

// Only id and width are required. When flag is absent it keeps false, but an explicit null is
// refused because flag is a plain bool. An absent or null themed or note leaves the optional
// empty.
struct Sample {
    std::string id;
    std::uint32_t width = 0;
    bool flag = false;
    std::optional<bool> themed;
    std::optional<std::string> note;
};

// Entry order is also the position order for the array form, so ["a",1,true,null,null] fills id,
// width, flag, themed, note. It is also where the "5 elements" in the length errors comes from.
constexpr sj::Field SAMPLE_FIELDS[] = {
    sj::field<&Sample::id>("id"),
    sj::field<&Sample::width>("width"),
    sj::field<&Sample::flag>("flag", sj::Presence::Optional),
    sj::field<&Sample::themed>("themed", sj::Presence::Optional),
    sj::field<&Sample::note>("note", sj::Presence::Optional),
};

// A function rather than a global object lets record_field take it as a template argument, and the
// object is built once, on first use.
const sj::RecordType<Sample>& sample_type() {
    static const sj::RecordType<Sample> type{{"Sample", SAMPLE_FIELDS}};
    return type;
}

// A record that holds arrays of itself, as menu rows hold their submenus.
struct Node {
    std::string label;
    std::vector<std::uint32_t> path;
    std::vector<Node> children;
    // Defaults to true; the nested test checks that a node without the key keeps it.
    bool enabled = true;
    std::optional<bool> checked;
};

// Declared ahead because NODE_FIELDS refers to node_type for children, while node_type's own
// definition needs NODE_FIELDS; this is what lets a Node contain Nodes.
const sj::RecordType<Node>& node_type();

constexpr sj::Field NODE_FIELDS[] = {
    sj::field<&Node::label>("label"),
    sj::field<&Node::path>("path", sj::Presence::Optional),
    sj::record_field<&Node::children, node_type>("children", sj::Presence::Optional),
    sj::field<&Node::enabled>("enabled", sj::Presence::Optional),
    sj::field<&Node::checked>("checked", sj::Presence::Optional),
};

const sj::RecordType<Node>& node_type() {
    static const sj::RecordType<Node> type{{"Node", NODE_FIELDS}};
    return type;
}

// sample is optional, so its absence leaves a default Sample, while nodes must be present.
struct Outer {
    Sample sample;
    std::vector<Node> nodes;
};

constexpr sj::Field OUTER_FIELDS[] = {
    sj::record_field<&Outer::sample, sample_type>("sample", sj::Presence::Optional),
    sj::record_field<&Outer::nodes, node_type>("nodes"),
};

const sj::RecordType<Outer>& outer_type() {
    static const sj::RecordType<Outer> type{{"Outer", OUTER_FIELDS}};
    return type;
}

std::string strip_position(const std::string& message) { return message.substr(0, message.rfind(" at line ")); }

// value_reader_agrees is false where nlohmann::json::parse would throw on the text, or where the
// parsed value no longer shows the fault that the text reader reports.
struct ErrorCase {
    std::string text;
    std::string message;
    bool value_reader_agrees;  // the same text, parsed first, gives the message without position
};

TEST(StrictJson, RefusesABrokenFlatRecordAndSaysWhere) {
    // Columns point at the last character read, e.g. column 10 for the closing brace of
    // {"id":"a"}. Integers out of u32 range are "invalid value", while any number the text gives
    // as a float is "invalid type" and is shown by its parsed value: 1e2 as 100.0, 1e-400 as 0.0,
    // and a literal past u64 as a float. 1e400 is refused outright as out of range. Keys the
    // record does not name are skipped, but their values are still parsed.
    const std::vector<ErrorCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0", false},
        {"   \n  ", "EOF while parsing a value at line 2 column 2", false},
        {"{}", "missing field `id` at line 1 column 2", true},
        {R"({"width":1})", "missing field `id` at line 1 column 11", true},
        {R"({"id":"a"})", "missing field `width` at line 1 column 10", true},
        {R"({"id":"a","width":1,"id":"b"})", "duplicate field `id` at line 1 column 24", false},
        {R"({"id":"x","width":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 21", true},
        {R"({"id":"x","width":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20", true},
        {R"({"id":"x","width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28", true},
        {R"({"id":"x","width":300.0})", "invalid type: floating point `300.0`, expected u32 at line 1 column 23", true},
        {R"({"id":"x","width":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 21", true},
        {R"({"id":"x","width":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 20", false},
        {R"({"id":"x","width":-1.5e-7})", "invalid type: floating point `-0.00000015`, expected u32 at line 1 column 25", true},
        {R"({"id":"x","width":1e-400})", "invalid type: floating point `0.0`, expected u32 at line 1 column 24", true},
        {R"({"id":"x","width":12.75})", "invalid type: floating point `12.75`, expected u32 at line 1 column 23", true},
        {R"({"id":"x","width":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 38", true},
        {R"({"id":"x","width":null})", "invalid type: null, expected u32 at line 1 column 22", true},
        {R"({"id":null,"width":1})", "invalid type: null, expected a string at line 1 column 10", true},
        {R"({"id":["a"],"width":1})", "invalid type: sequence, expected a string at line 1 column 6", true},
        {R"({"id":"a","width":1,"flag":null})", "invalid type: null, expected a boolean at line 1 column 31", true},
        {R"({"id":"a","width":1,"themed":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 34", true},
        {R"({"id":"a","width":1,"note":5})", "invalid type: integer `5`, expected a string at line 1 column 28", true},
        {R"({"id":"a\tb\u00e9","width":true})", "invalid type: boolean `true`, expected u32 at line 1 column 31", true},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7", true},
        {"{\n  \"id\": \"\\\"q\\u0301\"\n, \"width\": {}}", "invalid type: map, expected u32 at line 3 column 11", true},
        {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3", true},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1", true},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4", true},
        {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements at line 1 column 5", true},
        {R"(["a",1,true,null,null,1])", "trailing characters at line 1 column 23", true},
        {R"(["a",1,true,null,null,])", "trailing comma at line 1 column 23", false},
        {R"([])", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2", true},
        {R"({"id":"a","width":1} x)", "trailing characters at line 1 column 22", false},
        {"\xEF\xBB\xBF{\"id\":\"a\",\"width\":1}", "expected value at line 1 column 1", false},
        {"{\"id\":\"a\",\n\"width\":", "EOF while parsing a value at line 2 column 8", false},
        {R"({"id":"a")", "EOF while parsing an object at line 1 column 9", false},
        {R"({"id":"a",})", "trailing comma at line 1 column 11", false},
        {R"({"id" "a"})", "expected `:` at line 1 column 7", false},
        {R"({"id":"a" "width":1})", "expected `,` or `}` at line 1 column 11", false},
        {R"({5:1})", "key must be a string at line 1 column 2", false},
        {R"({"id":"a)", "EOF while parsing a string at line 1 column 8", false},
        {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9", false},
        {R"({"id":"\x"})", "invalid escape at line 1 column 9", false},
        {R"({"id":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 14", false},
        {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 9", false},
        {R"({"id":"a","width":01})", "invalid number at line 1 column 20", false},
        {R"({"id":"a","width":1.})", "invalid number at line 1 column 21", false},
        {R"({"id":"a","width":1e400})", "number out of range at line 1 column 23", false},
        {R"({"id":"a","width":tru})", "expected ident at line 1 column 22", false},
        // Values of keys that the record does not name are still checked.
        {R"({"id":"a","width":1,"other":[1,}]})", "expected value at line 1 column 32", false},
        {R"({"id":"a","width":1,"other":{"k" 1}})", "expected `:` at line 1 column 34", false},
        {R"({"id":"a","width":1,"other":"\q"})", "invalid escape at line 1 column 31", false},
    };
    // ASSERT rather than EXPECT, so error() is only read from a failed result; streaming c.text
    // names the failing case.
    for (const auto& c : cases) {
        auto read = sj::read_record(c.text, sample_type());
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.message) << c.text;
        if (c.value_reader_agrees) {
            // Only flagged cases reach here, because parse throws on malformed text; the value
            // reader has no positions, hence the stripped message.
            auto value = sj::read_record_value(nlohmann::json::parse(c.text), sample_type());
            ASSERT_FALSE(value.has_value()) << c.text;
            EXPECT_EQ(value.error(), strip_position(c.message)) << c.text;
        }
    }
}

TEST(StrictJson, FillsTheRecordFromEveryAcceptedFormAndKeepsDefaults) {
    // Three forms yield the same record. The first is an object with unknown keys, including one
    // that differs from id only in case. The second is the positional array with surrounding
    // whitespace. The third spells the key with an escape and gives null for themed and note. Each
    // sets width to 4294967295, the u32 maximum.
    const std::vector<std::string> texts = {
        R"({"ID":5,"id":"a\"\u00e9\ud83d\ude00","extra":{"k":[1,2.5e-3,{"z":null}],"s":"\u0000"},"width":4294967295})",
        " \t\r\n[\"a\\\"\\u00e9\\ud83d\\ude00\", 4294967295, false, null, null] \n",
        R"({"\u0069d":"a\"é😀","width":4294967295,"themed":null,"note":null})",
    };
    for (const auto& text : texts) {
        auto read = sj::read_record(text, sample_type());
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
        EXPECT_EQ(read->id, "a\"\u00e9\U0001F600");
        EXPECT_EQ(read->width, 4294967295u);
        // None of the forms gives flag true, so its default must survive.
        EXPECT_FALSE(read->flag);
        EXPECT_FALSE(read->themed.has_value());
        EXPECT_FALSE(read->note.has_value());
    }
    // Keys in any order, an empty id and a zero width are all accepted, and every optional field
    // is filled.
    auto full = sj::read_record(R"({"note":"n","themed":false,"flag":true,"width":0,"id":""})", sample_type());
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->flag);
    EXPECT_EQ(full->themed, std::optional<bool>(false));
    EXPECT_EQ(full->note, std::optional<std::string>("n"));
}

TEST(StrictJson, ReadsNestedRecordsAndArraysOfThemByTextAndByValue) {
    const std::string text =
        R"({"nodes":[{"label":"top","children":[{"label":"leaf","path":[0,4294967295],"enabled":false,"checked":true},)"
        R"({"label":"sub","children":[{"label":"deep","checked":null}]}]},{"label":"second"}],"sample":{"id":"s","width":7}})";
    // road 0 reads the text and road 1 reads the nlohmann::json value; both must yield the same
    // tree.
    for (int road = 0; road < 2; ++road) {
        auto read = road == 0 ? sj::read_record(text, outer_type())
                              : sj::read_record_value(nlohmann::json::parse(text), outer_type());
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_EQ(read->nodes.size(), 2u);
        const Node& top = read->nodes[0];
        ASSERT_EQ(top.children.size(), 2u);
        // Elements of a plain array field take the same u32 range check as a scalar field.
        EXPECT_EQ(top.children[0].path, (std::vector<std::uint32_t>{0, 4294967295u}));
        EXPECT_FALSE(top.children[0].enabled);
        EXPECT_EQ(top.children[0].checked, std::optional<bool>(true));
        ASSERT_EQ(top.children[1].children.size(), 1u);
        EXPECT_EQ(top.children[1].children[0].label, "deep");
        // "deep" gives no enabled and a null checked, leaving true and an empty optional.
        EXPECT_TRUE(top.children[1].children[0].enabled);
        EXPECT_FALSE(top.children[1].children[0].checked.has_value());
        EXPECT_EQ(read->nodes[1].label, "second");
        EXPECT_EQ(read->sample.width, 7u);
    }
}

TEST(StrictJson, RefusesABrokenNestedRecordAndSaysWhere) {
    // Positions count from the start of the whole text, not from the nested record. The missing
    // label is reported at column 37, the closing brace of the inner {}.
    const std::vector<ErrorCase> cases = {
        {R"({"nodes":5})", "invalid type: integer `5`, expected a sequence at line 1 column 10", true},
        {R"({"nodes":null})", "invalid type: null, expected a sequence at line 1 column 13", true},
        {R"({"nodes":[{"label":"a","children":[{}]}]})", "missing field `label` at line 1 column 37", true},
        {R"({"nodes":[{"label":"a","path":[1,-1]}]})", "invalid value: integer `-1`, expected u32 at line 1 column 35", true},
        {R"({"nodes":[{"label":"a","path":[1.0]}]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 34", true},
        {R"({"nodes":[{"label":"a","enabled":null}]})", "invalid type: null, expected a boolean at line 1 column 37", true},
        {R"({"nodes":["a"]})", "invalid type: string \"a\", expected struct Node at line 1 column 13", true},
        {R"({"nodes":[],"sample":"x"})", "invalid type: string \"x\", expected struct Sample at line 1 column 24", true},
        {R"({"nodes":[],"sample":{}})", "missing field `id` at line 1 column 23", true},
        {R"({"nodes":[{"label":"a"},]})", "trailing comma at line 1 column 25", false},
        {R"({"nodes":[{"label":"a"} {}]})", "expected `,` or `]` at line 1 column 25", false},
        {R"({"nodes":[{"label":"a"})", "EOF while parsing a list at line 1 column 23", false},
    };
    for (const auto& c : cases) {
        auto read = sj::read_record(c.text, outer_type());
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.message) << c.text;
        if (c.value_reader_agrees) {
            auto value = sj::read_record_value(nlohmann::json::parse(c.text), outer_type());
            ASSERT_FALSE(value.has_value()) << c.text;
            EXPECT_EQ(value.error(), strip_position(c.message)) << c.text;
        }
    }
}

// nested_arrays(3) gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The record's own object is level one, so MAX_JSON_NESTING - 1 arrays inside it still fit and one
// more fails. The million-deep top-level text only has to fail, not crash.
TEST(StrictJson, LimitsNestingWithAnErrorNeverAStackOverflow) {
    // The record itself is the first level.
    auto at_limit = sj::read_record(R"({"id":"a","width":1,"x":)" + nested_arrays(lumenbrook::MAX_JSON_NESTING - 1) + "}", sample_type());
    EXPECT_TRUE(at_limit.has_value()) << at_limit.error();
    auto over = sj::read_record(R"({"id":"a","width":1,"x":)" + nested_arrays(lumenbrook::MAX_JSON_NESTING) + "}", sample_type());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(strip_position(over.error()), "recursion limit exceeded");
    EXPECT_FALSE(sj::read_record(nested_arrays(1'000'000), sample_type()).has_value());

    // Each level adds an array and an object, so 100'000 levels run past the limit that the test
    // expects.
    std::string deep_text = R"({"nodes":)";
    const int levels = 100'000;
    for (int i = 0; i < levels; ++i) deep_text += R"([{"label":"x","children":)";
    deep_text += "[]";
    for (int i = 0; i < levels; ++i) deep_text += "}]";
    deep_text += "}";
    auto deep = sj::read_record(deep_text, outer_type());
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(strip_position(deep.error()), "recursion limit exceeded");
    // The test relies on nlohmann::json::parse accepting this depth; the value reader must still
    // stop with the same limit message, which has no position.
    auto deep_value = sj::read_record_value(nlohmann::json::parse(deep_text), outer_type());
    ASSERT_FALSE(deep_value.has_value());
    EXPECT_EQ(deep_value.error(), "recursion limit exceeded");
}

TEST(StrictJson, QuotesALiteralEscapingControlFormatAndUnassignedCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain 'name'", "\"plain 'name'\""},
        {"a\\b\"c", "\"a\\\\b\\\"c\""},
        {std::string("\0\t\r\n", 4), "\"\\0\\t\\r\\n\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"e\xCC\x81", "\"e\\u{301}\""},                    // combining acute accent: Grapheme_Extend
        {"\xC2\xA0|\xE2\x80\xA8|\xE2\x80\x8B", "\"\\u{a0}|\\u{2028}|\\u{200b}\""},  // Zs, Zl, Cf
        {"\xEE\x80\x80\xF0\x9F\x98\x80\xC3\xA9", "\"\\u{e000}\xF0\x9F\x98\x80\xC3\xA9\""},  // Co escaped, emoji kept
        {"\xF4\x8F\xBF\xBF", "\"\\u{10ffff}\""},            // Cn
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
    };
    // Streaming text names the failing input.
    for (const auto& [text, quoted] : cases) EXPECT_EQ(sj::quoted_literal(text), quoted) << text;
}

}  // namespace
