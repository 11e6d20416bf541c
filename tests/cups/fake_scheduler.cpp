/*
 * Runs a small IPP print scheduler on a Unix socket for tests. The constructor binds and listens,
 * then starts an acceptor thread that gives each accepted connection its own serving thread. Each
 * serving thread reads requests, counts them by operation under the shared mutex, parks held
 * operations until shutdown, paces Send-Document reads, and writes a reply that answer builds from
 * the fixed queue list. The destructor sets the stop flag, shuts connections down, wakes the
 * acceptor through the pipe and joins every thread; held requests and pause wait on the same
 * condition variable, so both end when the flag is set.
 */
#include "fake_scheduler.hpp"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumenbrook::testing {

FakeScheduler::FakeScheduler(std::filesystem::path socket, std::vector<std::string> queues,
                             std::function<bool(ipp_op_t)> held, SchedulerPace pace)
    : m_socket(std::move(socket)), m_queues(std::move(queues)), m_held(std::move(held)), m_pace(pace) {
    // Removing a leftover socket file first lets bind succeed, since bind fails on a path that
    // already exists.
    std::filesystem::remove(m_socket);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied, leaving the terminator that the zeroed
    // address already holds; a longer path is cut short.
    m_socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0)
        throw std::runtime_error("the fake scheduler cannot listen on " + m_socket.string());
    // The pipe's read end lets the destructor wake the acceptor's poll, which otherwise blocks
    // with no timeout.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the fake scheduler");
    m_acceptor = std::thread([this] { accept_connections(); });
}

FakeScheduler::~FakeScheduler() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Shutting the connections down under the lock makes serving threads blocked in reads
        // return and leave their loops; each thread closes its own connection.
        for (http_t* http : m_connections) httpShutdown(http);
    }
    m_stopped.notify_all();
    (void)::write(m_wake[1], "x", 1);
    // The acceptor is joined before m_threads is walked because only the acceptor appends to it,
    // so the vector no longer changes afterwards.
    m_acceptor.join();
    for (std::thread& thread : m_threads) thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    std::filesystem::remove(m_socket);
}

int FakeScheduler::received(ipp_op_t operation) {
    std::lock_guard lock(m_mutex);
    // operator[] inserts a zero count for an operation never seen, so unseen operations report 0.
    return m_received[operation];
}

std::size_t FakeScheduler::document_bytes() {
    std::lock_guard lock(m_mutex);
    return m_document_bytes;
}

bool FakeScheduler::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value, true once m_stop is set, so the negation is false on
    // stop and true after the full duration.
    return !m_stopped.wait_for(lock, duration, [this] { return m_stop; });
}

void FakeScheduler::accept_connections() {
    for (;;) {
        pollfd waits[] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) != 0) return;
        http_t* http = httpAcceptConnection(m_listener, 1);
        if (http == nullptr) continue;
        std::lock_guard lock(m_mutex);
        // Checking m_stop under the lock closes a connection accepted while the destructor ran, so
        // no serving thread starts after shutdown began.
        if (m_stop) {
            httpClose(http);
            return;
        }
        m_connections.push_back(http);
        m_threads.emplace_back([this, http] { serve(http); });
    }
}

