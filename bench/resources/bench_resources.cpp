// Measures list_user_resources over 1,000 and 10,000 files and
// discover_sidebar_plugins_command over 100 and 1,000 plugin folders, side by
// side in one run, and prints the ratio of the large to the small case. A
// listing without a quadratic step stays near 10x.
#include "host/command_table.hpp"
#include "host/host_config.hpp"
#include "platform/linux/xdg_base_folders.hpp"
#include "spread.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace lumenbrook;
using namespace lumenbrook::host;

namespace {

// Stands in for the app: configuration from host_config, every webview window reported present,
// emits and exit requests dropped.
class BenchApp : public shell::AppHandle {
public:
    const shell::HostConfig& config() const override { return host_config(); }
    bool has_webview_window(std::string_view) const override { return true; }
    std::expected<void, std::string> emit(std::string_view, const nlohmann::json&) override { return {}; }
    void request_exit(int) override {}

protected:
    // The system's base folders, and no other state.
    void* find_state(std::type_index type) override {
        // Any other state type is answered with null.
        return type == std::type_index(typeid(platform::ManagedBaseFolders)) ? &m_folders : nullptr;
    }

private:
    platform::ManagedBaseFolders m_folders{platform::linux::make_xdg_base_folders()};
};

// Writes into variables owned by the caller. time_command reads them right after dispatch_command
// returns, so only an answer given before then counts.
class CountingAnswer : public shell::AnswerChannel {
public:
    explicit CountingAnswer(std::size_t& bytes, bool& failed) : m_bytes(bytes), m_failed(failed) {}
    // Records the size of the success answer's text.
    void succeed_json(std::string json_text) override { m_bytes = json_text.size(); }
    void succeed_bytes(UniqueFd, shell::wire::BytesForm) override {}
    void fail(std::string json_value_text) override {
        m_failed = true;
        std::fprintf(stderr, "command failed: %s\n", json_value_text.c_str());
    }

private:
    std::size_t& m_bytes;
    bool& m_failed;
};

// Runs the command once and answers its wall time in milliseconds.
double time_command(BenchApp& app, const std::string& name) {
    std::size_t bytes = 0;
    bool failed = false;
    shell::HostCommandCall call;
    call.name = name;
    call.body = nlohmann::json::object();
    // The answer holds references to `bytes` and `failed` on this stack frame.
    call.answer = std::make_unique<CountingAnswer>(bytes, failed);
    // The command reaches the base folders through this app.
    call.app = &app;
    auto start = std::chrono::steady_clock::now();
    dispatch_command(std::move(call));
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Any failed run ends the program with status 1, so no ratio is ever computed from a failure.
    if (failed) std::exit(1);
    return elapsed;
}

void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

fs::path make_data_home(const fs::path& root, const std::string& name) {
    fs::path home = root / name;
    fs::create_directories(home / "app.lumenbrook" / "resources");
    fs::create_directories(home / "app.lumenbrook" / "plugins");
    return home;
}

// File names are spread over a range instead of following creation order. For example, i = 1 gives
// preset-7919 and i = 13 gives 102947 % 100003 = 2944. Because 7919 is prime and does not divide
// 100003, the names are distinct for every i below 100003.
void fill_resources(const fs::path& home, int count) {
    for (int i = 0; i < count; ++i)
        write(home / "app.lumenbrook" / "resources" / ("preset-" + std::to_string(i * 7919 % 100003) + ".abr"), "data");
}

void fill_plugins(const fs::path& home, int count) {
    for (int i = 0; i < count; ++i) {
        fs::path dir = home / "app.lumenbrook" / "plugins" / ("plugin-" + std::to_string(i));
        fs::create_directories(dir / "ui");
        // Eight manifest fields per plugin. The display name follows `i * 31 % 997`, so names do
        // not follow folder order.
        nlohmann::json manifest = {{"id", "p" + std::to_string(i)}, {"name", "Plugin " + std::to_string(i * 31 % 997)},
                                   {"version", "1.0"},             {"entry", "ui/index.html"},
                                   {"icon", "icon.png"},            {"width", 320},
                                   {"height", 480},                 {"minAppVersion", "0.9"}};
        write(dir / "plugin.json", manifest.dump());
        write(dir / "ui" / "index.html", "<p>plugin</p>");
        write(dir / "icon.png", "png");
    }
}

// Spreads of `rounds` runs, the two sizes measured in alternation.
std::pair<bench::Spread, bench::Spread> measure(BenchApp& app, const std::string& command, const fs::path& small,
                                                const fs::path& large, int rounds) {
    std::vector<double> small_times, large_times;
    for (int round = 0; round < rounds; ++round) {
        ::setenv("XDG_DATA_HOME", small.c_str(), 1);
        small_times.push_back(time_command(app, command));
        ::setenv("XDG_DATA_HOME", large.c_str(), 1);
        large_times.push_back(time_command(app, command));
    }
    return {bench::spread_of(small_times), bench::spread_of(large_times)};
}

void report(const char* command, const char* small_label, const char* large_label, const bench::Spread& small,
            const bench::Spread& large) {
    std::printf("%-34s %-14s %s\n", command, small_label, bench::describe(small, "ms").c_str());
    // The limit printed here is the same 12 that the exit status checks.
    std::printf("%-34s %-14s %s   ratio of medians %.2fx (limit 12x)\n", command, large_label,
                bench::describe(large, "ms").c_str(), large.median / small.median);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "lumenbrook-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of `pattern` in place and creates the folder.
    fs::path root = ::mkdtemp(pattern.data());
    BenchApp app;

    fs::path small = make_data_home(root, "small"), large = make_data_home(root, "large");
    fill_resources(small, 1'000);
    fill_resources(large, 10'000);
    fill_plugins(small, 100);
    fill_plugins(large, 1'000);
    // Warm the file system caches before measuring.
    ::setenv("XDG_DATA_HOME", large.c_str(), 1);
    time_command(app, "list_user_resources");
    time_command(app, "discover_sidebar_plugins_command");

    // Fifteen rounds for the listing and nine for the plugin discovery.
    auto [list_small, list_large] = measure(app, "list_user_resources", small, large, 15);
    auto [plugins_small, plugins_large] = measure(app, "discover_sidebar_plugins_command", small, large, 9);
    report("list_user_resources", "1,000 files", "10,000 files", list_small, list_large);
    report("discover_sidebar_plugins_command", "100 folders", "1,000 folders", plugins_small, plugins_large);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    // Exits 0 only when both ratios of median milliseconds are at most 12, else 1.
    return list_large.median / list_small.median <= 12 && plugins_large.median / plugins_small.median <= 12 ? 0 : 1;
}
