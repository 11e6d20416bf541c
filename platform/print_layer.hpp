#pragma once

#include "platform/print_schema.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The printing layer as the printer listing and the print job use it: the
// spooler's printers, each printer's Print Schema capabilities, print tickets
// built one option at a time, and printing a PDF file under a ticket. Every
// failure is one of the short descriptions named below, which the host puts
// after a message prefix of its own. The CUPS back end implements it; unit
// tests replace it with a fake. A layer may keep what it learns for the rest
// of its life (the CUPS one stops asking a spooler that went silent), so each
// command call opens one of its own.
namespace lumenbrook::platform {

inline constexpr std::string_view ENUM_FAILED = "Failed to enum printer device";
inline constexpr std::string_view PROVIDER_FAILED = "Failed to open print ticket provider";
inline constexpr std::string_view STREAM_NOT_ALLOCATED = "Stream not allocated";
inline constexpr std::string_view CAPABILITIES_FAILED = "Cannot get print capabilities";
inline constexpr std::string_view STREAM_READ_FAILED = "Failed to read stream";
inline constexpr std::string_view CAPABILITIES_UNPARSABLE = "Failed to parse print capabilities";
inline constexpr std::string_view MERGE_REFUSED = "Failed to merge print tickets";
inline constexpr std::string_view TICKET_UNDECODABLE = "Failed to decode print ticket";
inline constexpr std::string_view INVALID_PATH = "Invalid path";
inline constexpr std::string_view DOCUMENT_UNOPENABLE = "Failed to open the document";

// A print ticket tied to one printer, open until it is finished or dropped.
// A merge that the printer refuses leaves the ticket as it was.
class PrintTicket {
public:
    virtual ~PrintTicket() = default;
    // Merges one option of a feature, as the printer's capabilities describe it.
    // Fails with STREAM_NOT_ALLOCATED, MERGE_REFUSED or TICKET_UNDECODABLE.
    virtual std::expected<void, std::string> merge_option(const platform::print_schema::QName& feature,
                                                          const platform::print_schema::Option& option) = 0;
    // Merges the job's copy count (the JobCopiesAllDocuments parameter).
    virtual std::expected<void, std::string> merge_copies(std::uint32_t copies) = 0;
    // The ticket's PrintTicket document. Does not fail.
    virtual std::string finish() = 0;
};

class PrintingLayer {
public:
    virtual ~PrintingLayer() = default;

    // The spooler's printers by name, each once, in the spooler's order.
    // Fails with ENUM_FAILED.
    virtual std::expected<std::vector<std::string>, std::string> list_printers() = 0;
    // The name of the default printer, when one exists.
    virtual std::optional<std::string> default_printer() = 0;
    // The printer's PrintCapabilities document as text. Fails with
    // PROVIDER_FAILED, STREAM_NOT_ALLOCATED, CAPABILITIES_FAILED or STREAM_READ_FAILED.
    virtual std::expected<std::string, std::string> read_capabilities(const std::string& printer) = 0;
    // An empty ticket for the printer. Fails with PROVIDER_FAILED.
    virtual std::expected<std::unique_ptr<PrintTicket>, std::string> start_ticket(const std::string& printer) = 0;
    // Sends every page of the PDF file at `path` to the printer as one job
    // named `job_name`, under the finished ticket; returns once the spooler has
    // taken the whole document. Fails with INVALID_PATH, DOCUMENT_UNOPENABLE or
    // the spooler's own description of what went wrong.
    virtual std::expected<void, std::string> print_pdf_file(const std::string& printer, const std::string& path,
                                                            std::string_view ticket, std::string_view job_name) = 0;
};

// The printer's capabilities read and parsed; a document that cannot be parsed
// fails with CAPABILITIES_UNPARSABLE.
std::expected<platform::print_schema::Document, std::string> read_printer_capabilities(PrintingLayer& layer,
                                                                             const std::string& printer);

}  // namespace lumenbrook::platform
