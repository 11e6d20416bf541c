/*
 * Takes a print request made of options in a percent-encoded header and a PDF body, and hands it
 * to the platform printing layer. submit_print_job gets the layer, and decode_print_request checks
 * the header and the body before print_page_pdf looks up the printer by id and reads its
 * capabilities. print_page_pdf then builds a ticket by merging paper, duplex, colour, orientation
 * and copies. Once the ticket is finished, the PDF is written to a new staging file in the
 * temporary folder and the layer prints that file. The staging file is removed when print_page_pdf
 * returns, whether or not printing succeeded.
 */
#include "host/print_job.hpp"

#include "base/os_error.hpp"
#include "base/strict_json.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "host/commands.hpp"
#include "host/path_header.hpp"
#include "host/print_media.hpp"
#include "host/printers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace lumenbrook::host {
namespace {

using platform::print_schema::psk;

// The strings are the JSON keys; every field is required except paperId.
constexpr strict_json::Field PRINT_JOB_OPTION_FIELDS[] = {
    strict_json::field<&PrintJobOptions::printer_id>("printerId"),
    strict_json::field<&PrintJobOptions::job_name>("jobName"),
    strict_json::field<&PrintJobOptions::copies>("copies"),
    strict_json::field<&PrintJobOptions::paper_id>("paperId", strict_json::Presence::Optional),
    strict_json::field<&PrintJobOptions::duplex>("duplex"),
    strict_json::field<&PrintJobOptions::color_mode>("colorMode"),
    strict_json::field<&PrintJobOptions::quality>("quality"),
    strict_json::field<&PrintJobOptions::landscape>("landscape"),
};

// The record type is built once, on the first call, as a function-local static.
const strict_json::RecordType<PrintJobOptions>& print_job_options_type() {
    static const strict_json::RecordType<PrintJobOptions> type{{"PrintJobOptions", PRINT_JOB_OPTION_FIELDS}};
    return type;
}

std::string with_prefix(std::string_view prefix, std::string_view description) {
    return std::string(prefix) + std::string(description);
}

// Merges the first option of `feature` that carries `keyword`. A printer
// without it, or a refused merge, leaves the setting to the printer.
void merge_keyword(platform::PrintTicket& ticket, const platform::print_schema::Document& capabilities, std::string_view feature,
                   std::string_view keyword) {
    const platform::print_schema::Feature* offered = capabilities.feature(psk(feature));
    // A printer that does not list the feature leaves the ticket untouched.
    if (offered == nullptr) return;
    // The first option that carries the keyword wins, in the order the capabilities list them.
    auto option = std::ranges::find_if(offered->options, [&](const platform::print_schema::Option& o) { return o.carries(keyword); });
    if (option != offered->options.end()) (void)ticket.merge_option(offered->name, *option);
}

// The staging file, created new so that a name planted in the shared
// temporary folder is never followed or reused, and removed when dropped.
class StagingFile {
public:
    // Nothing is created here; the file appears only in write.
    explicit StagingFile(std::filesystem::path path) : m_path(std::move(path)) {}
    // The descriptor is closed before the unlink. The file is removed only if this object's own
    // open created it, so a name that already existed is never deleted.
    ~StagingFile() {
        m_fd = UniqueFd();
        if (m_created) ::unlink(m_path.c_str());
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    // Creates the file, writes every byte, flushes it to the disk and closes it.
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) {
        // O_EXCL makes the open fail when the name exists, and mode 0600 keeps the file readable
        // by its owner only.
        m_fd = UniqueFd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_fd) return failure();
        // This is set only after a successful open, so the destructor removes only the file this
        // object made.
        m_created = true;
        if (int error = write_all(m_fd.get(), bytes.data(), bytes.size())) return std::unexpected(os_error_text(error));
        // The file is flushed before closing so the printing layer reads the complete page.
        if (::fsync(m_fd.get()) != 0) return failure();
        if (int error = m_fd.close(); error != 0) return std::unexpected(os_error_text(error));
        return {};
    }

    const std::filesystem::path& path() const { return m_path; }

private:
    // errno is read at this call, so it must come right after the call that failed.
    std::expected<void, std::string> failure() const { return std::unexpected(os_error_text(errno)); }

    std::filesystem::path m_path;
    UniqueFd m_fd;
    bool m_created = false;
};

}  // namespace

std::expected<PrintJobOptions, std::string> read_print_job_options(std::string_view json_text) {
    return strict_json::read_record(json_text, print_job_options_type());
}

// Uses TMPDIR when it is set and non-empty, otherwise /tmp. The name joins the process id with the
// nanoseconds since the epoch, for example /tmp/lumenbrook-print-4321-1500000000.pdf at 1.5 s; a
// time before the epoch clamps to 0.
std::filesystem::path staging_file_path(std::chrono::system_clock::time_point now) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::filesystem::path folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return folder / ("lumenbrook-print-" + std::to_string(::getpid()) + "-" + std::to_string(std::max<std::int64_t>(nanoseconds, 0)) +
                     ".pdf");
}

