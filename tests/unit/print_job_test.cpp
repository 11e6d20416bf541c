/*
 * Tests the host's print path with a FakeLayer that records in a Journal every call it gets.
 * print_page_pdf checks the printer is listed, reads its capability XML, opens a ticket, merges
 * the job settings in a fixed order, stages the PDF in a file under TMPDIR and prints it.
 * submit_print_job first reads the percent-encoded settings header and the binary body. The
 * fixture points TMPDIR at its own folder, then checks that no staging file and no open ticket
 * remain.
 */
#include "host/print_job.hpp"
#include "host/printers.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lumenbrook;
using namespace lumenbrook::host;
namespace fs = std::filesystem;
namespace ps = lumenbrook::platform::print_schema;
using lumenbrook::testing::CapturedAnswer;
using lumenbrook::testing::FakeApp;

namespace {

// The printer offers two paper sizes (ISOA4 and a vendor Postcard), three duplex options, Color
// and Monochrome output, and both orientations. Settings are mapped onto these option names.
constexpr std::string_view CAPABILITIES = R"(<psf:PrintCapabilities version="1"
    xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
    xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"
    xmlns:v="urn:vendor">
  <psf:Feature name="psk:PageMediaSize">
    <psf:Option name="psk:ISOA4"/>
    <psf:Option name="v:Postcard"/>
  </psf:Feature>
  <psf:Feature name="psk:JobDuplexAllDocumentsContiguously">
    <psf:Option name="psk:OneSided"/><psf:Option name="psk:TwoSidedLongEdge"/><psf:Option name="psk:TwoSidedShortEdge"/>
  </psf:Feature>
  <psf:Feature name="psk:PageOutputColor"><psf:Option name="psk:Color"/><psf:Option name="psk:Monochrome"/></psf:Feature>
  <psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Portrait"/><psf:Option name="psk:Landscape"/></psf:Feature>
</psf:PrintCapabilities>)";

// Everything the fake was asked, in order.
struct Journal {
    std::vector<std::string> merges;       // "Feature=Option" or "copies=N"
    std::vector<std::string> refused;      // features (or "copies") whose merges are refused
    // Set while a FakeTicket exists, so a ticket left open after a job shows up here.
    bool ticket_open = false;
    std::optional<std::string> printed_path;
    std::string printed_bytes;
    std::string printed_ticket;
    std::string job_name;
    // Permission bits of the staged file, taken when it is printed.
    mode_t staged_mode = 0;
};

// Each merge appends an entry to the journal unless its feature is in the refused list, in which
// case it answers the platform's MERGE_REFUSED text. finish reports the merge count, so the
// printed ticket shows how many merges landed.
class FakeTicket : public platform::PrintTicket {
public:
    explicit FakeTicket(Journal& journal) : m_journal(journal) { m_journal.ticket_open = true; }
    ~FakeTicket() override { m_journal.ticket_open = false; }
    std::expected<void, std::string> merge_option(const ps::QName& feature, const ps::Option& option) override {
        // An option with no name is recorded with an empty option name.
        return merge(feature.local, feature.local + "=" + option.name.value_or(ps::QName{}).local);
    }
    std::expected<void, std::string> merge_copies(std::uint32_t copies) override {
        return merge("copies", "copies=" + std::to_string(copies));
    }
    std::string finish() override { return "ticket with " + std::to_string(m_journal.merges.size()) + " merges"; }

private:
    std::expected<void, std::string> merge(const std::string& what, std::string entry) {
        if (std::ranges::find(m_journal.refused, what) != m_journal.refused.end())
            return std::unexpected(std::string(platform::MERGE_REFUSED));
        m_journal.merges.push_back(std::move(entry));
        return {};
    }
    Journal& m_journal;
};

