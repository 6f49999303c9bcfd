#pragma once

// Real print servers on this machine for the tests, started and stopped by the tests themselves:
// a private CUPS scheduler on a Unix socket in a temporary folder, whose queues capture every job
// to a file, and TCP listeners on the loopback address that stand in for network printers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace print_servers {

class dns_sd_service;

using namespace std::chrono_literals;
using duration = std::chrono::steady_clock::duration;

inline constexpr duration default_timeout = 10s;
// How often a wait asks the scheduler again: it tells no one of a change.
inline constexpr duration ask_again = 50ms;

// A cupsd of its own: its configuration, spool, logs and socket in a temporary folder, raw queues
// whose backend (a shell script of the tests) appends each job to a file of the queue's own. While
// it lives, this process and the programs it starts reach it through CUPS_SERVER, and LPDEST and
// PRINTER are unset, so that no other server or default destination is ever used.
class private_cupsd {
public:
    // Starts the server and waits until it takes connections. If cupsd cannot be run here (not
    // installed, not root), available() is false and why_not() says why. `settings` are further
    // lines of its cupsd.conf ("MaxRequestSize 4k").
    explicit private_cupsd(const std::string& settings = "");
    ~private_cupsd(); // stops the server, removes the folder, restores the environment
    private_cupsd(const private_cupsd&) = delete;
    private_cupsd& operator=(const private_cupsd&) = delete;

    bool available() const { return pid_ > 0; }
    const std::string& why_not() const { return why_not_; }
    const std::string& socket_path() const { return socket_; }
    // The server's folder; also its CUPS_SERVERROOT, where the system's lpoptions file is read.
    const std::string& folder() const { return folder_; }
    bool running() const { return pid_ > 0; }

    // A raw queue (no driver, no filter), enabled and accepting jobs. With a state reason, the
    // queue's printer reports it (for example media-empty-error) from its first job on. A printer
    // that stays busy goes on with its first job once the bytes are captured, until the server
    // stops (the server keeps some reasons, such as offline-report, only while a job prints).
    bool add_queue(const std::string& name, const std::string& state_reason = "",
                   bool stays_busy = false);
    // Whether CUPS's filters and the generic PDF printer's PPD are installed (cups-filters).
    bool drivers_available() const;
    // A queue with a driver: cups-filters' generic PDF printer, whose jobs arrive in the capture
    // file as PDF.
    bool add_pdf_queue(const std::string& name);
    // A queue whose backend fails every job; the server then aborts the job, or with
    // "stop-printer" (CUPS's own default) stops the printer and puts the job back in its queue.
    bool add_failing_queue(const std::string& name, const std::string& policy = "abort-job");
    // A queue whose printer reports media-empty-error as soon as it has the job, and fails the
    // job after `delay` (a printer that waits for paper and gives up).
    bool add_paper_out_queue(const std::string& name, std::chrono::milliseconds delay);
    // A raw queue that holds every job until it is released (job-hold-until-default=indefinite),
    // as a print release station does.
    bool add_held_queue(const std::string& name);
    // A raw queue under printer-error-policy retry-job whose backend takes each try of a job and
    // ends with `exit_code`, as CUPS's backends say what went wrong: 1 failed (the policy
    // retries), 2 authentication required, 3 hold the job, 6 retry later, 7 retry at once. How
    // long and how often the server retries is its JobRetryInterval and JobRetryLimit.
    bool add_retrying_queue(const std::string& name, int exit_code);
    // A raw queue whose printer takes `bytes_per_second`: a job prints for its size over the
    // rate, with no sign of progress (a raw job has none), and is then captured.
    bool add_slow_queue(const std::string& name, int bytes_per_second);
    // A raw queue whose printer reports `reason` (STATE: +reason, as a backend or a vendor's
    // filter does) as soon as it has the job, for `held`; then it clears it, and the job prints.
    bool add_status_queue(const std::string& name, const std::string& reason,
                          std::chrono::seconds held);
    // A job of `bytes` on the queue as lp sends one (raw); its id, or 0.
    int submit_job(const std::string& queue, const std::string& bytes);
    // The system's lpoptions file of this server (CUPS_SERVERROOT/lpoptions), as lpoptions
    // writes it: "Dest NAME[/INSTANCE] option=value ...".
    void write_lpoptions(const std::string& text);
    // Whether ippeveprinter (CUPS's IPP Everywhere printer) is installed here.
    bool driverless_available() const;
    // A queue driven by a local ippeveprinter of its own on a loopback port, made as CUPS makes
    // a driverless printer's queue (-m everywhere, by its URI). Its printer keeps what it prints
    // in the server's folder. ippeveprinter needs DNS-SD: a private Avahi daemon is started for
    // it (dns_sd_service). The printer stops with the server. False, with why_not(), where it
    // cannot run.
    bool add_driverless_queue(const std::string& name);
    // Stops that printer now, as one switched off.
    void stop_driverless_printer();
    // The state of a job of this server (IPP job-state: 3 pending ... 9 completed), 0 if unknown.
    int job_state(int job) const;
    // The newest job the server knows on the queue (finished ones too), 0 if none.
    int newest_job(const std::string& queue) const;
    // Until the job's state is `state` (true), or the time-out passes. Asks the server.
    bool wait_for_job_state(int job, int state, duration timeout = default_timeout);
    // Until a job of the queue is being printed; its id, or 0 when the time-out passes first.
    int wait_for_processing(const std::string& queue, duration timeout = default_timeout);
    // Runs one of the CUPS tools (lpadmin, cupsreject, ...) against this server; true when it
    // succeeded.
    bool run_tool(std::initializer_list<std::string> argv);

