/*
 * Writes one prefixed error line to standard error and flushes it, so that it is out before the
 * abort.
 */
#include "base/fault.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumenbrook {

void fault(std::string_view text, std::string_view error) {
    std::string line = "LumenBrook: ";
    line.append(text).append(": ").append(error).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace lumenbrook
