// The printing commands against a private CUPS scheduler (see CMakeLists.txt):
// the listing agrees with what ipptool reports, and a submitted page arrives
// with the settings of its ticket.
#include "fake_scheduler.hpp"
#include "host/printers.hpp"
#include "platform/linux/cups_printing.hpp"
#include "support/fake_app.hpp"

#include <array>
#include <chrono>
#include <cups/cups.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeScheduler;
using lumenbrook::testing::SchedulerPace;
using nlohmann::json;

namespace {

// An application whose print commands print through CUPS, as the program's
// do; a test of a scheduler that stops answering lowers the job's bound.
struct CupsApp : lumenbrook::testing::FakeApp {
    explicit CupsApp(std::chrono::milliseconds job_timeout = lumenbrook::platform::linux::JOB_NO_PROGRESS_TIMEOUT) {
        manage<lumenbrook::host::ManagedPrintingLayer>([job_timeout] {
            return std::shared_ptr(lumenbrook::platform::linux::make_cups_printing_layer_with_job_timeout(job_timeout));
        });
    }
};

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer{};
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
    ::pclose(pipe);
    return output;
}

std::string scheduler_uri(std::string_view resource) {
    std::string uri = "ipp://";
    for (char c : std::string(std::getenv("LUMENBROOK_CUPS_DIR")) + "/cups.sock") uri += c == '/' ? std::string("%2F") : std::string(1, c);
    return uri + "/" + std::string(resource);
}

// Rows of ipptool's CSV output (-c), each as column name to value.
std::vector<std::map<std::string, std::string>> ipptool(std::string_view resource, std::string_view test) {
    std::string output = run("ipptool -c '" + scheduler_uri(resource) + "' " + LUMENBROOK_CUPS_TEST_SOURCE_DIR + "/" +
                             std::string(test) + " 2>&1");
    auto fields = [](std::string_view line) {
        std::vector<std::string> cells(1);
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) cells.emplace_back();
            else cells.back() += c;
        }
        return cells;
    };
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> header;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string_view line(output.data() + start, (end == std::string::npos ? output.size() : end) - start);
        start = end == std::string::npos ? output.size() : end + 1;
        if (line.empty()) continue;
        if (header.empty()) {
            header = fields(line);
            continue;
        }
        auto cells = fields(line);
        auto& row = rows.emplace_back();
        for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    }
    return rows;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        std::size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// A one-page PDF of US Letter size with a blue square.
std::vector<std::uint8_t> letter_pdf() {
    const std::string stream = "0 0 1 rg 72 72 144 144 re f";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return {pdf.begin(), pdf.end()};
}

// Every byte escaped, the heaviest form a header can take.
std::string percent_encoded(std::string_view text) {
    std::string out;
    char escape[4];
    for (unsigned char c : text) {
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        out += escape;
    }
    return out;
}

CapturedAnswer submit(CupsApp& app, const json& settings, std::vector<std::uint8_t> pdf = letter_pdf()) {
    return lumenbrook::testing::invoke_binary(app, "submit_print_job", std::move(pdf),
                                              {{"x-lumenbrook-print", percent_encoded(settings.dump())}});
}

// The one-page PDF grown by a comment to `size` bytes, more than the socket
// holds, so that a scheduler that does not read it keeps the writer waiting.
std::vector<std::uint8_t> large_pdf(std::size_t size) {
    std::vector<std::uint8_t> pdf = letter_pdf();
    std::string comment = "%" + std::string(size - pdf.size() - 2, 'x') + "\n";
    pdf.insert(pdf.begin() + 9, comment.begin(), comment.end());  // after the "%PDF-1.4" line
    return pdf;
}

