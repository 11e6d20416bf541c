// Usage: store_writes_bench [changes] [seconds] [runs]
// Makes `changes` set calls spread evenly over `seconds` (1000 over 1 s by
// default) and counts the writes of "settings.json" as the folder reports
// them (each save writes a new file and renames it over the old one), with the
// store's auto-save alone and, alternating with it, with an explicit save after
// every set; `runs` (at least 5) of each.
#include "shell/plugins/store_plugin.hpp"
#include "spread.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lumenbrook::shell::plugins::StorePlugin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counts the saves of "settings.json" in one folder by the new files they
// create (unique names, so the kernel never merges two of these events).
class SaveCounter {
public:
    explicit SaveCounter(const fs::path& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(m_fd, folder.c_str(), IN_CREATE);
    }
    ~SaveCounter() { close(m_fd); }
    int drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0) return m_count;
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && std::strncmp(event->name, "settings.json.tmp-", 18) == 0) ++m_count;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int m_fd;
    int m_count = 0;
};

struct Outcome {
    int writes;
    double seconds;
    bool file_holds_last;
};

Outcome run(const fs::path& folder, int changes, double seconds, bool save_each) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    SaveCounter counter(folder);
    Outcome outcome{};
    {
        StorePlugin plugin([&] { return std::expected<fs::path, std::string>(folder); });
        auto store = plugin.load("settings.json").value();
        auto start = Clock::now();
        auto step = std::chrono::duration<double>(seconds / changes);
        for (int i = 0; i < changes; ++i) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(step * i));
            store->set("counter", i);
            store->set("recent", {{"last", "file-" + std::to_string(i) + ".png"}});
            if (save_each) (void)store->save();
        }
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(400ms);  // well past the auto-save delay
        std::ifstream in(folder / "settings.json");
        std::stringstream text;
        text << in.rdbuf();
        auto content = nlohmann::json::parse(text.str(), nullptr, false);
        outcome.file_holds_last = !content.is_discarded() && content.value("counter", -1) == changes - 1 &&
                                  content["recent"]["last"] == "file-" + std::to_string(changes - 1) + ".png";
    }
    outcome.writes = counter.drain();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    namespace bench = lumenbrook::bench;
    int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
    double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    int runs = std::max(bench::MIN_RUNS, argc > 3 ? std::atoi(argv[3]) : 0);
    std::string pattern = (fs::temp_directory_path() / "lumenbrook-store-bench-XXXXXX").string();
    fs::path folder = fs::path(mkdtemp(pattern.data())) / "app.lumenbrook";

    struct Mode {
        const char* name;
        bool save_each;
        std::vector<double> writes, seconds;
        bool all_hold_last = true;
    } modes[] = {{"auto-save only", false, {}, {}}, {"save after each", true, {}, {}}};
    for (int run_index = 0; run_index < runs; ++run_index) {
        for (Mode& mode : modes) {
            Outcome outcome = run(folder, changes, seconds, mode.save_each);
            mode.writes.push_back(outcome.writes);
            mode.seconds.push_back(outcome.seconds);
            mode.all_hold_last &= outcome.file_holds_last;
        }
    }
    fs::remove_all(folder.parent_path());

    bool ok = true;
    for (const Mode& mode : modes) {
        std::printf("%d sets over %.2f s, %-16s %s, sets took %s, file held the last values every time: %s\n",
                    changes, seconds, mode.name, bench::describe(bench::spread_of(mode.writes), "writes", 0).c_str(),
                    bench::describe(bench::spread_of(mode.seconds), "s", 3).c_str(), mode.all_hold_last ? "yes" : "NO");
        ok &= mode.all_hold_last;
    }
    return ok ? 0 : 1;
}
