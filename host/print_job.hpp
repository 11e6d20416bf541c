#pragma once

#include "platform/print_layer.hpp"
#include "shell/command_call.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Print job submission: the request of `submit_print_job` read and checked,
// a print ticket built from the job's settings and the printer's capabilities,
// and the page's PDF printed from a staging file that never outlives the call.
namespace lumenbrook::host {

// The job's settings as the print dialog sends them.
struct PrintJobOptions {
    std::string printer_id;
    std::string job_name;
    std::uint32_t copies = 0;
    std::optional<std::string> paper_id;
    std::string duplex;
    std::string color_mode;
    std::string quality;
    bool landscape = false;
};

// Reads the settings record from JSON text. The error is the reader's
// description ending " at line L column C".
std::expected<PrintJobOptions, std::string> read_print_job_options(std::string_view json_text);

// Prints the page; answers 0 or the message for the page.
std::expected<int, std::string> print_page_pdf(platform::PrintingLayer& layer, const PrintJobOptions& options,
                                               std::span<const std::uint8_t> pdf);

// Checks the request (settings header, then body) and prints it.
std::expected<int, std::string> decode_print_request(platform::PrintingLayer& layer, const shell::Headers& headers,
                                                     const shell::CallBody& body);

// The staging file for a job: "lumenbrook-print-<pid>-<nanoseconds since 1970>.pdf"
// in the temporary folder (TMPDIR, else /tmp).
std::filesystem::path staging_file_path(std::chrono::system_clock::time_point now);

}  // namespace lumenbrook::host