TEST(CupsPrinting, ListingAgreesWithIpptool) {
    CupsApp app;
    CapturedAnswer answer = lumenbrook::testing::invoke(app, "list_printers");
    ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << answer.text;
    json list = answer.json();
    EXPECT_TRUE(list["warning"].is_null());

    std::vector<std::string> queues;
    for (const auto& row : ipptool("", "get-printers.test")) queues.push_back(row.at("printer-name"));
    ASSERT_EQ(queues, (std::vector<std::string>{"LumenBrookDuplex", "LumenBrookPDF"}));
    ASSERT_EQ(list["printers"].size(), queues.size());

    for (std::size_t i = 0; i < queues.size(); ++i) {
        const json& printer = list["printers"][i];
        SCOPED_TRACE(queues[i]);
        EXPECT_EQ(printer["id"], queues[i]);
        EXPECT_EQ(printer["name"], queues[i]);
        EXPECT_EQ(printer["isDefault"], queues[i] == "LumenBrookPDF");
        EXPECT_EQ(printer["state"], "idle");
        EXPECT_EQ(printer["acceptingJobs"], true);

        auto rows = ipptool("printers/" + queues[i], "get-printer-attributes.test");
        ASSERT_EQ(rows.size(), 1u);
        const auto& attributes = rows[0];

        std::vector<std::string> sizes;
        for (const std::string& media : split(attributes.at("media-supported")))
            if (!media.starts_with("custom_min_") && !media.starts_with("custom_max_")) sizes.push_back(media);
        ASSERT_EQ(printer["papers"].size(), sizes.size());
        EXPECT_EQ(printer["defaultPaperId"], printer["papers"][0]["id"]);
        // Every size keeps the dimensions of its PWG name (to a tenth of a point).
        const std::regex dimensions(R"(_([0-9.]+)x([0-9.]+)(mm|in)$)");
        for (std::size_t p = 0; p < sizes.size(); ++p) {
            std::smatch match;
            ASSERT_TRUE(std::regex_search(sizes[p], match, dimensions)) << sizes[p];
            double scale = match[3] == "in" ? 72.0 : 72.0 / 25.4;
            EXPECT_NEAR(printer["papers"][p]["widthPt"].get<double>(), std::stod(match[1]) * scale, 0.1) << sizes[p];
            EXPECT_NEAR(printer["papers"][p]["heightPt"].get<double>(), std::stod(match[2]) * scale, 0.1) << sizes[p];
            EXPECT_FALSE(printer["papers"][p]["name"].get<std::string>().empty());
        }

        json duplex = json::array({"none"});
        for (const std::string& sides : split(attributes.at("sides-supported"))) {
            if (sides == "two-sided-long-edge") duplex.push_back("long");
            if (sides == "two-sided-short-edge") duplex.push_back("short");
        }
        EXPECT_EQ(printer["duplexModes"], duplex);

        json colors = json::array();
        for (const std::string& mode : split(attributes.at("print-color-mode-supported"))) {
            const char* wanted = mode == "color" ? "color" : mode == "monochrome" || mode == "bi-level" ? "mono" : nullptr;
            if (wanted != nullptr && (colors.empty() || colors.back() != wanted)) colors.push_back(wanted);
        }
        EXPECT_EQ(printer["colorModes"], colors);

        std::vector<std::uint32_t> resolutions;
        for (const std::string& resolution : split(attributes.at("printer-resolution-supported")))
            resolutions.push_back(static_cast<std::uint32_t>(std::stoul(resolution)));
        std::sort(resolutions.begin(), resolutions.end());
        EXPECT_EQ(printer["resolutionsDpi"].get<std::vector<std::uint32_t>>(), resolutions);

        const std::string& copies = attributes.at("copies-supported");
        EXPECT_EQ(printer["maxCopies"], std::stoul(copies.substr(copies.find('-') + 1)));
    }
    EXPECT_EQ(list["printers"][0]["duplexModes"], json::array({"none", "long", "short"}));
}

