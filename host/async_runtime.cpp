/*
 * Holds one process-wide runtime with a task pool of worker_count threads and a blocking pool that
 * starts with one thread. spawn starts a coroutine on the task pool and prints any exception that
 * escapes it to stderr. reserve_blocking_thread and release_blocking_thread count busy blocking
 * jobs under a mutex; each reservation beyond the current thread count starts a detached thread
 * that attaches to the blocking pool.
 */
#include "host/async_runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace lumenbrook::host {
namespace {

// hardware_concurrency may report 0 when it cannot tell, so at least two workers are kept.
std::size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

AsyncRuntime::AsyncRuntime() : m_tasks(worker_count()), m_blocking(1), m_blocking_threads(1) {}

AsyncRuntime& AsyncRuntime::global() {
    // Deliberately never destroyed: see the class comment.
    static AsyncRuntime* runtime = new AsyncRuntime();
    return *runtime;
}

void AsyncRuntime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(m_tasks, std::move(task), [](std::exception_ptr error) {
        // A task that finishes normally hands over a null exception_ptr.
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            std::fprintf(stderr, "LumenBrook: a task failed: %s\n", caught.what());
        } catch (...) {
            std::fputs("LumenBrook: a task failed\n", stderr);
        }
    });
}

void AsyncRuntime::reserve_blocking_thread() {
    std::lock_guard lock(m_blocking_mutex);
    ++m_blocking_busy;
    // With one thread, the first reservation raises busy to 1 and fits; the second raises it to 2
    // and starts a second thread.
    if (m_blocking_busy <= m_blocking_threads) return;
    try {
        std::thread([this] { m_blocking.attach(); }).detach();
        // The thread count grows only once a thread has actually started.
        ++m_blocking_threads;
    } catch (const std::system_error&) {
        // No thread to spare: the job waits in the queue for a free one.
    }
}

void AsyncRuntime::release_blocking_thread() {
    std::lock_guard lock(m_blocking_mutex);
    // Threads are never taken away; a release only lowers the busy count, so later reservations
    // reuse the threads already attached.
    --m_blocking_busy;
}

}  // namespace lumenbrook::host
