/*
 * Builds the printer listing that list_printers answers. The managed printing layer names the
 * printers and the default one. For each printer the capabilities document is read and turned into
 * papers, duplex and color modes, resolutions and a copy limit; the papers use the shared media
 * numbering. When a document cannot be read, a fixed fallback entry stands in. The listing is then
 * written as JSON, with a fixed key order, through WireJsonWriter.
 */
#include "host/printers.hpp"

#include "base/wire_json.hpp"
#include "host/commands.hpp"
#include "host/print_media.hpp"

#include <algorithm>

namespace lumenbrook::host {
namespace {

using platform::print_schema::Document;
using platform::print_schema::Option;
using platform::print_schema::psf;
using platform::print_schema::psk;
using platform::print_schema::QName;

// This text is followed by the layer's ENUM_FAILED message when listing the printers fails.
constexpr std::string_view SPOOLER_UNREACHABLE = "could not reach the print spooler: ";
constexpr std::string_view NO_PRINTERS = "no printers are set up on this system";
constexpr std::string_view NO_PRINTING_LAYER = "the printing layer is not set up";

// The integer of a scored property: its own value, or the DefaultValue of the
// parameter it refers to. Anything but an xsd:integer reads as 0.
std::int64_t scored_integer(const Document& capabilities, const Option& option, const QName& name) {
    // A missing scored property gives 0, which read_papers and read_resolutions then treat as
    // unusable.
    const platform::print_schema::ScoredProperty* scored = option.scored_property(name);
    if (scored == nullptr) return 0;
    const platform::print_schema::Value* value = nullptr;
    // A parameter reference wins over any inline value: the integer comes from the DefaultValue of
    // the referenced ParameterDef. A missing definition or default also gives 0.
    if (scored->parameter_ref) {
        const platform::print_schema::ParameterDef* def = capabilities.parameter_def(*scored->parameter_ref);
        const platform::print_schema::Property* fallback = def != nullptr ? def->property(psf("DefaultValue")) : nullptr;
        if (fallback != nullptr && fallback->value) value = &*fallback->value;
    } else if (scored->value) {
        value = &*scored->value;
    }
    return value != nullptr ? value->integer().value_or(0) : 0;
}

double micrometres_to_points(std::int64_t micrometres) {
    // Converts micrometres to millimetres, then to inches, then to points at 72 per inch: 210000
    // µm gives 210 mm, about 8.27 in and about 595.28 pt.
    return static_cast<double>(micrometres) / 1000.0 / 25.4 * 72.0;
}

std::vector<PaperInfo> read_papers(const Document& capabilities) {
    std::vector<PaperInfo> papers;
    for (const NumberedMediaOption& entry : numbered_media_options(capabilities)) {
        double width = micrometres_to_points(scored_integer(capabilities, *entry.option, psk("MediaSizeWidth")));
        double height = micrometres_to_points(scored_integer(capabilities, *entry.option, psk("MediaSizeHeight")));
        // Papers without a positive width and height are left out, but their numbers stay taken.
        // Later options therefore keep the ids and "Paper N" names that match the numbering the
        // print job uses.
        if (!(width > 0.0) || !(height > 0.0)) continue;
        PaperInfo paper;
        paper.id = entry.id;
        const platform::print_schema::Property* display = entry.option->property(psk("DisplayName"));
        // The name prefers a string DisplayName, then the keyword id, then a 1-based label: option
        // number 2 with neither becomes "Paper 3".
        if (display != nullptr && display->value && display->value->is_string())
            paper.name = display->value->text;
        else if (entry.has_keyword)
            paper.name = entry.id;
        else
            paper.name = "Paper " + std::to_string(entry.number + 1);
        // The printable area is set to the whole sheet and the margins stay 0, because nothing
        // here reads an imageable area.
        paper.width_pt = paper.printable_width_pt = width;
        paper.height_pt = paper.printable_height_pt = height;
        papers.push_back(std::move(paper));
    }
    return papers;
}

const std::vector<Option>* options_of(const Document& capabilities, std::string_view feature) {
    const platform::print_schema::Feature* found = capabilities.feature(psk(feature));
    return found != nullptr ? &found->options : nullptr;
}

std::vector<std::string> read_duplex_modes(const Document& capabilities) {
    // "none" is always offered and comes first. Each duplex option then adds "short" or "long",
    // with the short edge checked first when an option carries both.
    std::vector<std::string> modes{"none"};
    if (const auto* options = options_of(capabilities, "JobDuplexAllDocumentsContiguously"))
        for (const Option& option : *options) {
            if (option.carries("TwoSidedShortEdge")) modes.emplace_back("short");
            else if (option.carries("TwoSidedLongEdge")) modes.emplace_back("long");
        }
    return modes;
}

std::vector<std::string> read_color_modes(const Document& capabilities) {
    std::vector<std::string> modes;
    if (const auto* options = options_of(capabilities, "PageOutputColor"))
        for (const Option& option : *options) {
            // In one option, Color wins over Grayscale or Monochrome; an option carrying none of
            // these adds nothing.
            const char* mode = option.carries("Color") ? "color"
                               : option.carries("Grayscale") || option.carries("Monochrome") ? "mono"
                                                                                             : nullptr;
            // Only a repeat of the previous mode is skipped, so Grayscale followed by Monochrome
            // gives a single "mono". The std::string is compared with the C string by its text.
            if (mode != nullptr && (modes.empty() || modes.back() != mode)) modes.emplace_back(mode);
        }
    // A printer whose capabilities list no color option is reported as color-only.
    if (modes.empty()) modes.emplace_back("color");
    return modes;
}

std::vector<std::uint32_t> read_resolutions(const Document& capabilities) {
    std::vector<std::uint32_t> resolutions;
    if (const auto* options = options_of(capabilities, "PageResolution"))
        for (const Option& option : *options)
            if (std::int64_t dpi = scored_integer(capabilities, option, psk("ResolutionX")); dpi > 0)
                resolutions.push_back(static_cast<std::uint32_t>(dpi));
    // The sort is needed because std::ranges::unique removes only adjacent repeats: 600, 300, 600
    // becomes 300, 600.
    std::ranges::sort(resolutions);
    auto repeats = std::ranges::unique(resolutions);
    resolutions.erase(repeats.begin(), repeats.end());
    return resolutions;
}

std::uint32_t read_max_copies(const Document& capabilities) {
    const platform::print_schema::ParameterDef* def = capabilities.parameter_def(psk("JobCopiesAllDocuments"));
    const platform::print_schema::Property* max = def != nullptr ? def->property(psf("MaxValue")) : nullptr;
    if (max == nullptr || !max->value) return 1;
    auto value = max->value->integer();
    // The copy limit falls back to 1 when MaxValue is missing, is not an integer, or lies outside
    // 1 to 65535.
    if (!value || *value < 1 || *value > 65535) return 1;
    return static_cast<std::uint32_t>(*value);
}

// The entry for a printer whose capabilities cannot be read. The printer stays listed, with no
// papers, state "unknown", and not accepting jobs.
PrinterInfo fallback_entry() {
    PrinterInfo info;
    info.state = "unknown";
    info.accepting_jobs = false;
    info.duplex_modes = {"none"};
    info.color_modes = {"color"};
    info.qualities = {"normal"};
    info.max_copies = 1;
    return info;
}

// The answer's doubles are the shortest form that reads back and keep their
// decimal point (WireJsonWriter::number).
void write_paper(WireJsonWriter& out, const PaperInfo& paper) {
    // Each key is paired with its value on one line through the comma operator, and the keys are
    // written in the fixed order that the listing keeps.
    out.begin_object();
    out.key("id"), out.string(paper.id);
    out.key("name"), out.string(paper.name);
    out.key("widthPt"), out.number(paper.width_pt);
    out.key("heightPt"), out.number(paper.height_pt);
    out.key("printableWidthPt"), out.number(paper.printable_width_pt);
    out.key("printableHeightPt"), out.number(paper.printable_height_pt);
    out.key("marginLeftPt"), out.number(paper.margin_left_pt);
    out.key("marginTopPt"), out.number(paper.margin_top_pt);
    out.end_object();
}

void write_printer(WireJsonWriter& out, const PrinterInfo& printer) {
    auto strings = [&out](const std::vector<std::string>& texts) {
        out.begin_array();
        for (const std::string& text : texts) out.string(text);
        out.end_array();
    };
    out.begin_object();
    out.key("id"), out.string(printer.id);
    out.key("name"), out.string(printer.name);
    out.key("isDefault"), out.boolean(printer.is_default);
    out.key("location"), out.optional_string(printer.location);
    out.key("model"), out.optional_string(printer.model);
    out.key("state"), out.string(printer.state);
    out.key("acceptingJobs"), out.boolean(printer.accepting_jobs);
    out.key("papers"), out.begin_array();
    for (const PaperInfo& paper : printer.papers) write_paper(out, paper);
    out.end_array();
    out.key("defaultPaperId"), out.optional_string(printer.default_paper_id);
    out.key("duplexModes"), strings(printer.duplex_modes);
    out.key("colorModes"), strings(printer.color_modes);
    out.key("qualities"), strings(printer.qualities);
    out.key("resolutionsDpi"), out.begin_array();
    for (std::uint32_t dpi : printer.resolutions_dpi) out.integer(dpi);
    out.end_array();
    out.key("maxCopies"), out.integer(printer.max_copies);
    out.end_object();
}

}  // namespace

PrinterInfo printer_info_from_capabilities(const Document& capabilities) {
    PrinterInfo info;
    // A printer whose capabilities were read is always reported as idle and accepting jobs, with
    // "normal" as its only quality.
    info.state = "idle";
    info.accepting_jobs = true;
    info.papers = read_papers(capabilities);
    // The default paper is the first usable paper in document order; no default is read from the
    // capabilities.
    if (!info.papers.empty()) info.default_paper_id = info.papers.front().id;
    info.duplex_modes = read_duplex_modes(capabilities);
    info.color_modes = read_color_modes(capabilities);
    info.qualities = {"normal"};
    info.resolutions_dpi = read_resolutions(capabilities);
    info.max_copies = read_max_copies(capabilities);
    return info;
}

PrinterList build_printer_list(platform::PrintingLayer& layer) {
    PrinterList list;
    auto printers = layer.list_printers();
    if (!printers) {
        // When listing the printers fails, no printer is reported and only the warning is set.
        list.warning = std::string(SPOOLER_UNREACHABLE) + std::string(platform::ENUM_FAILED);
        return list;
    }
    std::optional<std::string> default_name = layer.default_printer();
    for (const std::string& name : *printers) {
        // If one printer's capabilities cannot be read, only that printer gets the fallback entry;
        // the others are unaffected.
        auto capabilities = platform::read_printer_capabilities(layer, name);
        PrinterInfo info = capabilities ? printer_info_from_capabilities(*capabilities) : fallback_entry();
        // The printer's name serves as both its id and its display name. It is default only on an
        // exact match with the layer's default name.
        info.id = info.name = name;
        info.is_default = default_name && *default_name == name;
        list.printers.push_back(std::move(info));
    }
    // The warning is set only when the layer lists no printer; otherwise it stays absent and is
    // written as null.
    if (list.printers.empty()) list.warning = std::string(NO_PRINTERS);
    return list;
}

std::string printer_list_json(const PrinterList& list) {
    WireJsonWriter out;
    out.begin_object();
    out.key("printers"), out.begin_array();
    for (const PrinterInfo& printer : list.printers) write_printer(out, printer);
    out.end_array();
    out.key("warning"), out.optional_string(list.warning);
    out.end_object();
    return out.take();
}

std::expected<std::shared_ptr<platform::PrintingLayer>, std::string> printing_layer_for(shell::AppHandle* app) {
    // A null application, no ManagedPrintingLayer state, an empty open_layer, or a null layer all
    // end in the same error.
    auto* managed = app != nullptr ? app->try_state<ManagedPrintingLayer>() : nullptr;
    std::shared_ptr<platform::PrintingLayer> layer = managed != nullptr && managed->open_layer ? managed->open_layer() : nullptr;
    if (!layer) return std::unexpected(std::string(NO_PRINTING_LAYER));
    return layer;
}

void list_printers(HostCommandCall&& call) {
    auto layer = printing_layer_for(call.app);
    if (!layer) return call.fail_message(layer.error());
    call.answer_json(printer_list_json(build_printer_list(**layer)));
}

}  // namespace lumenbrook::host
