// Reads a 1 MB menu-like spec with the strict record reader and
// parses the same text with nlohmann::json, side by side in one run; the
// reader must take at most twice nlohmann's time. Reading the same records
// from the parsed value is shown as well.
#include "base/strict_json.hpp"
#include "spread.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace sj = lumenbrook::strict_json;
namespace bench = lumenbrook::bench;

namespace {

struct Row {
    std::string label;
    std::vector<std::uint32_t> path;
    std::vector<Row> submenu;
    std::optional<std::string> accelerator;
    bool enabled = true;
    std::optional<bool> checked;
    bool separator_after = false;
};

// Declared ahead of ROW_FIELDS because the submenu field refers to row_type while the table is
// still being built.
const sj::RecordType<Row>& row_type();

constexpr sj::Field ROW_FIELDS[] = {
    sj::field<&Row::label>("label"),
    sj::field<&Row::path>("path", sj::Presence::Optional),
    sj::record_field<&Row::submenu, row_type>("submenu", sj::Presence::Optional),
    sj::field<&Row::accelerator>("accelerator", sj::Presence::Optional),
    sj::field<&Row::enabled>("enabled", sj::Presence::Optional),
    sj::field<&Row::checked>("checked", sj::Presence::Optional),
    sj::field<&Row::separator_after>("separatorAfter", sj::Presence::Optional),
};

const sj::RecordType<Row>& row_type() {
    // A function-local static is built on the first call, so ROW_FIELDS is fully initialised
    // before the record type uses it.
    static const sj::RecordType<Row> type{{"Row", ROW_FIELDS}};
    return type;
}

struct Menu {
    std::string title;
    std::vector<Row> items;
};

constexpr sj::Field MENU_FIELDS[] = {
    sj::field<&Menu::title>("title"),
    sj::record_field<&Menu::items, row_type>("items"),
};

const sj::RecordType<Menu>& menu_type() {
    static const sj::RecordType<Menu> type{{"Menu", MENU_FIELDS}};
    return type;
}

// Appends items until the text reaches `bytes`, so the result runs past it by part of one item
// plus the closing "]}".
std::string menu_spec_text(std::size_t bytes) {
    std::string text = R"({"title":"Everything","items":[)";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ',';
        std::string n = std::to_string(i);
        text += R"({"label":"Item )" + n + R"( \u00e9","path":[1,)" + n + R"(],"accelerator":"Ctrl+Shift+)" +
                std::to_string(i % 10) + R"(","enabled":true,"checked":null,"separatorAfter":false,"kind":"action",)" +
                R"("submenu":[{"label":"Nested","path":[1,)" + n + R"(,0]}]})";
    }
    return text + "]}";
}

}  // namespace

int main() {
    const std::string text = menu_spec_text(1'000'000);
    bool ok = true;
    // `ok` gathers the success of every one of the 21 runs, so one failed read fails the whole
    // benchmark.
    auto reader = bench::spread_of(bench::time_runs_ms([&] { ok &= sj::read_record(text, menu_type()).has_value(); }, 21));
    auto dom = bench::spread_of(bench::time_runs_ms([&] { ok &= !nlohmann::json::parse(text).is_discarded(); }, 21));
    // Parsed once outside the timing, so from_value measures only the reading of records from an
    // existing value.
    const nlohmann::json parsed = nlohmann::json::parse(text);
    auto from_value =
        bench::spread_of(bench::time_runs_ms([&] { ok &= sj::read_record_value(parsed, menu_type()).has_value(); }, 21));
    std::printf("strict reader   %zu bytes  %s\n", text.size(), bench::describe(reader, "ms").c_str());
    std::printf("nlohmann::parse %zu bytes  %s\n", text.size(), bench::describe(dom, "ms").c_str());
    std::printf("reader/nlohmann, medians   %.2f (limit 2)\n", reader.median / dom.median);
    std::printf("from the parsed value      %s\n", bench::describe(from_value, "ms").c_str());
    // Exits 0 only if every parse succeeded and the medians keep the limit: 30 ms against 14 ms
    // fails.
    return ok && reader.median <= 2 * dom.median ? 0 : 1;
}
