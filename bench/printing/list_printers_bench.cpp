// The printer listing against the scheduler named by CUPS_SERVER (run.sh
// starts a private one with 20 queues): the whole listing, the part spent
// asking the scheduler, and the part spent on the documents, each per queue.
// Then the listing against schedulers that stop answering (the fake scheduler
// of the printing tests): one that accepts and never answers, and one that
// lists 20 queues and never answers for their attributes.
#include "fake_scheduler.hpp"
#include "host/printers.hpp"
#include "platform/linux/cups_printing.hpp"

#include "gbench_spread.hpp"

#include <cups/cups.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace lumenbrook;
using namespace lumenbrook::host;

namespace {

std::vector<std::string> queue_names(platform::PrintingLayer& layer) {
    auto names = layer.list_printers();
    return names ? *names : std::vector<std::string>{};
}

void per_queue(benchmark::State& state, std::size_t queues) {
    state.counters["queues"] = static_cast<double>(queues);
    state.counters["per_queue"] = benchmark::Counter(static_cast<double>(queues), benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
}

// list_printers as the command runs it: listing, capabilities, JSON answer.
void BM_ListPrinters(benchmark::State& state) {
    auto layer = platform::linux::make_cups_printing_layer();
    std::size_t queues = queue_names(*layer).size();
    for (auto _ : state) benchmark::DoNotOptimize(printer_list_json(build_printer_list(*layer)));
    per_queue(state, queues);
}

// Only what the scheduler is asked: the queue list, the default and every
// queue's attributes turned into a capabilities document.
void BM_SchedulerQueries(benchmark::State& state) {
    auto layer = platform::linux::make_cups_printing_layer();
    std::vector<std::string> names = queue_names(*layer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer->list_printers());
        benchmark::DoNotOptimize(layer->default_printer());
        for (const std::string& name : names) benchmark::DoNotOptimize(layer->read_capabilities(name));
    }
    per_queue(state, names.size());
}

// Only the host's side: parsing the documents read once and building the answer.
void BM_DocumentsToAnswer(benchmark::State& state) {
    auto layer = platform::linux::make_cups_printing_layer();
    std::vector<std::string> documents;
    for (const std::string& name : queue_names(*layer))
        if (auto text = layer->read_capabilities(name)) documents.push_back(*text);
    for (auto _ : state) {
        PrinterList list;
        for (const std::string& text : documents) {
            auto document = platform::print_schema::parse_document(text, platform::print_schema::DocumentKind::Capabilities);
            if (document) list.printers.push_back(printer_info_from_capabilities(*document));
        }
        benchmark::DoNotOptimize(printer_list_json(list));
    }
    per_queue(state, documents.size());
}

// list_printers against a fake scheduler that holds back the operations
// `held` names; each run is one listing, as a user waits for it.
void list_against_silent_scheduler(benchmark::State& state, std::vector<std::string> queues,
                                   std::function<bool(ipp_op_t)> held) {
    std::string saved = cupsServer();
    lumenbrook::testing::FakeScheduler scheduler(
        std::filesystem::temp_directory_path() / ("lumenbrook-bench-silent-" + std::to_string(::getpid()) + ".sock"), queues,
        std::move(held));
    cupsSetServer(scheduler.socket().c_str());
    for (auto _ : state) {
        auto layer = platform::linux::make_cups_printing_layer();
        benchmark::DoNotOptimize(printer_list_json(build_printer_list(*layer)));
    }
    cupsSetServer(saved.c_str());
    state.counters["queues"] = static_cast<double>(queues.size());
}

void BM_ListPrintersNeverAnswered(benchmark::State& state) {
    list_against_silent_scheduler(state, {}, [](ipp_op_t) { return true; });
}

void BM_ListPrintersAttributesNeverAnswered(benchmark::State& state) {
    std::vector<std::string> queues;
    for (int i = 1; i <= 20; ++i) queues.push_back("Silent" + std::to_string(i));
    list_against_silent_scheduler(state, queues, [](ipp_op_t op) { return op == IPP_OP_GET_PRINTER_ATTRIBUTES; });
}

using lumenbrook::bench::with_spread;
BENCHMARK(BM_ListPrinters)->Unit(benchmark::kMillisecond)->Apply(with_spread);
BENCHMARK(BM_SchedulerQueries)->Unit(benchmark::kMillisecond)->Apply(with_spread);
BENCHMARK(BM_DocumentsToAnswer)->Unit(benchmark::kMillisecond)->Apply(with_spread);
// One listing per repetition, as a user waits for it.
BENCHMARK(BM_ListPrintersNeverAnswered)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(with_spread);
BENCHMARK(BM_ListPrintersAttributesNeverAnswered)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(with_spread);

}  // namespace

BENCHMARK_MAIN();
