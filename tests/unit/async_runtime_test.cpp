/*
 * Checks that run_blocking, awaited in a coroutine spawned on the global AsyncRuntime, hands back
 * a returned value as the expected's value and a thrown exception as its error text. A promise
 * carries both results to the test thread, which waits at most WAIT_LIMIT, so a stalled runtime
 * fails the test instead of hanging it.
 */
#include "host/async_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace lumenbrook::host {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT_LIMIT = 10s;

TEST(AsyncRuntime, BlockingJobResultsAndFailuresReachTheTask) {
    std::promise<std::pair<std::expected<int, std::string>, std::expected<int, std::string>>> done;
    AsyncRuntime::global().spawn([](auto* done) -> asio::awaitable<void> {
        auto fine = co_await run_blocking([] { return 42; });
        auto broken = co_await run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
        done->set_value({fine, broken});
    }(&done));
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(WAIT_LIMIT), std::future_status::ready);
    auto [fine, broken] = future.get();
    EXPECT_EQ(fine, 42);
    ASSERT_FALSE(broken.has_value());
    EXPECT_THAT(broken.error(), ::testing::HasSubstr("disk on fire"));
}

}  // namespace
}  // namespace lumenbrook::host
