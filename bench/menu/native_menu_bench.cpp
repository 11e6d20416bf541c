// Cost of offering a large menu tree to lumenbrook_install_native_menu: the
// JSON parse of the argument text alone against the whole command path (parse
// the arguments, read the menu records, answer), and the process's resident
// memory over many calls.
#include "host/command_table.hpp"
#include "shell/command_call.hpp"

#include "gbench_spread.hpp"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;

// The generation loop in args_text stops once the summed text of the finished menus reaches this
// size. The whole argument text comes out somewhat larger, since the last menu can overshoot and
// the wrapper and the commas between menus are not counted.
constexpr std::size_t TARGET_BYTES = 1024 * 1024;

// Each field varies with `serial`. Every third item has an accelerator and every seventh is
// disabled. Every fifth has a checked state: true when the serial is also even (10 → true, 15 →
// false), otherwise null. Every fourth has a separator after it.
json make_item(std::size_t serial, json path, json submenu) {
    json item{{"label", "Menu row number " + std::to_string(serial) + " with a longer label…"},
              {"path", std::move(path)},
              {"submenu", std::move(submenu)},
              {"accelerator", serial % 3 == 0 ? json("Ctrl+Shift+" + std::to_string(serial % 10)) : json(nullptr)},
              {"enabled", serial % 7 != 0},
              {"checked", serial % 5 == 0 ? json(serial % 2 == 0) : json(nullptr)},
              {"separatorAfter", serial % 4 == 0}};
    if (serial % 11 == 0) item["tooltip"] = "a key the host does not read";
    return item;
}

// Top menus of rows, every third row a submenu of six rows, until the argument
// text reaches 1 MiB.
const std::string& args_text() {
    // Built once on the first call, so every benchmark parses the same text and none of them times
    // its generation.
    static const std::string text = [] {
        json menus = json::array();
        std::size_t serial = 0;
        std::size_t bytes = 0;
        // Each top menu has 40 rows. Rows with `row % 3 == 2` (2, 5, …, 38, thirteen of them) get
        // six sub-rows, giving 40 + 78 = 118 items per menu.
        for (std::uint32_t top = 0; bytes < TARGET_BYTES; ++top) {
            json items = json::array();
            for (std::uint32_t row = 0; row < 40; ++row) {
                json submenu = json::array();
                if (row % 3 == 2)
                    for (std::uint32_t sub = 0; sub < 6; ++sub)
                        submenu.push_back(make_item(++serial, {top, row, sub}, json::array()));
                // Only leaf rows carry a path. A row that opens a submenu gets an empty path, and
                // its six sub-rows carry `[top, row, sub]`.
                json path = submenu.empty() ? json{top, row} : json::array();
                items.push_back(make_item(++serial, std::move(path), std::move(submenu)));
            }
            json menu{{"title", "Menu " + std::to_string(top)}, {"items", std::move(items)}};
            bytes += menu.dump().size();
            menus.push_back(std::move(menu));
        }
        // The call body is `{"spec": {"menus": [...], "hideHtmlMenuBar": false}}`.
        return json{{"spec", {{"menus", std::move(menus)}, {"hideHtmlMenuBar", false}}}}.dump();
    }();
    return text;
}

// Counts successes; any failure ends the run, since its timings would be of
// another path.
class CheckedAnswer : public lumenbrook::shell::AnswerChannel {
public:
    // The only accepted success answer is the text `null`.
    void succeed_json(std::string text) override {
        if (text != "null") abort_with("unexpected answer " + text);
    }
    void succeed_bytes(lumenbrook::UniqueFd, lumenbrook::shell::wire::BytesForm) override { abort_with("unexpected binary answer"); }
    void fail(std::string text) override { abort_with("failed: " + text); }

private:
    // Exits the whole process with status 1, so no timing of a failed path is ever reported.
    [[noreturn]] static void abort_with(const std::string& why) {
        std::fprintf(stderr, "lumenbrook_install_native_menu %s\n", why.c_str());
        std::exit(1);
    }
};

void install_once() {
    lumenbrook::shell::HostCommandCall call;
    call.name = "lumenbrook_install_native_menu";
    // The parse happens inside each call, so BM_install_native_menu includes the cost that
    // BM_parse_args_alone measures alone. The difference between the two is the command's own
    // work.
    call.body = json::parse(args_text());
    call.answer = std::make_unique<CheckedAnswer>();
    lumenbrook::host::dispatch_command(std::move(call));
}

void BM_parse_args_alone(benchmark::State& state) {
    for (auto _ : state) {
        json args = json::parse(args_text());
        benchmark::DoNotOptimize(args);
    }
    // Gives a throughput in bytes of argument text per second, comparable between the two
    // benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args_text().size()));
}

void BM_install_native_menu(benchmark::State& state) {
    for (auto _ : state) install_once();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args_text().size()));
}

long resident_kib() {
    // The second field of statm is the resident page count, and the first is read only to skip it.
    // With 4,096-byte pages the factor is 4, so 1,000 pages are 4,000 KiB.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory after a warm-up of 10 calls, after 500 more and after
// 1,000 more: a leak shows as growth in both halves.
void BM_resident_memory_over_1000_calls(benchmark::State& state) {
    for (auto _ : state) {
        // The warm-up keeps allocations the first calls make once from counting as growth.
        for (int i = 0; i < 10; ++i) install_once();
        long before = resident_kib();
        for (int i = 0; i < 500; ++i) install_once();
        long halfway = resident_kib();
        for (int i = 0; i < 500; ++i) install_once();
        long after = resident_kib();
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_growth_first_500_KiB"] = static_cast<double>(halfway - before);
        state.counters["rss_growth_last_500_KiB"] = static_cast<double>(after - halfway);
    }
}

BENCHMARK(BM_parse_args_alone)->Unit(benchmark::kMillisecond)->Apply(lumenbrook::bench::with_spread);
BENCHMARK(BM_install_native_menu)->Unit(benchmark::kMillisecond)->Apply(lumenbrook::bench::with_spread);
// A single iteration runs the body once: 1,010 calls in all.
BENCHMARK(BM_resident_memory_over_1000_calls)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Calling args_text here builds the text before any benchmark starts.
    std::fprintf(stderr, "argument text: %zu bytes\n", args_text().size());
    benchmark::RunSpecifiedBenchmarks();
}
