#pragma once

#include "platform/print_layer.hpp"

#include <chrono>
#include <memory>

namespace lumenbrook::platform::linux {

// How long a print job waits on a scheduler that makes no progress: one that
// takes no byte of the document and gives no answer for this long ends the
// job with the timeout's error. A scheduler may take a large document slowly
// (a busy machine, a slow disk, a remote queue), far more slowly than it
// answers the short requests of the printer listing, whose bounds stay tight.
inline constexpr std::chrono::milliseconds JOB_NO_PROGRESS_TIMEOUT = std::chrono::seconds(30);

// The layer of this system: CUPS, reached as its client library finds the
// scheduler (CUPS_SERVER, client.conf or the default socket).
std::unique_ptr<PrintingLayer> make_cups_printing_layer();
// The same layer with another bound on a job's waits, so that a test of a
// scheduler that stops answering need not wait JOB_NO_PROGRESS_TIMEOUT.
std::unique_ptr<PrintingLayer> make_cups_printing_layer_with_job_timeout(std::chrono::milliseconds no_progress);

}  // namespace lumenbrook::platform::linux