std::expected<int, std::string> print_page_pdf(platform::PrintingLayer& layer, const PrintJobOptions& options,
                                               std::span<const std::uint8_t> pdf) {
    // The printer list is read again for each job, and the printer must match options.printer_id
    // exactly.
    auto printers = layer.list_printers();
    if (!printers) return std::unexpected(with_prefix("could not reach the print spooler: ", printers.error()));
    auto printer = std::ranges::find(*printers, options.printer_id);
    if (printer == printers->end()) return std::unexpected("printer \"" + options.printer_id + "\" is not available");

    auto capabilities = platform::read_printer_capabilities(layer, *printer);
    if (!capabilities) return std::unexpected(with_prefix("could not read what this printer supports: ", capabilities.error()));
    auto ticket = layer.start_ticket(*printer);
    if (!ticket) return std::unexpected(with_prefix("could not prepare the print job: ", ticket.error()));

    // An absent or empty paperId leaves the paper to the printer, and so does an id not among the
    // numbered media. A refused paper merge fails the job, unlike the keyword merges below.
    if (options.paper_id && !options.paper_id->empty()) {
        auto media = numbered_media_options(*capabilities);
        auto paper = std::ranges::find(media, *options.paper_id, &NumberedMediaOption::id);
        if (paper != media.end())
            if (auto merged = (*ticket)->merge_option(psk("PageMediaSize"), *paper->option); !merged)
                return std::unexpected(with_prefix("this printer would not take that paper size: ", merged.error()));
    }
    // "short" maps to TwoSidedShortEdge and "long" to TwoSidedLongEdge; any other value is
    // one-sided.
    merge_keyword(**ticket, *capabilities, "JobDuplexAllDocumentsContiguously",
                  options.duplex == "short"  ? "TwoSidedShortEdge"
                  : options.duplex == "long" ? "TwoSidedLongEdge"
                                             : "OneSided");
    // Only "mono" selects grayscale; any other colour mode asks for colour.
    merge_keyword(**ticket, *capabilities, "PageOutputColor", options.color_mode == "mono" ? "Grayscale" : "Color");
    merge_keyword(**ticket, *capabilities, "PageOrientation", options.landscape ? "Landscape" : "Portrait");
    (void)(*ticket)->merge_copies(std::clamp<std::uint32_t>(options.copies, 1, 65535));
    // The ticket is turned into text before it is dropped, and only that text goes on to
    // print_pdf_file.
    std::string finished = (*ticket)->finish();
    ticket->reset();

    // staging lives until this function returns, so the file is removed after print_pdf_file, on
    // success or failure.
    StagingFile staging(staging_file_path(std::chrono::system_clock::now()));
    if (auto written = staging.write(pdf); !written)
        return std::unexpected(with_prefix("could not stage the page for printing: ", written.error()));
    auto printed = layer.print_pdf_file(*printer, staging.path().string(), finished, options.job_name);
    if (!printed) return std::unexpected(with_prefix("the page could not be sent to the printer: ", printed.error()));
    // 0 is the answer on success.
    return 0;
}

std::expected<int, std::string> decode_print_request(platform::PrintingLayer& layer, const shell::Headers& headers,
                                                     const shell::CallBody& body) {
    // The header is looked up under its lower-case name.
    auto header = headers.find("x-lumenbrook-print");
    if (header == headers.end()) return std::unexpected("missing X-LumenBrook-Print header");
    // Bytes outside visible ASCII and tab fail here, before any decoding.
    if (!is_header_text(header->second)) return std::unexpected("failed to convert header to a str");
    auto decoded = decode_path_header(header->second);
    if (!decoded) return std::unexpected(decoded.error());
    auto options = read_print_job_options(*decoded);
    if (!options) return std::unexpected(with_prefix("bad print options: ", options.error()));
    // The PDF must arrive as a binary body; any other kind of body fails.
    const auto* pdf = std::get_if<ByteBuffer>(&body);
    if (pdf == nullptr)
        return std::unexpected("submit_print_job expects the page PDF as a binary invoke body (Uint8Array)");
    // An empty document is refused before the printer is contacted.
    if (pdf->empty()) return std::unexpected("nothing to print: the page document is empty");
    return print_page_pdf(layer, *options, pdf->bytes());
}

void submit_print_job(HostCommandCall&& call) {
    auto layer = printing_layer_for(call.app);
    if (!layer) return call.fail_message(layer.error());
    auto answer = decode_print_request(**layer, call.headers, call.body);
    if (!answer) return call.fail_message(answer.error());
    // The success value is sent as JSON text, so a printed job answers "0".
    call.answer_json(std::to_string(*answer));
}

}  // namespace lumenbrook::host
