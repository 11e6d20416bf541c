/*
 * Keeps each thread's full name in a thread-local string and gives the operating system a copy cut
 * to 15 bytes.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

namespace lumenbrook {
namespace {

constexpr std::size_t OS_THREAD_NAME_MAX = 15;

thread_local std::string t_name;

}  // namespace

void set_current_thread_name(std::string_view name) {
    t_name = std::string(name);
    // After the 15-byte cut, any spaces left at the end are dropped.
    std::string os_name(name.substr(0, OS_THREAD_NAME_MAX));
    while (!os_name.empty() && os_name.back() == ' ') os_name.pop_back();
    pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& current_thread_name() { return t_name; }

}  // namespace lumenbrook