// Sizes that libcups has a name for are named so, marked where the queue
// prints them without margins; a custom size keeps its dimensions.
TEST(CupsPrinting, PapersCarryTheNamesCupsGivesThem) {
    CupsApp app;
    const json list = lumenbrook::testing::invoke(app, "list_printers").json();
    auto name_of = [&](std::string_view queue, std::string_view paper) {
        for (const json& printer : list["printers"])
            if (printer["id"] == queue)
                for (const json& candidate : printer["papers"])
                    if (candidate["id"] == paper) return candidate["name"].get<std::string>();
        return std::string("(no such paper)");
    };
    const std::array<std::array<std::string_view, 3>, 5> cases{{
        {"LumenBrookDuplex", "ISOA4", "A4"},
        {"LumenBrookDuplex", "NorthAmericaLetter", "US Letter"},
        {"LumenBrookPDF", "ISOA4", "A4 (Borderless)"},
        {"LumenBrookPDF", "NorthAmericaLegal", "US Legal (Borderless)"},
        {"LumenBrookPDF", "idx:3", "16 x 20 \" (Borderless)"},
    }};
    for (const auto& [queue, paper, name] : cases) EXPECT_EQ(name_of(queue, paper), name) << queue << " " << paper;
}

TEST(CupsPrinting, SubmittedPageArrivesAsPdfOfTheChosenPaper) {
    const std::string title = "lumenbrook-cups-test-" + std::to_string(::getpid());
    const fs::path output_dir = fs::path(::getpwuid(::getuid())->pw_dir) / "PDF";
    CupsApp app;
    // The chosen paper as the listing gives it: ISO C5, which the PDF printer offers.
    json paper;
    const json list = lumenbrook::testing::invoke(app, "list_printers").json();
    for (const json& printer : list["printers"])
        if (printer["id"] == "LumenBrookPDF")
            for (const json& candidate : printer["papers"])
                if (candidate["id"] == "ISOC5") paper = candidate;
    ASSERT_FALSE(paper.is_null());
    json settings = {{"printerId", "LumenBrookPDF"}, {"jobName", title}, {"copies", 1}, {"paperId", "ISOC5"},
                     {"duplex", "none"}, {"colorMode", "color"}, {"quality", "normal"}, {"landscape", false}};
    auto remove_earlier = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(output_dir, ignored))
            if (entry.path().filename().string().starts_with(title)) fs::remove(entry.path(), ignored);
    };
    remove_earlier();
    CapturedAnswer answer = submit(app, settings);
    ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Json) << answer.text;
    EXPECT_EQ(answer.text, "0");

    // cups-pdf names its output after the job; wait until the file reads as a PDF.
    std::string info;
    fs::path arrived;
    for (int attempt = 0; attempt < 300 && info.find("Page size:") == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(output_dir, ignored))
            if (entry.path().filename().string().starts_with(title)) arrived = entry.path();
        if (!arrived.empty()) info = run("pdfinfo '" + arrived.string() + "' 2>/dev/null");
    }
    ASSERT_FALSE(arrived.empty()) << "no PDF arrived in " << output_dir;
    std::smatch match;
    const std::regex page_size(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)");
    ASSERT_TRUE(std::regex_search(info, match, page_size)) << info;
    // The PDF printer rounds its page sizes to whole points.
    EXPECT_NEAR(std::stod(match[1]), paper["widthPt"].get<double>(), 1.0) << info;
    EXPECT_NEAR(std::stod(match[2]), paper["heightPt"].get<double>(), 1.0) << info;
    remove_earlier();
}

// Submits a page to LumenBrookDuplex and answers the job's attributes as the
// scheduler holds them (empty when the job is not found).
std::map<std::string, std::string> submitted_duplex_job(json settings) {
    static int jobs = 0;
    const std::string title = "lumenbrook-duplex-" + std::to_string(::getpid()) + "-" + std::to_string(++jobs);
    settings["printerId"] = "LumenBrookDuplex";
    settings["jobName"] = title;
    CupsApp app;
    CapturedAnswer answer = submit(app, settings);
    EXPECT_EQ(answer.kind, CapturedAnswer::Kind::Json) << answer.text;
    for (const auto& row : ipptool("printers/LumenBrookDuplex", "get-jobs.test"))
        if (row.count("job-name") && row.at("job-name") == title) return row;
    return {};
}

