#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lumenbrook::host {

// The process's async run time: a pool of worker threads that runs tasks
// (coroutines) and a separate pool for blocking jobs, so that a job that waits
// never holds a worker. Both pools start on first use and live until the
// process ends; their threads are never joined, so that a job still waiting
// at exit cannot hold the exit.
class AsyncRuntime {
public:
    static AsyncRuntime& global();

    asio::thread_pool::executor_type task_executor() { return m_tasks.get_executor(); }
    asio::thread_pool::executor_type blocking_executor() { return m_blocking.get_executor(); }

    // Starts the coroutine as a new task on the worker pool and returns at
    // once. An exception that escapes the task is reported on standard error.
    void spawn(asio::awaitable<void> task);

    // Posts a job to the blocking pool. The pool grows by one thread whenever
    // every thread it has is busy, so a job never waits behind another job
    // that is itself waiting.
    template <class Job>
    void post_blocking(Job job) {
        reserve_blocking_thread();
        asio::post(m_blocking, [this, job = std::move(job)]() mutable {
            job();
            release_blocking_thread();
        });
    }

private:
    AsyncRuntime();
    void reserve_blocking_thread();
    void release_blocking_thread();

    asio::thread_pool m_tasks;
    asio::thread_pool m_blocking;
    std::mutex m_blocking_mutex;
    std::size_t m_blocking_threads = 0;
    std::size_t m_blocking_busy = 0;
};

// Runs `job` on the run time's blocking pool and resumes the awaiting task on
// its own executor with the job's result. The result is the run time's error
// text instead when the job could not complete (it threw).
template <class Job, class Result = std::invoke_result_t<Job&>>
asio::awaitable<std::expected<Result, std::string>> run_blocking(Job job) {
    using Outcome = std::expected<Result, std::string>;
    auto initiation = [](auto handler, Job job) {
        auto resume_on = asio::get_associated_executor(handler);
        auto work = asio::make_work_guard(resume_on);
        AsyncRuntime::global().post_blocking(
            [job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable {
                std::optional<Outcome> outcome;
                try {
                    outcome.emplace(job());
                } catch (const std::exception& error) {
                    outcome.emplace(std::unexpected(std::string("blocking job failed: ") + error.what()));
                } catch (...) {
                    outcome.emplace(std::unexpected(std::string("blocking job failed")));
                }
                auto executor = work.get_executor();
                asio::dispatch(executor, [handler = std::move(handler), outcome = std::move(*outcome)]() mutable {
                    std::move(handler)(std::move(outcome));
                });
                work.reset();
            });
    };
    try {
        // Named rather than temporary: GCC 12 may destroy a temporary of a
        // co_await expression twice.
        auto started = asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
            initiation, asio::use_awaitable, std::move(job));
        Outcome outcome = co_await std::move(started);
        co_return outcome;
    } catch (const std::exception& error) {
        co_return std::unexpected(std::string("blocking job could not start: ") + error.what());
    }
}

}  // namespace lumenbrook::host