// Each call fails with its configured error when one is set. Otherwise it answers the printer
// list, the capability text, or a FakeTicket that writes into journal.
class FakeLayer : public platform::PrintingLayer {
public:
    std::expected<std::vector<std::string>, std::string> list_printers() override {
        if (enum_error) return std::unexpected(*enum_error);
        return printers;
    }
    std::optional<std::string> default_printer() override { return std::nullopt; }
    std::expected<std::string, std::string> read_capabilities(const std::string&) override {
        if (capabilities_error) return std::unexpected(*capabilities_error);
        return capabilities;
    }
    std::expected<std::unique_ptr<platform::PrintTicket>, std::string> start_ticket(const std::string&) override {
        if (ticket_error) return std::unexpected(*ticket_error);
        return std::make_unique<FakeTicket>(journal);
    }
    // The path, bytes, ticket, job name and mode are all recorded before print_error is checked,
    // so a failed print is still journaled.
    std::expected<void, std::string> print_pdf_file(const std::string&, const std::string& path, std::string_view ticket,
                                                    std::string_view job_name) override {
        journal.printed_path = path;
        std::ifstream in(path, std::ios::binary);
        journal.printed_bytes.assign(std::istreambuf_iterator<char>(in), {});
        journal.printed_ticket = ticket;
        journal.job_name = job_name;
        struct stat info{};
        // lstat reads the staged file's own mode, masked to the permission and special bits.
        if (::lstat(path.c_str(), &info) == 0) journal.staged_mode = info.st_mode & 07777;
        if (print_error) return std::unexpected(*print_error);
        return {};
    }

    std::vector<std::string> printers{"Office", "Lab"};
    std::string capabilities{CAPABILITIES};
    std::optional<std::string> enum_error, capabilities_error, ticket_error, print_error;
    Journal journal;
};

// Baseline settings for printer Lab; each case changes only the fields it tests.
PrintJobOptions options() {
    PrintJobOptions o;
    o.printer_id = "Lab";
    o.job_name = "Untitled";
    o.copies = 1;
    o.duplex = "none";
    o.color_mode = "color";
    o.quality = "normal";
    return o;
}

// A bare PDF header line, enough for a non-empty body.
const std::vector<std::uint8_t> PDF{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};

// Escapes every byte except ASCII letters, digits and -_.!~*'() as %XX with upper-case hex. For
// example '{' (0x7B) becomes %7B and a UTF-8 é becomes %C3%A9.
std::string percent_encoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

class PrintJob : public ::testing::Test {
protected:
    // TMPDIR is saved and pointed at the test folder, so staging files land where TearDown can
    // look for them.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) m_old_tmpdir = old;
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        // The shared layer is registered with the app, so commands invoked through m_app print
        // through the same FakeLayer the tests inspect.
        m_app.manage<host::ManagedPrintingLayer>([layer = m_layer] { return layer; });
    }
    void TearDown() override {
        if (m_old_tmpdir) ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else ::unsetenv("TMPDIR");
        // An empty folder shows that the staged PDF was removed after the job.
        EXPECT_TRUE(fs::is_empty(m_tmp.path())) << "a staging file was left behind";
        EXPECT_FALSE(m_layer->journal.ticket_open);
    }

    std::expected<int, std::string> print(const PrintJobOptions& o) { return host::print_page_pdf(*m_layer, o, PDF); }

    // Sends the body as a binary invoke and adds the x-lumenbrook-print header only when one is
    // given, so a missing header can be tested.
    CapturedAnswer submit(std::optional<std::string> header, std::span<const std::uint8_t> body) {
        shell::Headers headers;
        if (header) headers["x-lumenbrook-print"] = *header;
        return lumenbrook::testing::invoke_binary(m_app, "submit_print_job", body, headers);
    }
    // Sends the settings percent-encoded in the header, with the small PDF as the body.
    CapturedAnswer submit_settings(std::string_view json) { return submit(percent_encoded(json), PDF); }

    lumenbrook::testing::TempDir m_tmp;
    std::optional<std::string> m_old_tmpdir;
    std::shared_ptr<FakeLayer> m_layer = std::make_shared<FakeLayer>();
    FakeApp m_app;
};

