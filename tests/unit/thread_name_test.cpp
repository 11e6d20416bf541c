/*
 * Checks that a thread keeps its whole name for current_thread_name while the system sees a
 * shortened one.
 */
#include "base/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace lumenbrook::shell {
namespace {

TEST(ThreadName, KeepsTheFullNameAndGivesTheSystemItsFirst15Bytes) {
    std::string full;
    char os_name[32] = {};
    // A fresh thread, so the test runner's thread keeps its own name.
    std::thread([&] {
        set_current_thread_name("generated host context creation");
        full = current_thread_name();
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    }).join();
    EXPECT_EQ(full, "generated host context creation");
    EXPECT_STREQ(os_name, "generated host");
}
}  // namespace
}  // namespace lumenbrook::shell
