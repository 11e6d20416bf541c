// Reads a 1 MB menu-like spec with the strict record reader and
// parses the same text with nlohmann::json, side by side in one run; the
// reader must take at most twice nlohmann's time. Reading the same records
// from the parsed value is shown as well.
#include "strict_json.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace sj = lumenbrook::strict_json;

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

template <class Work>
double median_ms(Work&& work, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    const std::string text = menu_spec_text(1'000'000);
    bool ok = true;
    double reader = median_ms([&] { ok &= sj::read_record(text, menu_type()).has_value(); }, 21);
    double dom = median_ms([&] { ok &= !nlohmann::json::parse(text).is_discarded(); }, 21);
    const nlohmann::json parsed = nlohmann::json::parse(text);
    double from_value = median_ms([&] { ok &= sj::read_record_value(parsed, menu_type()).has_value(); }, 21);
    std::printf("strict reader   %zu bytes  %7.2f ms\n", text.size(), reader);
    std::printf("nlohmann::parse %zu bytes  %7.2f ms   reader/nlohmann %.2f (limit 2)\n", text.size(), dom, reader / dom);
    std::printf("from the parsed value      %7.2f ms\n", from_value);
    return ok && reader <= 2 * dom ? 0 : 1;
}
