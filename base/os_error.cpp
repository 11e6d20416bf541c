#include "base/os_error.hpp"

#include <cstring>

namespace lumenbrook {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    std::string message(text);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace lumenbrook
