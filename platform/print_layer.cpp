/*
 * Joins the layer's raw capability text to the Print Schema parser. A read failure passes through
 * with the layer's own description, while any parse failure loses its reason and becomes
 * CAPABILITIES_UNPARSABLE.
 */
#include "platform/print_layer.hpp"

namespace lumenbrook::platform {

std::expected<platform::print_schema::Document, std::string> read_printer_capabilities(PrintingLayer& layer, const std::string& printer) {
    auto text = layer.read_capabilities(printer);
    if (!text) return std::unexpected(text.error());
    auto document = platform::print_schema::parse_document(*text, platform::print_schema::DocumentKind::Capabilities);
    if (!document) return std::unexpected(std::string(CAPABILITIES_UNPARSABLE));
    return std::move(*document);
}

}  // namespace lumenbrook::platform
