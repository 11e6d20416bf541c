#pragma once

#include "platform/print_layer.hpp"

#include <memory>

namespace lumenbrook::printing {

// The layer of this system: CUPS, reached as its client library finds the
// scheduler (CUPS_SERVER, client.conf or the default socket).
std::unique_ptr<PrintingLayer> make_cups_printing_layer();

}  // namespace lumenbrook::printing
