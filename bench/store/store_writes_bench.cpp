// Usage: store_writes_bench [changes] [seconds]
// Makes `changes` set calls spread evenly over `seconds` (1000 over 1 s by
// default) and counts the writes of "settings.json" as the folder reports
// them (each save writes a new file and renames it over the old one), first with the
// store's auto-save alone, then with an explicit save after every set.
#include "shell/store_plugin.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using lumenbrook::shell::StorePlugin;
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
    int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
    double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    std::string pattern = (fs::temp_directory_path() / "lumenbrook-store-bench-XXXXXX").string();
    fs::path folder = fs::path(mkdtemp(pattern.data())) / "app.lumenbrook";

    Outcome debounced = run(folder, changes, seconds, false);
    Outcome each = run(folder, changes, seconds, true);
    fs::remove_all(folder.parent_path());

    std::printf("%d sets over %.2f s, auto-save only:    %4d writes, file holds the last values: %s\n", changes,
                debounced.seconds, debounced.writes, debounced.file_holds_last ? "yes" : "NO");
    std::printf("%d sets over %.2f s, save after each:   %4d writes, file holds the last values: %s\n", changes,
                each.seconds, each.writes, each.file_holds_last ? "yes" : "NO");
    return debounced.file_holds_last && each.file_holds_last ? 0 : 1;
}