TEST(CupsPrinting, TicketSettingsBecomeJobAttributes) {
    auto job = submitted_duplex_job({{"copies", 3}, {"paperId", "NorthAmericaLegal"}, {"duplex", "short"},
                                     {"colorMode", "mono"}, {"quality", "normal"}, {"landscape", true}});
    ASSERT_FALSE(job.empty()) << "the job was not found";
    EXPECT_EQ(job["media"], "na_legal_8.5x14in");
    EXPECT_EQ(job["sides"], "two-sided-short-edge");
    EXPECT_EQ(job["print-color-mode"], "monochrome");
    EXPECT_EQ(job["orientation-requested"], "landscape");
    EXPECT_EQ(job["copies"], "3");
}

// The queue takes at most 9999 copies; a larger count prints as many as that.
TEST(CupsPrinting, CopiesAboveTheQueuesLimitAreHeldAtIt) {
    auto job = submitted_duplex_job(
        {{"copies", 10000}, {"duplex", "none"}, {"colorMode", "color"}, {"quality", "normal"}, {"landscape", false}});
    ASSERT_FALSE(job.empty()) << "the job was not found";
    EXPECT_EQ(job["copies"], "9999");
}

// The user's own default (lpoptions in the home folder) wins over the
// scheduler's, as lpstat -d shows it.
TEST(CupsPrinting, TheUsersOwnDefaultIsTheDefault) {
    const fs::path lpoptions = fs::path(std::getenv("HOME")) / ".cups" / "lpoptions";
    fs::create_directories(lpoptions.parent_path());
    std::ofstream(lpoptions) << "Default LumenBrookDuplex\n";
    CupsApp app;
    const json list = lumenbrook::testing::invoke(app, "list_printers").json();
    const std::string shown = run("lpstat -d");
    fs::remove(lpoptions);
    EXPECT_EQ(shown, "system default destination: LumenBrookDuplex\n");
    ASSERT_EQ(list["printers"].size(), 2u) << list;
    for (const json& printer : list["printers"]) EXPECT_EQ(printer["isDefault"], printer["id"] == "LumenBrookDuplex") << printer["id"];
}

TEST(CupsPrinting, FailsForAnUnknownPrinterAndAnUnreachableScheduler) {
    CupsApp app;
    json settings = {{"printerId", "lumenbrookpdf"}, {"jobName", "x"}, {"copies", 1}, {"duplex", "none"},
                     {"colorMode", "color"}, {"quality", "normal"}, {"landscape", false}};
    EXPECT_EQ(submit(app, settings).message(), "printer \"lumenbrookpdf\" is not available");

    // libcups keeps the server it found first; point it elsewhere directly.
    std::string saved = cupsServer();
    cupsSetServer((std::string(std::getenv("LUMENBROOK_CUPS_DIR")) + "/missing.sock").c_str());
    EXPECT_EQ(lumenbrook::testing::invoke(app, "list_printers").json(),
              json::parse(R"({"printers":[],"warning":"could not reach the print spooler: Failed to enum printer device"})"));
    EXPECT_EQ(submit(app, settings).message(), "could not reach the print spooler: Failed to enum printer device");
    cupsSetServer(saved.c_str());
}

// Points libcups at a fake scheduler for one test.
class CupsPrintingAgainstAFakeScheduler : public ::testing::Test {
protected:
    CupsPrintingAgainstAFakeScheduler() : m_saved(cupsServer()) {}
    ~CupsPrintingAgainstAFakeScheduler() override { cupsSetServer(m_saved.c_str()); }

    FakeScheduler& start(std::vector<std::string> queues, std::function<bool(ipp_op_t)> held,
                         SchedulerPace pace = {}) {
        m_scheduler.emplace(fs::path(std::getenv("LUMENBROOK_CUPS_DIR")) / "fake.sock", std::move(queues), std::move(held),
                            pace);
        cupsSetServer(m_scheduler->socket().c_str());
        return *m_scheduler;
    }

    json settings_for(std::string_view printer) const {
        return {{"printerId", printer}, {"jobName", "held"}, {"copies", 1}, {"duplex", "none"},
                {"colorMode", "color"}, {"quality", "normal"}, {"landscape", false}};
    }

    std::string m_saved;
    std::optional<FakeScheduler> m_scheduler;
    CupsApp m_app;
};