    // How many of the queue's jobs are not finished (pending, held or processing).
    std::size_t active_jobs(const std::string& queue) const;
    // The jobs captured for a queue so far, each as the bytes the printer received, in order.
    std::vector<std::string> jobs(const std::string& queue) const;
    // Until the queue has captured at least n jobs (true) or the time-out passes (false). Blocks
    // on changes in the capture folder.
    bool wait_for_jobs(const std::string& queue, std::size_t n, duration timeout = default_timeout);
    // Until the queue's printer reports the state reason (true) or the time-out passes.
    bool wait_for_reason(const std::string& queue, const std::string& reason,
                         duration timeout = default_timeout);

    // Stops the server now (the socket goes with it), as its service is stopped (SIGTERM).
    void stop();
    // Kills the server at once (SIGKILL): a crash, a frozen machine's reset.
    void kill_now();
    // Starts a stopped or killed server again with the same folder: its queues, and the jobs it
    // had saved, are back. True once it takes connections.
    bool restart();
    // Asks the server to read its configuration again (SIGHUP), as log rotation does.
    void reload();
    // The end of the server's error log, for failure messages.
    std::string log_tail() const;

    // ---- Label printers: queues with the drivers' own PPDs. ----

    // Whether the label printers' drivers are installed: printer-driver-ptouch,
    // printer-driver-dymo and CUPS's sample drivers (cups), with the filters they need.
    bool label_drivers_available() const;
    // A queue with a driver's PPD (`ppd` as lpadmin -m takes it, from lpinfo -m:
    // "ptouch:0/ppd/ptouch-driver/Brother-PT-2430PC-ptouch-pt.ppd", "drv:///sample.drv/zebra.ppd")
    // whose printer's output (the driver's bytes) is captured as jobs(name) gives them, and whose
    // printer reports `state_reason` and may stay busy (as add_queue has them), with further
    // lpadmin options ("-o", "PageSize=tz-12").
    bool add_driver_queue(const std::string& name, const std::string& ppd,
                          const std::vector<std::string>& options = {},
                          const std::string& state_reason = "", bool stays_busy = false);

private:
    std::string capture_file(const std::string& queue) const;
    bool start();

    std::string folder_;
    std::string socket_;
    std::string why_not_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    pid_t printer_pid_ = -1;
    std::unique_ptr<dns_sd_service> dns_sd_; // for the driverless printer
};

// A TCP listener on the loopback address, port chosen by the kernel, standing in for a network
// printer. Single-threaded: the kernel completes and buffers a connection until the test takes
// it.
class tcp_listener {
public:
    // "127.0.0.1" or "::1".
    explicit tcp_listener(const std::string& loopback = "127.0.0.1", int receive_buffer = 0);
    ~tcp_listener();
    tcp_listener(const tcp_listener&) = delete;
    tcp_listener& operator=(const tcp_listener&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // HOST:PORT for socket:// (an IPv6 address in brackets).
    std::string address() const;

    // Takes the next connection (true), or none arrived within the time-out.
    bool accept_connection(duration timeout = default_timeout);
    bool connected() const { return conn_fd_ >= 0; }
    // Reads until at least n bytes have arrived in all (true), or the time-out passes or the peer
    // closes first (false). Reads no more than n bytes in all.
    bool read_exactly(std::size_t n, duration timeout = default_timeout);
    // Reads until the peer closes the connection (true) or the time-out passes.
    bool read_until_closed(duration timeout = default_timeout);
    const std::string& received() const { return received_; }

    // Closes the connection as a printer does once it has the job.
    void close_connection();
    // Drops the connection at once with a reset, as a printer that is switched off mid-label.
    void reset_connection();

private:
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string host_;
    std::string received_;
};

// CUPS_SERVER for this process's libcups, for the life of the object: a server of the test's own.
class server_variable {
public:
    explicit server_variable(const std::string& server);
    ~server_variable();
    server_variable(const server_variable&) = delete;
    server_variable& operator=(const server_variable&) = delete;
};

// A loopback port on which nothing listens: a connection to it is refused.
class refused_port {
public:
    refused_port();
    ~refused_port();
    refused_port(const refused_port&) = delete;
    refused_port& operator=(const refused_port&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace print_servers
