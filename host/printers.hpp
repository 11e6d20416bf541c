#pragma once

#include "platform/print_layer.hpp"
#include "shell/app_handle.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The printer listing answered by `list_printers`: every printer of the
// printing layer with the papers and job options of its capabilities.
namespace lumenbrook::host {

struct PaperInfo {
    std::string id;
    std::string name;
    double width_pt = 0.0;
    double height_pt = 0.0;
    double printable_width_pt = 0.0;
    double printable_height_pt = 0.0;
    double margin_left_pt = 0.0;
    double margin_top_pt = 0.0;
};

struct PrinterInfo {
    std::string id;
    std::string name;
    bool is_default = false;
    std::optional<std::string> location;
    std::optional<std::string> model;
    std::string state;
    bool accepting_jobs = false;
    std::vector<PaperInfo> papers;
    std::optional<std::string> default_paper_id;
    std::vector<std::string> duplex_modes;
    std::vector<std::string> color_modes;
    std::vector<std::string> qualities;
    std::vector<std::uint32_t> resolutions_dpi;
    std::uint32_t max_copies = 1;
};

struct PrinterList {
    std::vector<PrinterInfo> printers;
    std::optional<std::string> warning;
};

// The listing of one PrintCapabilities document (the printer's name and
// default flag aside).
PrinterInfo printer_info_from_capabilities(const platform::print_schema::Document& capabilities);

PrinterList build_printer_list(platform::PrintingLayer& layer);

// The JSON text of the listing: every key in order, null for absent values,
// doubles in their shortest round-trip form with the decimal point kept.
std::string printer_list_json(const PrinterList& list);

// The printing back end of the print commands, managed by the application:
// `open_layer` gives the layer that serves one call.
struct ManagedPrintingLayer {
    std::function<std::shared_ptr<platform::PrintingLayer>()> open_layer;
};

// The layer for one call of a print command. Fails with "the printing layer
// is not set up" when the application manages none: a command never picks a
// spooler of its own.
std::expected<std::shared_ptr<platform::PrintingLayer>, std::string> printing_layer_for(shell::AppHandle* app);

}  // namespace lumenbrook::host
