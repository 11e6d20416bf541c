// Times the font listing's walk against `fc-scan` over one folder of at least
// 2,000 font files, side by side in one run, and reports each one's peak
// memory. The folder is filled with copies of the system's font files (or of
// the folders named with --source) and removed at the end.
//
//   fonts_bench [--files N] [--runs R] [--source FOLDER]... [--keep]

#include "host/system_fonts.hpp"
#include "platform/linux/font_database.hpp"
#include "platform/linux/font_faces.hpp"
#include "platform/linux/font_folders.hpp"
#include "spread.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double seconds;
    long peak_kib;
};

// Runs `work` in a child process and measures its wall time and peak
// resident memory, so both contenders are measured the same way.
template <class Work>
Run measure(Work work) {
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) _exit(work());
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "fonts_bench: a measured run failed\n");
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

int run_fc_scan(const std::string& folder) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("fc-scan", "fc-scan", folder.c_str(), static_cast<char*>(nullptr));
    return 127;
}

int run_listing(const std::string& folder) {
    // What list_system_fonts does, with the bench folder in place of the
    // configured ones: load fontconfig's configuration, walk, answer.
    auto database = lumenbrook::platform::linux::make_fontconfig_font_database();
    (void)database->font_folders();
    std::string answer = lumenbrook::host::list_fonts_in_folders_json(*database->face_reader(), {folder});
    return answer.size() > 2 ? 0 : 1;
}

// Median, minimum and maximum of the wall times (ms) and of the peaks (KiB).
std::pair<lumenbrook::bench::Spread, lumenbrook::bench::Spread> spreads(const std::vector<Run>& runs) {
    std::vector<double> ms, kib;
    for (const Run& run : runs) {
        ms.push_back(run.seconds * 1e3);
        kib.push_back(static_cast<double>(run.peak_kib));
    }
    return {lumenbrook::bench::spread_of(ms), lumenbrook::bench::spread_of(kib)};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t wanted = 2000;
    int runs = lumenbrook::bench::MIN_RUNS;
    bool keep = false;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) wanted = std::stoul(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(lumenbrook::bench::MIN_RUNS, std::stoi(argv[++i]));
        else if (arg == "--source" && i + 1 < argc) sources.push_back(argv[++i]);
        else if (arg == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: fonts_bench [--files N] [--runs R] [--source FOLDER]... [--keep]\n");
            return 2;
        }
    }
    if (sources.empty()) sources = lumenbrook::platform::linux::configured_font_folders();

    std::vector<fs::path> originals;
    for (const std::string& source : sources) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && lumenbrook::host::is_font_file_name(it->path().filename().string()))
                originals.push_back(it->path());
        }
    }
    if (originals.empty()) {
        std::fprintf(stderr, "fonts_bench: no font files found to copy\n");
        return 1;
    }

    std::string pattern = (fs::temp_directory_path() / "lumenbrook-fonts-bench-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    std::uintmax_t bytes = 0;
    for (std::size_t n = 0; n < wanted; ++n) {
        const fs::path& original = originals[n % originals.size()];
        fs::path sub = folder / ("set" + std::to_string(n / 100));
        fs::create_directories(sub);
        fs::copy_file(original, sub / (std::to_string(n) + "-" + original.filename().string()));
        bytes += fs::file_size(original);
    }
    std::printf("folder: %s\nfiles: %zu copies of %zu system font files, %.1f MB\n", folder.c_str(), wanted,
                originals.size(), bytes / 1e6);

    lumenbrook::platform::linux::FreeTypeFaceReader reader;
    std::string answer = lumenbrook::host::list_fonts_in_folders_json(reader, {folder.string()});
    std::size_t faces = std::ranges::count(answer, '{');
    std::printf("listing: %zu faces, answer %.1f kB\n", faces, answer.size() / 1e3);

    // One unmeasured round of each first, so both read from the page cache.
    measure([&] { return run_listing(folder.string()); });
    measure([&] { return run_fc_scan(folder.string()); });
    std::vector<Run> listing, scan;
    for (int i = 0; i < runs; ++i) {
        listing.push_back(measure([&] { return run_listing(folder.string()); }));
        scan.push_back(measure([&] { return run_fc_scan(folder.string()); }));
    }
    using lumenbrook::bench::describe;
    auto [ours, ours_peak] = spreads(listing);
    auto [theirs, theirs_peak] = spreads(scan);
    std::printf("%d rounds each, alternating\n", runs);
    std::printf("list_system_fonts walk: %s, peak %s\n", describe(ours, "ms", 1).c_str(),
                describe(ours_peak, "KiB", 0).c_str());
    std::printf("fc-scan:                %s, peak %s\n", describe(theirs, "ms", 1).c_str(),
                describe(theirs_peak, "KiB", 0).c_str());
    std::printf("ratio of medians: %.3f (target at most 0.5)\n", ours.median / theirs.median);

    if (!keep) fs::remove_all(folder);
    return ours.median <= 0.5 * theirs.median ? 0 : 3;
}