// A scheduler that accepts and never answers: the listing and the job fail as
// for a scheduler that cannot be reached (how long that takes is measured in
// bench/printing).
TEST_F(CupsPrintingAgainstAFakeScheduler, ASchedulerThatNeverAnswersCountsAsUnreachable) {
    start({}, [](ipp_op_t) { return true; });
    EXPECT_EQ(lumenbrook::testing::invoke(m_app, "list_printers").json(),
              json::parse(R"({"printers":[],"warning":"could not reach the print spooler: Failed to enum printer device"})"));
    EXPECT_EQ(submit(m_app, settings_for("Q1")).message(), "could not reach the print spooler: Failed to enum printer device");
}

// Queues whose attributes never come are listed as fallback entries, and after
// the first silence no other queue is asked.
TEST_F(CupsPrintingAgainstAFakeScheduler, QueuesWhoseAttributesNeverComeAreFallbackEntries) {
    FakeScheduler& scheduler = start({"Q1", "Q2", "Q3"}, [](ipp_op_t op) { return op == IPP_OP_GET_PRINTER_ATTRIBUTES; });
    const json list = lumenbrook::testing::invoke(m_app, "list_printers").json();
    ASSERT_EQ(list["printers"].size(), 3u) << list;
    for (const json& printer : list["printers"]) {
        EXPECT_EQ(printer["state"], "unknown") << printer;
        EXPECT_EQ(printer["acceptingJobs"], false);
        EXPECT_EQ(printer["papers"], json::array());
        EXPECT_EQ(printer["maxCopies"], 1);
    }
    EXPECT_EQ(list["printers"][0]["isDefault"], true);
    EXPECT_TRUE(list["warning"].is_null());
    EXPECT_EQ(scheduler.received(IPP_OP_GET_PRINTER_ATTRIBUTES), 1);
}

// A scheduler that is alive but slow takes the document after a pause, or
// answers a while after it, each longer than any answer of the listing may
// take: the job waits, with the program's own bound, and prints.
TEST_F(CupsPrintingAgainstAFakeScheduler, ASlowSchedulerTakesTheWholeJob) {
    using namespace std::chrono_literals;
    struct Case {
        const char* scheduler;
        SchedulerPace pace;
    };
    const Case cases[] = {
        {"takes the document 5 s late", {.before_document = 5s}},
        {"answers 5 s after the document", {.before_answer = 5s}},
    };
    const std::vector<std::uint8_t> pdf = large_pdf(4 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheduler);
        m_scheduler.reset();
        FakeScheduler& scheduler = start({"Q1"}, [](ipp_op_t) { return false; }, c.pace);
        CupsApp app;
        CapturedAnswer answer = submit(app, settings_for("Q1"), pdf);
        EXPECT_EQ(answer.text, "0") << answer.message();
        EXPECT_EQ(scheduler.document_bytes(), pdf.size());
    }
}

// A scheduler that stops answering, before the job, in the middle of its
// document or once it has taken the document, ends the job with the
// timeout's text when it has made no progress for the job's bound (lowered
// here from the program's 30 s); a job is never reported printed without the
// scheduler's answer.
TEST_F(CupsPrintingAgainstAFakeScheduler, AJobTheSchedulerStopsTakingFailsWithTheTimeout) {
    using namespace std::chrono_literals;
    struct Case {
        const char* scheduler;
        std::optional<ipp_op_t> held;
        SchedulerPace pace;
    };
    const Case cases[] = {
        {"never answers the job's creation", IPP_OP_CREATE_JOB, {}},
        {"never reads the document", IPP_OP_SEND_DOCUMENT, {}},
        {"reads the document and never answers", std::nullopt, {.before_answer = 1h}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheduler);
        m_scheduler.reset();
        start({"Q1"}, [&c](ipp_op_t op) { return op == c.held; }, c.pace);
        CupsApp app(1s);
        EXPECT_EQ(submit(app, settings_for("Q1"), large_pdf(4 << 20)).message(),
                  "the page could not be sent to the printer: Connection timed out (os error 110)");
    }
}

}  // namespace
