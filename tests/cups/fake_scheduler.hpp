#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cups/cups.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumenbrook::testing {

// How slowly a job's document (Send-Document) is taken: the scheduler reads
// the request, waits `before_document`, reads the document, waits
// `before_answer` and answers, as a busy scheduler does.
struct SchedulerPace {
    std::chrono::milliseconds before_document{0};
    std::chrono::milliseconds before_answer{0};
};

// A stand-in print scheduler on a Unix socket, for the faults that a real one
// cannot be made to show. It answers the queue list, the default queue, the
// queues' attributes and job requests from a fixed list of queue names, and
// holds back every request whose operation `held` names: it reads the request
// and never answers, keeping the connection open until it is destroyed.
class FakeScheduler {
public:
    FakeScheduler(std::filesystem::path socket, std::vector<std::string> queues, std::function<bool(ipp_op_t)> held,
                  SchedulerPace pace = {});
    ~FakeScheduler();
    FakeScheduler(const FakeScheduler&) = delete;
    FakeScheduler& operator=(const FakeScheduler&) = delete;

    const std::filesystem::path& socket() const { return m_socket; }
    // How many requests of the operation arrived, held or answered.
    int received(ipp_op_t operation);
    // How many bytes of documents it has read.
    std::size_t document_bytes();

private:
    void accept_connections();
    void serve(http_t* http);
    ipp_t* answer(ipp_t* request) const;
    // Waits that long, or until the scheduler stops; false when it stops.
    bool pause(std::chrono::milliseconds duration);

    std::filesystem::path m_socket;
    std::vector<std::string> m_queues;
    std::function<bool(ipp_op_t)> m_held;
    SchedulerPace m_pace;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::map<ipp_op_t, int> m_received;
    std::size_t m_document_bytes = 0;
    std::vector<http_t*> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace lumenbrook::testing
