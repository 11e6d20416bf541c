// The printer listing against the scheduler named by CUPS_SERVER (run.sh
// starts a private one with 20 queues): the whole listing, the part spent
// asking the scheduler, and the part spent on the documents, each per queue.
#include "printers.hpp"

#include "gbench_spread.hpp"

using namespace lumenbrook;

namespace {

std::vector<std::string> queue_names(printing::PrintingLayer& layer) {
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
    auto layer = printing::make_cups_printing_layer();
    std::size_t queues = queue_names(*layer).size();
    for (auto _ : state) benchmark::DoNotOptimize(printer_list_json(build_printer_list(*layer)));
    per_queue(state, queues);
}

// Only what the scheduler is asked: the queue list, the default and every
// queue's attributes turned into a capabilities document.
void BM_SchedulerQueries(benchmark::State& state) {
    auto layer = printing::make_cups_printing_layer();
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
    auto layer = printing::make_cups_printing_layer();
    std::vector<std::string> documents;
    for (const std::string& name : queue_names(*layer))
        if (auto text = layer->read_capabilities(name)) documents.push_back(*text);
    for (auto _ : state) {
        PrinterList list;
        for (const std::string& text : documents) {
            auto document = print_schema::parse_document(text, print_schema::DocumentKind::Capabilities);
            if (document) list.printers.push_back(printer_info_from_capabilities(*document));
        }
        benchmark::DoNotOptimize(printer_list_json(list));
    }
    per_queue(state, documents.size());
}

BENCHMARK(BM_ListPrinters)->Unit(benchmark::kMillisecond)->Apply(lumenbrook::bench::with_spread);
BENCHMARK(BM_SchedulerQueries)->Unit(benchmark::kMillisecond)->Apply(lumenbrook::bench::with_spread);
BENCHMARK(BM_DocumentsToAnswer)->Unit(benchmark::kMillisecond)->Apply(lumenbrook::bench::with_spread);

}  // namespace

BENCHMARK_MAIN();
