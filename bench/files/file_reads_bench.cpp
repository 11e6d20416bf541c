// The host's part of the three file reads over a 16 MiB file, on the wall
// clock: open the file, check it and hand it over (the page's side reads it
// into the page's value; bench/transport measures that). The reference is
// this machine's rate of filling 16 MiB of memory never touched before, the
// floor of any answer that the host would copy into fresh memory.
#include "host/command_table.hpp"
#include "shell/command_call.hpp"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t SIZE = 16 * 1024 * 1024;

const std::vector<std::uint8_t>& sample() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out(SIZE);
        std::mt19937 random(7);
        for (auto& b : out) b = static_cast<std::uint8_t>(random());
        return out;
    }();
    return bytes;
}

const std::string& sample_path() {
    static const std::string path = [] {
        std::string name = "/tmp/lumenbrook-bench-" + std::to_string(getpid()) + ".bin";
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(sample().data()), SIZE);
        return name;
    }();
    return path;
}

class NullAnswer : public lumenbrook::shell::AnswerChannel {
public:
    void succeed_json(std::string text) override { benchmark::DoNotOptimize(text.data()); }
    void succeed_bytes(lumenbrook::UniqueFd, lumenbrook::shell::wire::BytesForm) override {}
    void fail(std::string text) override { std::fprintf(stderr, "failed: %s\n", text.c_str()); }
};

void run_command(benchmark::State& state, const char* name) {
    for (auto _ : state) {
        lumenbrook::shell::HostCommandCall call;
        call.name = name;
        call.body = nlohmann::json{{"path", sample_path()}};
        call.answer = std::make_unique<NullAnswer>();
        lumenbrook::host::dispatch_command(std::move(call));
    }
}

void BM_read_file_raw(benchmark::State& state) { run_command(state, "read_file_raw"); }
void BM_read_file_bytes(benchmark::State& state) { run_command(state, "read_file_bytes"); }
void BM_read_file_base64(benchmark::State& state) { run_command(state, "read_file_base64"); }

void BM_fresh_memory_fill(benchmark::State& state) {
    for (auto _ : state) {
        void* block = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(block, 1, SIZE);
        benchmark::DoNotOptimize(block);
        munmap(block, SIZE);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Every figure: wall-clock time, seven repetitions, reported as median, min
// and max (for the fill's rate, "min" is the lowest rate).
void figure(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", smallest)
        ->ComputeStatistics("max", largest);
}

BENCHMARK(BM_read_file_raw)->Apply(figure);
BENCHMARK(BM_read_file_bytes)->Apply(figure);
BENCHMARK(BM_read_file_base64)->Apply(figure);
BENCHMARK(BM_fresh_memory_fill)->Apply(figure);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    sample_path();  // written before the first run, not inside it
    benchmark::RunSpecifiedBenchmarks();
    std::remove(sample_path().c_str());
}
