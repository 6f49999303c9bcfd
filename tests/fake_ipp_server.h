#pragma once

// A print server of the tests' own, for the faults a real cupsd will not make on purpose: IPP
// over HTTP on a loopback port (CUPS_SERVER=127.0.0.1:PORT), one raw queue, every job completed
// at once, unless it is told to misbehave. It runs on a thread of its own, so that the program
// under test may be this process (the device tests) or another (the end-to-end tests).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace print_servers {

// IPP operations the server tells apart (RFC 8011, CUPS's own).
namespace ipp_operation {
inline constexpr int any = 0;
inline constexpr int create_job = 0x0005;
inline constexpr int send_document = 0x0006;
inline constexpr int cancel_job = 0x0008;
inline constexpr int get_job_attributes = 0x0009;
inline constexpr int get_printer_attributes = 0x000B;
} // namespace ipp_operation

enum class misbehaviour {
    none,            // a healthy queue
    slow_answer,     // the answer, head and body, at 1 byte a second (dropped after 20 s)
    endless_headers, // the answer's status line, then a header line every 100 ms, never an end
    redirect,        // 302 Found, to this server itself (after 100 of them, a reset)
    reset,           // the connection reset instead of an answer
    no_job_id,       // Create-Job answered successful-ok, but without a job-id
    long_message,    // the printer stopped, with a printer-state-message of 30 KB
};

class fake_ipp_server {
public:
    // Misbehaves at every request of operation `from` (any: at every request); the others get a
    // healthy answer (a Cancel-Job, say, while a job's state is slow to come).
    explicit fake_ipp_server(misbehaviour how, int from = ipp_operation::any);
    ~fake_ipp_server();
    fake_ipp_server(const fake_ipp_server&) = delete;
    fake_ipp_server& operator=(const fake_ipp_server&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    // HOST:PORT for CUPS_SERVER.
    std::string address() const;
    static constexpr const char* queue = "labels";
    static constexpr std::size_t long_message_size = std::size_t{30} * 1024;

    // HTTP requests whose head has arrived, so far.
    std::size_t requests() const;
    // The IPP operations of the whole requests, in order.
    std::vector<int> operations() const;
    bool saw(int operation) const;
    // Until `n` requests have arrived (true) or the time-out passes.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout);
    // Until a whole request of the operation (any: of any) has arrived, or the time-out passes.
    bool wait_for_operation(int operation, std::chrono::milliseconds timeout);

private:
    struct connection;
    void serve();
    bool take_request(connection& c);
    std::string answer(int operation, std::uint32_t request_id, std::uint16_t version);
    void count_request();
    void note(int operation);

    misbehaviour how_;
    int from_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    int next_job_ = 1;
    int redirects_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t requests_ = 0;
    std::vector<int> operations_;
    std::thread thread_;
};

} // namespace print_servers
