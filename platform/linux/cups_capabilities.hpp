#pragma once

#include "platform/print_schema.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The bridge between a CUPS queue's IPP attributes and Print Schema documents,
// kept free of libcups so that it can be tested on its own: what the queue
// supports becomes a PrintCapabilities document, and a finished PrintTicket
// becomes IPP job attributes.
namespace lumenbrook::platform::linux {

// One entry of media-supported.
struct CupsMedia {
    std::string pwg_name;       // the PWG self-describing name, for example iso_a4_210x297mm
    int width_hundredths = 0;   // PWG dimensions in hundredths of a millimetre
    int length_hundredths = 0;
    std::string display_name;   // CUPS's localised name of the size
};

struct CupsResolution {
    int x_dpi = 0;
    int y_dpi = 0;
};

// What the capabilities are built from, as the queue reports it.
struct CupsPrinterFacts {
    std::vector<CupsMedia> media;
    std::vector<std::string> sides;          // sides-supported
    std::vector<std::string> color_modes;    // print-color-mode-supported
    std::vector<CupsResolution> resolutions; // printer-resolution-supported
    std::vector<int> orientations;           // orientation-requested-supported (IPP enum values)
    std::optional<std::pair<int, int>> copies; // copies-supported, lower and upper bound
};

// The name of the property that every option of the capabilities carries: the
// IPP value that the option stands for, so that a ticket holding the option can
// be turned back into job attributes without asking the queue again.
platform::print_schema::QName ipp_value_property();

// The Print Schema keyword of a PWG media size, or nothing when the size has
// none (it is then named in our own namespace by its PWG name).
std::optional<std::string> media_keyword_for_pwg(std::string_view pwg_name);

platform::print_schema::Document capabilities_from_facts(const CupsPrinterFacts& facts);

// The IPP job attributes (name and value, in the order of the ticket) that a
// PrintTicket asks for: media, sides, print-color-mode, orientation-requested
// and copies.
std::vector<std::pair<std::string, std::string>> job_attributes_from_ticket(const platform::print_schema::Document& ticket);

}  // namespace lumenbrook::platform::linux