// paper_id "idx:1" picks the second PageMediaSize option, Postcard, and 70000 copies are capped at
// 65535. The merges follow the order paper, duplex, colour, orientation, copies.
TEST_F(PrintJob, SettingsAreMergedInOrderFromTheCapabilities) {
    host::PrintJobOptions o = options();
    o.paper_id = "idx:1";
    o.duplex = "long";
    o.color_mode = "mono";   // only Monochrome is offered, never chosen for "mono"
    o.landscape = true;
    o.copies = 70000;
    o.job_name = "Brief an Zoë";
    ASSERT_EQ(print(o), 0);
    EXPECT_EQ(m_layer->journal.merges, (std::vector<std::string>{"PageMediaSize=Postcard",
                                                                 "JobDuplexAllDocumentsContiguously=TwoSidedLongEdge",
                                                                 "PageOrientation=Landscape", "copies=65535"}));
    EXPECT_EQ(m_layer->journal.printed_ticket, "ticket with 4 merges");
    EXPECT_EQ(m_layer->journal.job_name, "Brief an Zoë");
    EXPECT_EQ(m_layer->journal.printed_bytes, std::string(PDF.begin(), PDF.end()));
    // The staged file is readable and writable only by its owner.
    EXPECT_EQ(m_layer->journal.staged_mode, 0600u);
    const fs::path staged(*m_layer->journal.printed_path);
    EXPECT_EQ(staged.parent_path(), m_tmp.path());
    // The staged name starts with the prefix and the process id and ends in .pdf.
    EXPECT_TRUE(staged.filename().string().starts_with("lumenbrook-print-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(staged.extension(), ".pdf");
}

// Duplex matches only lower-case "short" and "long"; anything else gives OneSided. "mono" adds no
// colour merge, and any other colour mode, such as "Color" or "x", gives Color. Zero copies become
// 1. An unset or empty paper id, a name the printer lacks, or "idx:0" merges no paper.
TEST_F(PrintJob, TurnsSettingsIntoTicketOptions) {
    struct Case {
        std::optional<std::string> paper;
        std::string duplex;
        std::string color;
        std::uint32_t copies;
        std::vector<std::string> merges;
    };
    const Case cases[] = {
        {std::nullopt, "short", "color", 0,
         {"JobDuplexAllDocumentsContiguously=TwoSidedShortEdge", "PageOutputColor=Color", "PageOrientation=Portrait", "copies=1"}},
        {"", "Long", "Color", 65534,
         {"JobDuplexAllDocumentsContiguously=OneSided", "PageOutputColor=Color", "PageOrientation=Portrait", "copies=65534"}},
        {"ISOA4", "", "mono", 2,
         {"PageMediaSize=ISOA4", "JobDuplexAllDocumentsContiguously=OneSided", "PageOrientation=Portrait", "copies=2"}},
        // A paper id that no media size of the printer has prints on the printer's paper.
        {"NorthAmericaLetter", "none", "x", 1,
         {"JobDuplexAllDocumentsContiguously=OneSided", "PageOutputColor=Color", "PageOrientation=Portrait", "copies=1"}},
        {"idx:0", "none", "x", 1,
         {"JobDuplexAllDocumentsContiguously=OneSided", "PageOutputColor=Color", "PageOrientation=Portrait", "copies=1"}},
    };
    for (const Case& c : cases) {
        // Clearing the journal between cases keeps each comparison to a single job's merges.
        m_layer->journal = {};
        host::PrintJobOptions o = options();
        o.paper_id = c.paper;
        o.duplex = c.duplex;
        o.color_mode = c.color;
        o.copies = c.copies;
        EXPECT_EQ(print(o), 0);
        EXPECT_EQ(m_layer->journal.merges, c.merges) << c.paper.value_or("(none)") << " " << c.duplex;
    }
}

// A refused duplex, colour, orientation or copies merge is skipped and the job still prints. A
// refused paper merge fails the job before anything is printed.
TEST_F(PrintJob, RefusedMergesStopOnlyForPaper) {
    m_layer->journal.refused = {"JobDuplexAllDocumentsContiguously", "PageOutputColor", "PageOrientation", "copies"};
    host::PrintJobOptions o = options();
    o.paper_id = "ISOA4";
    EXPECT_EQ(print(o), 0);
    EXPECT_EQ(m_layer->journal.merges, std::vector<std::string>{"PageMediaSize=ISOA4"});

    m_layer->journal = {};
    m_layer->journal.refused = {"PageMediaSize"};
    // The message joins the job's paper-size text with the MERGE_REFUSED text from the ticket.
    EXPECT_EQ(print(o), std::unexpected(std::string("this printer would not take that paper size: Failed to merge print tickets")));
    EXPECT_FALSE(m_layer->journal.printed_path);
}

// Each case starts from a new FakeLayer and a reset TMPDIR, applies one fault and expects the
// exact message. Printer names match case-sensitively and are quoted as given. Unparseable
// capability XML has its own reason. A missing TMPDIR folder reports the OS error with its number.
TEST_F(PrintJob, EveryFailureHasItsMessage) {
    using Setup = void (*)(FakeLayer&, PrintJobOptions&);
    struct Case {
        Setup setup;
        std::string message;
    };
    const Case cases[] = {
        {[](FakeLayer& l, PrintJobOptions&) { l.enum_error = "Failed to enum printer device"; },
         "could not reach the print spooler: Failed to enum printer device"},
        {[](FakeLayer&, PrintJobOptions& o) { o.printer_id = "lab"; }, "printer \"lab\" is not available"},
        {[](FakeLayer& l, PrintJobOptions& o) { l.printers.clear(), o.printer_id = "Office"; }, "printer \"Office\" is not available"},
        {[](FakeLayer&, PrintJobOptions& o) { o.printer_id = "Lab \"2\""; }, "printer \"Lab \"2\"\" is not available"},
        {[](FakeLayer& l, PrintJobOptions&) { l.capabilities_error = "Cannot get print capabilities"; },
         "could not read what this printer supports: Cannot get print capabilities"},
        {[](FakeLayer& l, PrintJobOptions&) { l.capabilities = "<psf:PrintCapabilities"; },
         "could not read what this printer supports: Failed to parse print capabilities"},
        {[](FakeLayer& l, PrintJobOptions&) { l.ticket_error = "Failed to open print ticket provider"; },
         "could not prepare the print job: Failed to open print ticket provider"},
        {[](FakeLayer& l, PrintJobOptions&) { l.print_error = "Render error"; },
         "the page could not be sent to the printer: Render error"},
        {[](FakeLayer&, PrintJobOptions&) { ::setenv("TMPDIR", "/nonexistent/lumenbrook", 1); },
         "could not stage the page for printing: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        *m_layer = FakeLayer{};
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        host::PrintJobOptions o = options();
        c.setup(*m_layer, o);
        EXPECT_EQ(print(o), std::unexpected(c.message));
        // The ticket is closed on every failure path, including a failed print.
        EXPECT_FALSE(m_layer->journal.ticket_open);
    }
    ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
}

// Header and body are checked before any printing. A missing header, non-ASCII header bytes,
// broken or truncated escapes, unreadable or duplicate JSON fields and an empty body each fail
// with their own message. The last case shows that the header is checked before the body.
TEST_F(PrintJob, RequestChecksComeBeforeTheJob) {
    const std::string good = R"({"printerId":"Lab","jobName":"Page","copies":1,"duplex":"none","colorMode":"color","quality":"normal","landscape":false})";
    const std::vector<std::uint8_t> empty;
    struct Case {
        std::optional<std::string> header;
        bool empty_body;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, false, "missing X-LumenBrook-Print header"},
        {"%7B\xc3\xa9", false, "failed to convert header to a str"},
        {"%7B%zz", false, "bad percent-escape %zz"},
        {"%7", false, "truncated percent-escape in path"},
        {"", false, "bad print options: EOF while parsing a value at line 1 column 0"},
        {percent_encoded("{}"), false, "bad print options: missing field `printerId` at line 1 column 2"},
        {percent_encoded(R"({"printerId":"Lab","printerId":"Lab"})"), false,
         "bad print options: duplicate field `printerId` at line 1 column 30"},
        {percent_encoded(good), true, "nothing to print: the page document is empty"},
        {"", true, "bad print options: EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        CapturedAnswer answer = submit(c.header, c.empty_body ? std::span<const std::uint8_t>(empty) : std::span(PDF));
        ASSERT_EQ(answer.kind, CapturedAnswer::Kind::Failure) << c.message;
        EXPECT_EQ(answer.message(), c.message);
    }

    // A JSON invoke body is refused even with a good header, and nothing reaches the printer.
    CapturedAnswer json_body = lumenbrook::testing::invoke(m_app, "submit_print_job", nlohmann::json::object(),
                                                           {{"x-lumenbrook-print", percent_encoded(good)}});
    EXPECT_EQ(json_body.message(), "submit_print_job expects the page PDF as a binary invoke body (Uint8Array)");
    EXPECT_FALSE(m_layer->journal.printed_path);

    CapturedAnswer printed = submit_settings(good);
    EXPECT_EQ(printed.kind, CapturedAnswer::Kind::Json);
    // A successful job answers the JSON number 0.
    EXPECT_EQ(printed.text, "0");
}

// copies must be a u32 integer, so floats, exponents, negatives, overflow, null and strings all
// fail. Duplicate keys and trailing text are refused. The record may also be an array of exactly
// eight values in field order. Unknown object keys are ignored, and paperId may be null.
TEST_F(PrintJob, SettingsRecordIsReadStrictly) {
    auto settings = [](std::string_view copies, std::string_view extra = "") {
        return R"({"printerId":"Lab","jobName":"Page","copies":)" + std::string(copies) +
               R"(,"duplex":"none","colorMode":"color","quality":"normal","landscape":true)" + std::string(extra) + "}";
    };
    for (std::string_view copies : {"2.0", "-1", "4294967296", "1e2", "null", "\"2\""}) {
        auto read = host::read_print_job_options(settings(copies));
        EXPECT_FALSE(read.has_value()) << copies;
    }
    EXPECT_NE(host::read_print_job_options(settings("2.0")).error().find("u32"), std::string::npos);
    EXPECT_NE(host::read_print_job_options(R"({"printerId":5})").error().find("a string"), std::string::npos);
    EXPECT_NE(host::read_print_job_options(settings("1", R"(,"landscape":1)")).error().find("duplicate field `landscape`"),
              std::string::npos);
    EXPECT_NE(host::read_print_job_options("true").error().find("struct PrintJobOptions"), std::string::npos);
    EXPECT_NE(host::read_print_job_options(R"(["Lab","Page",1])").error().find("struct PrintJobOptions with 8 elements"),
              std::string::npos);
    EXPECT_NE(host::read_print_job_options(settings("1") + " x").error().find("trailing characters"), std::string::npos);

    // 4294967295 is the largest u32 and reads, and the unknown key with a nested value is skipped.
    auto read = host::read_print_job_options(settings("4294967295", R"(,"paperId":null,"extra":{"any":[1,2]})"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->copies, 4294967295u);
    EXPECT_EQ(read->paper_id, std::nullopt);
    EXPECT_TRUE(read->landscape);

    // The array order is printerId, jobName, copies, paperId, duplex, colorMode, quality,
    // landscape.
    auto array = host::read_print_job_options(R"( ["Lab","Page",3,"ISOA4","long","mono","draft",false] )");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->paper_id, "ISOA4");
    EXPECT_EQ(array->color_mode, "mono");
    // A ninth element makes the array the wrong length.
    EXPECT_FALSE(host::read_print_job_options(R"(["Lab","Page",3,null,"long","mono","draft",false,1])").has_value());

    // Zero copies print one; an extra key prints as if it were absent.
    EXPECT_EQ(submit_settings(settings("0", R"(,"tray":"upper")")).text, "0");
    // The last merge shows that zero copies went through as one.
    EXPECT_EQ(m_layer->journal.merges.back(), "copies=1");
}

}  // namespace