// One connection: requests one after another until the client goes, a
// request is held, or the scheduler stops.
void FakeScheduler::serve(http_t* http) {
    for (;;) {
        char uri[1024];
        http_state_t state = httpReadRequest(http, uri, sizeof uri);
        if (state != HTTP_STATE_POST && state != HTTP_STATE_GET) break;
        http_status_t status;
        while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        if (status != HTTP_STATUS_OK) break;
        if (state == HTTP_STATE_GET) {
            httpClearFields(http);
            httpSetLength(http, 0);
            // A GET gets an empty 404 and the connection stays open for the next request.
            if (httpWriteResponse(http, HTTP_STATUS_NOT_FOUND) != 0) break;
            continue;
        }
        ipp_t* request = ippNew();
        ipp_state_t read = IPP_STATE_IDLE;
        // ippRead is repeated until the IPP header and attributes are in (IPP_STATE_DATA); any
        // document data after them stays in the stream for httpRead2 below.
        while ((read = ippRead(http, request)) != IPP_STATE_DATA && read != IPP_STATE_ERROR) {
        }
        if (read == IPP_STATE_ERROR) {
            ippDelete(request);
            break;
        }
        ipp_op_t operation = ippGetOperation(request);
        {
            std::unique_lock lock(m_mutex);
            ++m_received[operation];
            if (m_held(operation)) {
                // A held request is counted first, then waits with the lock released until stop
                // and is never answered; the thread then closes the connection.
                m_stopped.wait(lock, [this] { return m_stop; });
                ippDelete(request);
                break;
            }
        }
        const bool document = operation == IPP_OP_SEND_DOCUMENT;
        if (document && !pause(m_pace.before_document)) {
            ippDelete(request);
            break;
        }
        char rest[8192];
        // The body is drained for every POST so the next request starts at its header; only
        // Send-Document bytes are counted.
        for (ssize_t got; (got = httpRead2(http, rest, sizeof rest)) > 0;) {
            if (!document) continue;
            std::lock_guard lock(m_mutex);
            m_document_bytes += static_cast<std::size_t>(got);
        }
        if (document && !pause(m_pace.before_answer)) {
            ippDelete(request);
            break;
        }
        ipp_t* response = answer(request);
        ippDelete(request);
        httpClearFields(http);
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
        httpSetLength(http, ippLength(response));
        bool written = httpWriteResponse(http, HTTP_STATUS_OK) == 0;
        ipp_state_t write = IPP_STATE_IDLE;
        while (written && (write = ippWrite(http, response)) != IPP_STATE_DATA && write != IPP_STATE_ERROR) {
        }
        ippDelete(response);
        if (!written || write == IPP_STATE_ERROR) break;
    }
    std::lock_guard lock(m_mutex);
    // The thread takes its connection out of the list under the lock before closing it, so the
    // destructor never shuts down a closed connection.
    m_connections.erase(std::ranges::find(m_connections, http));
    httpClose(http);
}

ipp_t* FakeScheduler::answer(ipp_t* request) const {
    ipp_t* response = ippNewResponse(request);
    auto describe = [&](const std::string& queue) {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, queue.c_str());
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                     ("ipp://localhost/printers/" + queue).c_str());
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        ippAddRange(response, IPP_TAG_PRINTER, "copies-supported", 1, 99);
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", nullptr, "application/pdf");
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", nullptr, "iso_a4_210x297mm");
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "iso_a4_210x297mm");
    };
    switch (ippGetOperation(request)) {
    case IPP_OP_CUPS_GET_PRINTERS:
        for (const std::string& queue : m_queues) {
            describe(queue);
            // The separator ends each queue's printer group; an empty queue list gives a reply
            // with no printer groups.
            ippAddSeparator(response);
        }
        break;
    case IPP_OP_CUPS_GET_DEFAULT:
        if (m_queues.empty()) ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
        else describe(m_queues.front());
        break;
    case IPP_OP_GET_PRINTER_ATTRIBUTES: {
        ipp_attribute_t* uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
        std::string asked = uri != nullptr ? ippGetString(uri, 0, nullptr) : "";
        auto queue = std::ranges::find_if(m_queues, [&](const std::string& name) { return asked.ends_with("/" + name); });
        if (queue == m_queues.end()) ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
        else describe(*queue);
        break;
    }
    case IPP_OP_CREATE_JOB:
        // Every Create-Job is given job id 1.
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 1);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
        break;
    case IPP_OP_SEND_DOCUMENT:
    // Send-Document and Cancel-Job get a bare response with the status ippNewResponse sets.
    case IPP_OP_CANCEL_JOB:
        break;
    default:
        ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
    }
    return response;
}

}  // namespace lumenbrook::testing
