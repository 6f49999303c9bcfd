#include "print_servers.h"

#include "condition_wait.h"
#include "dns_sd_service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cups/cups.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Handed to spawned programs, so they see the CUPS variables set by take_variable() and reach the
// private server.
extern char** environ;

namespace print_servers {

namespace {

namespace fs = std::filesystem;

// Waits for a child of the test's to end, through signals that interrupt the wait; its status.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

using condition_wait::wait_until;
using std::chrono::steady_clock;

constexpr const char* cupsd_path = "/usr/sbin/cupsd";
constexpr const char* cups_daemon_dir = "/usr/lib/cups/daemon";
// CUPS's filters (cups-filters): a queue with a driver converts its jobs with them.
constexpr const char* cups_filter_dir = "/usr/lib/cups/filter";
constexpr const char* cups_ipp_backend = "/usr/lib/cups/backend/ipp";
// cups-filters' generic PDF printer: its queue takes any document and hands the backend a PDF.
constexpr const char* pdf_printer_ppd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// A backend that fails every job, as a printer that refuses every document.
constexpr const char* failing_backend = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
cat > /dev/null
echo "ERROR: the printer refused the document" >&2
exit 1
)sh";

// A printer out of paper: it says so at once, waits, and gives up on the job.
constexpr const char* paper_out_backend = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
echo "STATE: +media-empty-error" >&2
echo "INFO: Load paper" >&2
cat > /dev/null
sleep ${DEVICE_URI#paperout:}
echo "ERROR: out of paper" >&2
exit 1
)sh";

// The queue's device is capture:FILE. Each job is appended to FILE as a line "job ID SIZE" and
// the job's bytes; a FILE.state that exists names a state reason that the printer reports, and a
// FILE.busy keeps the job printing once its bytes are captured.
// Mode 0700 makes cupsd run it as root, so that it may write into the test's folder.
constexpr const char* capture_backend = R"sh(#!/bin/sh
# Without arguments cupsd asks which devices this backend finds: none of its own.
[ $# -eq 0 ] && exit 0
out=${DEVICE_URI#capture:}
if [ -f "$out.state" ]; then
  echo "STATE: +$(cat "$out.state")" >&2
else
  # A healthy printer: what an earlier job left (out of paper, a jam) is over.
  echo "STATE: -media-empty-error,media-needed-error,media-jam-error,cover-open-error" >&2
fi
cat ${6:+"$6"} > "$out.part.$1" || exit 1
printf 'job %s %s\n' "$1" "$(wc -c < "$out.part.$1")" >> "$out"
cat "$out.part.$1" >> "$out"
rm -f "$out.part.$1"
# A printer that stays busy: the job goes on printing until the server stops it.
[ -f "$out.busy" ] && exec sleep 600
exit 0
)sh";

// A printer that fails each try of a job, with the exit code of its device URI exitcode:N.
constexpr const char* exit_code_backend = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
cat ${6:+"$6"} > /dev/null
echo "ERROR: the printer does not answer" >&2
exit ${DEVICE_URI#exitcode:}
)sh";

// A slow printer, slow:RATE:FILE: it takes the job, prints for its size over RATE bytes a
// second, and only then appends it to FILE as the capture backend does. Killed meanwhile (the
// job cancelled), it captures nothing.
constexpr const char* slow_backend = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
rest=${DEVICE_URI#slow:}
rate=${rest%%:*}
out=${rest#*:}
cat ${6:+"$6"} > "$out.part.$1" || exit 1
size=$(wc -c < "$out.part.$1")
sleep $(( (size + rate - 1) / rate ))
printf 'job %s %s\n' "$1" "$size" >> "$out"
cat "$out.part.$1" >> "$out"
rm -f "$out.part.$1"
exit 0
)sh";

// A printer that reports a state keyword while it has the job, status:SECONDS:REASON:FILE:
// STATE: +REASON at once, cleared after SECONDS, and then the job is captured and printed.
constexpr const char* status_backend = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
rest=${DEVICE_URI#status:}
seconds=${rest%%:*}
rest=${rest#*:}
reason=${rest%%:*}
out=${rest#*:}
echo "STATE: +$reason" >&2
echo "INFO: the printer reports $reason" >&2
cat ${6:+"$6"} > "$out.part.$1" || exit 1
sleep "$seconds"
echo "STATE: -$reason" >&2
printf 'job %s %s\n' "$1" "$(wc -c < "$out.part.$1")" >> "$out"
cat "$out.part.$1" >> "$out"
rm -f "$out.part.$1"
exit 0
)sh";

// The mode is set by chmod afterwards because a stream creates files subject to the umask. For a
// backend script the exact bits decide which user cupsd runs it as.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A missing file reads as empty, so a queue that has printed nothing yet looks like one without
// jobs.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rounds up, so 0.4 ms left becomes 1 and a poll does not spin on zero waits. A deadline in the
// past gives 0, since poll takes a negative number as no limit.
int ms_left(steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// How a server just started came out of the wait for its first connection.
enum class start_wait { answered, ended, silent };

// Until the process `pid` answers (`answers()`), has ended, or the time is out; looked at again
// after each `interval`.
start_wait wait_for_start(pid_t pid, const std::function<bool()>& answers, duration interval) {
    bool ended = false;
    const bool done = wait_until(
        [&] {
            if (answers()) {
                return true;
            }
            int status = 0;
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended;
        },
        default_timeout, interval);
    if (ended) {
        return start_wait::ended;
    }
    return done ? start_wait::answered : start_wait::silent;
}

// A socket file that merely exists is not enough: connect succeeds when a process is listening on
// it.
bool socket_answers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zeroed address keeps its
    // terminator.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Runs argv with its output appended to log; the exit status, or -1.
int run(const std::vector<std::string>& argv, const std::string& log, pid_t* started = nullptr) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    if (started != nullptr) {
        *started = pid;
        return 0;
    }
    const int status = reap(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The variables this process had before the server took them over.
struct saved_variable {
    const char* name;
    std::optional<std::string> value;
};
// Filled in the order the variables were taken and undone in reverse, so a variable taken twice
// gets its first value back.
std::vector<saved_variable> saved_environment;

void take_variable(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv can invalidate the pointer. An empty optional records
    // that the variable was unset, which differs from being set to nothing.
    saved_environment.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

void restore_environment() {
    for (auto it = saved_environment.rbegin(); it != saved_environment.rend(); ++it) {
        if (it->value) {
            ::setenv(it->name, it->value->c_str(), 1);
        } else {
            ::unsetenv(it->name);
        }
    }
    saved_environment.clear();
    cupsSetServer(nullptr); // libcups reads the variables again
}

} // namespace

private_cupsd::private_cupsd(const std::string& settings) {
    if (::access(cupsd_path, X_OK) != 0 || ::access(cups_daemon_dir, F_OK) != 0) {
        why_not_ = "cupsd is not installed (Debian's cups-daemon)";
        return;
    }
    if (::geteuid() != 0) {
        why_not_ = "a private cupsd runs only as root here";
        return;
    }
    char name[] = "/tmp/ostrevankalis_cupsd_XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        why_not_ = "no temporary folder";
        return;
    }
    folder_ = name;
    for (const char* dir : {"bin/backend", "cache", "state", "spool/tmp", "log", "capture"}) {
        fs::create_directories(folder_ + "/" + dir);
    }
    fs::create_directory_symlink(cups_daemon_dir, folder_ + "/bin/daemon");
    std::error_code no_filters;
    if (fs::exists(cups_filter_dir, no_filters)) {
        fs::create_directory_symlink(cups_filter_dir, folder_ + "/bin/filter");
    }
    // CUPS's own IPP backend, for the driverless printer's queue.
    std::error_code no_ipp;
    if (fs::exists(cups_ipp_backend, no_ipp)) {
        fs::create_symlink(cups_ipp_backend, folder_ + "/bin/backend/ipp");
    }
    write_file(folder_ + "/bin/backend/capture", capture_backend, 0700);
    write_file(folder_ + "/bin/backend/failing", failing_backend, 0755);
    write_file(folder_ + "/bin/backend/paperout", paper_out_backend, 0755);
    write_file(folder_ + "/bin/backend/exitcode", exit_code_backend, 0755);
    // Root's, as the capture backend, for they write into the test's folder too.
    write_file(folder_ + "/bin/backend/slow", slow_backend, 0700);
    write_file(folder_ + "/bin/backend/status", status_backend, 0700);
    // The filters run as lp and write their temporary files here.
    ::chmod((folder_ + "/spool/tmp").c_str(), 01777);
    ::chmod((folder_ + "/spool").c_str(), 0755);
    ::chmod(folder_.c_str(), 0755);
    ::chmod((folder_ + "/capture").c_str(), 0777);
    socket_ = folder_ + "/cups.sock";

    // The scheduler runs as root with its jobs' programs as lp; the backend alone runs as root
    // (its mode). Everything it keeps is in the folder; it listens on the socket only.
    write_file(folder_ + "/cups-files.conf",
               "User lp\n"
               "Group lp\n"
               "SystemGroup root\n"
               "Sandboxing relaxed\n"
               "ServerRoot " +
                   folder_ + "\nServerBin " + folder_ +
                   "/bin\n"
                   "DataDir /usr/share/cups\n"
                   "CacheDir " +
                   folder_ + "/cache\nStateDir " + folder_ + "/state\nRequestRoot " + folder_ +
                   "/spool\nTempDir " + folder_ + "/spool/tmp\nAccessLog " + folder_ +
                   "/log/access_log\nErrorLog " + folder_ + "/log/error_log\nPageLog " + folder_ +
                   "/log/page_log\n");
    write_file(folder_ + "/cupsd.conf", "Listen " + socket_ +
                                            "\n"
                                            "Browsing Off\n"
                                            "WebInterface No\n"
                                            "DefaultAuthType None\n"
                                            "LogLevel info\n"
                                            "ErrorPolicy abort-job\n"
                                            "PreserveJobHistory Yes\n" +
                                            settings +
                                            "\n"
                                            "<Location />\n"
                                            "  Order allow,deny\n"
                                            "  Allow all\n"
                                            "</Location>\n"
                                            "<Policy default>\n"
                                            "  <Limit All>\n"
                                            "    Order deny,allow\n"
                                            "  </Limit>\n"
                                            "</Policy>\n");

    take_variable("CUPS_SERVER", socket_.c_str());
    take_variable("CUPS_SERVERROOT", folder_.c_str()); // no client.conf, no lpoptions
    take_variable("LPDEST", nullptr);
    take_variable("PRINTER", nullptr);
    cupsSetServer(nullptr);

    start();
}

bool private_cupsd::start() {
    pid_t pid = -1;
    if (run({cupsd_path, "-f", "-c", folder_ + "/cupsd.conf", "-s", folder_ + "/cups-files.conf"},
            folder_ + "/log/cupsd.out", &pid) != 0) {
        why_not_ = "cupsd could not be started";
        return false;
    }
    pid_ = pid;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));

    // The socket takes connections once the scheduler has read its configuration.
    const start_wait start = wait_for_start(
        pid_, [&] { return socket_answers(socket_); }, 20ms);
    if (start == start_wait::ended) {
        pid_ = -1;
        why_not_ = "cupsd ended at start: " + read_file(folder_ + "/log/cupsd.out") + log_tail();
        return false;
    }
    if (start == start_wait::silent) {
        stop();
        why_not_ = "cupsd did not take connections: " + log_tail();
        return false;
    }
    return true;
}

private_cupsd::~private_cupsd() {
    stop();
    dns_sd_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    restore_environment();
}

void private_cupsd::stop() {
    stop_driverless_printer();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        pollfd p{pidfd_, POLLIN, 0};
        if (pidfd_ < 0 || ::poll(&p, 1, 10000) <= 0) {
            ::kill(pid_, SIGKILL);
        }
        reap(pid_);
        pid_ = -1;
    }
    if (pidfd_ >= 0) {
        ::close(std::exchange(pidfd_, -1));
    }
}

void private_cupsd::kill_now() {
    if (pid_ > 0) {
        // Its backends go with it, as in a crash of the machine: none is left behind printing.
        std::istringstream children(read_file("/proc/" + std::to_string(pid_) + "/task/" +
                                              std::to_string(pid_) + "/children"));
        ::kill(pid_, SIGKILL);
        for (pid_t child = 0; children >> child;) {
            ::kill(child, SIGKILL);
        }
        reap(pid_);
        pid_ = -1;
    }
    if (pidfd_ >= 0) {
        ::close(std::exchange(pidfd_, -1));
    }
}

bool private_cupsd::restart() {
    if (pid_ > 0 || folder_.empty()) {
        return pid_ > 0;
    }
    // A killed server leaves its socket behind; cupsd takes it over.
    return start();
}

void private_cupsd::reload() {
    if (pid_ > 0) {
        ::kill(pid_, SIGHUP);
    }
}

// The path is both the job log and the stem for the files beside it: a queue named q uses
// capture/q, q.state, q.busy and q.printer.
std::string private_cupsd::capture_file(const std::string& queue) const {
    return folder_ + "/capture/" + queue;
}

bool private_cupsd::add_queue(const std::string& name, const std::string& state_reason,
                              bool stays_busy) {
    // The marker files are written before the queue exists, so its first job already finds them.
    if (!state_reason.empty()) {
        write_file(capture_file(name) + ".state", state_reason);
    }
    if (stays_busy) {
        write_file(capture_file(name) + ".busy", "");
    }
    // After -p the -E option enables the queue and makes it accept jobs. Placed before -p it would
    // ask for encryption instead.
    return run_tool({"lpadmin", "-p", name, "-E", "-v", "capture:" + capture_file(name)});
}

bool private_cupsd::add_retrying_queue(const std::string& name, int exit_code) {
    return run_tool({"lpadmin", "-p", name, "-E", "-v", "exitcode:" + std::to_string(exit_code),
                     "-o", "printer-error-policy=retry-job"});
}

bool private_cupsd::add_slow_queue(const std::string& name, int bytes_per_second) {
    return run_tool({"lpadmin", "-p", name, "-E", "-v",
                     "slow:" + std::to_string(bytes_per_second) + ":" + capture_file(name)});
}

bool private_cupsd::add_status_queue(const std::string& name, const std::string& reason,
                                     std::chrono::seconds held) {
    return run_tool(
        {"lpadmin", "-p", name, "-E", "-v",
         "status:" + std::to_string(held.count()) + ":" + reason + ":" + capture_file(name)});
}

int private_cupsd::submit_job(const std::string& queue, const std::string& bytes) {
    const std::string path = folder_ + "/log/submitted";
    write_file(path, bytes);
    cups_option_t* options = nullptr;
    const int n = cupsAddOption("raw", "true", 0, &options);
    const int job = cupsPrintFile(queue.c_str(), path.c_str(), "submitted", n, options);
    cupsFreeOptions(n, options);
    return job;
}

// Looks through the link made by the constructor, so it is false both when the filter folder is
// absent and when it lacks the text converter.
bool private_cupsd::drivers_available() const {
    std::error_code ignored;
    return fs::exists(folder_ + "/bin/filter/texttopdf", ignored) &&
           fs::exists(pdf_printer_ppd, ignored);
}

bool private_cupsd::add_pdf_queue(const std::string& name) {
    // The PPD given with -P is what makes cupsd run its filters. The capture file then holds the
    // converted PDF and not the document as submitted.
    return run_tool({"lpadmin", "-p", name, "-E", "-v", "capture:" + capture_file(name), "-P",
                     pdf_printer_ppd});
}

// The policy tells the scheduler what to do after the backend fails, for instance abort-job to
// drop the job or stop-printer to halt the queue.
bool private_cupsd::add_failing_queue(const std::string& name, const std::string& policy) {
    return run_tool(
        {"lpadmin", "-p", name, "-E", "-v", "failing:/", "-o", "printer-error-policy=" + policy});
}

bool private_cupsd::add_paper_out_queue(const std::string& name, std::chrono::milliseconds delay) {
    // The delay travels in the device URI, from which the script cuts the prefix and passes the
    // rest to sleep: 1500 ms becomes paperout:1.500000.
    const std::string seconds = std::to_string(static_cast<double>(delay.count()) / 1000.0);
    return run_tool({"lpadmin", "-p", name, "-E", "-v", "paperout:" + seconds, "-o",
                     "printer-error-policy=abort-job"});
}

// Jobs sent to this queue wait until they are released, unless their own options say otherwise.
// They count as active and leave nothing in the capture file meanwhile.
bool private_cupsd::add_held_queue(const std::string& name) {
    return add_queue(name) &&
           run_tool({"lpadmin", "-p", name, "-o", "job-hold-until-default=indefinite"});
}

// CUPS_SERVERROOT names this folder, so libcups reads the file as the system-wide options.
void private_cupsd::write_lpoptions(const std::string& text) {
    write_file(folder_ + "/lpoptions", text);
}

bool private_cupsd::driverless_available() const {
    return ::access("/usr/sbin/ippeveprinter", X_OK) == 0;
}

namespace {

// One of the queue's attributes as the server tells it now; empty if it has none.
std::string queue_attribute(const std::string& queue, const char* name) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    const char* value = dest ? cupsGetOption(name, dest->num_options, dest->options) : nullptr;
    std::string result = value ? value : "";
    cupsFreeDests(dest ? 1 : 0, dest);
    return result;
}

// Until `holds` is true of the queue's attribute, or the time is out.
bool wait_for_attribute(const std::string& queue, const char* name,
                        const std::function<bool(const std::string&)>& holds, duration timeout) {
    return wait_until([&] { return holds(queue_attribute(queue, name)); }, timeout, ask_again);
}

} // namespace

bool private_cupsd::add_driverless_queue(const std::string& name) {
    // A free loopback port, taken over by the printer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    const std::string port = std::to_string(ntohs(address.sin_port));
    ::close(fd);
    const std::string spool = folder_ + "/capture/" + name + ".printer";
    fs::create_directories(spool);
    if (!dns_sd_) {
        dns_sd_ = std::make_unique<dns_sd_service>(folder_ + "/log");
        // Read by ippeveprinter's libavahi-client.
        take_variable("DBUS_SYSTEM_BUS_ADDRESS", dns_sd_->bus_address().c_str());
    }
    if (!dns_sd_->running()) {
        why_not_ = dns_sd_->why_not();
        return false;
    }
    pid_t pid = -1;
    // -r off: no DNS-SD registration; the queue is made by the printer's URI. -s: it prints 600
    // pages a minute, not 10, so that a page takes a tenth of a second, not six.
    if (run({"/usr/sbin/ippeveprinter", "-p", port, "-d", spool, "-k", "-f",
             "application/pdf,image/pwg-raster,image/urf", "-r", "off", "-s", "600", name},
            folder_ + "/log/ippeveprinter.out", &pid) != 0) {
        why_not_ = "ippeveprinter could not be started";
        return false;
    }
    printer_pid_ = pid;
    const std::string uri = "ipp://127.0.0.1:" + port + "/ipp/print";
    // The printer takes connections once it has started.
    // Each look is a run of ipptool, a process of its own: not too often.
    const start_wait start = wait_for_start(
        printer_pid_,
        [&] {
            return run({"ipptool", "-q", "-T", "2", uri, "get-printer-attributes.test"},
                       folder_ + "/log/tools.out") == 0;
        },
        50ms);
    if (start == start_wait::ended) {
        printer_pid_ = -1;
        why_not_ = "ippeveprinter ended at start: " + read_file(folder_ + "/log/ippeveprinter.out");
        return false;
    }
    if (start == start_wait::silent) {
        stop_driverless_printer();
        why_not_ = "ippeveprinter took no connection";
        return false;
    }
    if (!run_tool({"lpadmin", "-p", name, "-E", "-v", uri, "-m", "everywhere"})) {
        why_not_ = "lpadmin -m everywhere failed: " + read_file(folder_ + "/log/tools.out");
        return false;
    }
    // lpadmin returns with the queue made raw; the driver the printer's attributes make is put
    // in place after it, and a job sent before then goes raw (or is refused as unprintable).
    if (!wait_for_attribute(
            name, "printer-make-and-model",
            [](const std::string& model) { return !model.empty() && model != "Local Raw Printer"; },
            default_timeout)) {
        why_not_ = "the queue's driver was not in place: " +
                   queue_attribute(name, "printer-make-and-model");
        return false;
    }
    return true;
}

void private_cupsd::stop_driverless_printer() {
    if (printer_pid_ > 0) {
        ::kill(printer_pid_, SIGKILL);
        reap(printer_pid_);
        printer_pid_ = -1;
    }
}

int private_cupsd::job_state(int job) const {
    cups_job_t* list = nullptr;
    // Asks for finished jobs too, across all queues and users.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
    // Stays 0 when the job is not listed or the request fails. IPP job states begin at 3, so 0
    // cannot be mistaken for one.
    int state = 0;
    for (int i = 0; i < n; ++i) {
        if (list[i].id == job) {
            state = list[i].state;
        }
    }
    cupsFreeJobs(n, list);
    return state;
}

int private_cupsd::newest_job(const std::string& queue) const {
    cups_job_t* list = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < n; ++i) {
        newest = std::max(newest, list[i].id);
    }
    cupsFreeJobs(n, list);
    return newest;
}

bool private_cupsd::wait_for_job_state(int job, int state, duration timeout) {
    return wait_until([&] { return job_state(job) == state; }, timeout, ask_again);
}

int private_cupsd::wait_for_processing(const std::string& queue, duration timeout) {
    int processing = 0;
    (void)wait_until(
        [&] {
            cups_job_t* list = nullptr;
            const int n =
                cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
            for (int i = 0; i < n; ++i) {
                if (list[i].state == IPP_JSTATE_PROCESSING) {
                    processing = list[i].id;
                }
            }
            cupsFreeJobs(n, list);
            return processing != 0;
        },
        timeout, ask_again);
    return processing; // 0 at the time-out
}

// Waits for the tool and turns its exit status into success or failure. What it printed is added
// to tools.out in the log folder.
bool private_cupsd::run_tool(std::initializer_list<std::string> argv) {
    return run(argv, folder_ + "/log/tools.out") == 0;
}

std::size_t private_cupsd::active_jobs(const std::string& queue) const {
    cups_job_t* list = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, list);
    // A failed request yields a negative count, which is reported as no active jobs.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Walks the records by the size in their headers, so a job's bytes may hold newlines or even the
// word job. For "job 7 5\nhello" the newline is at 7 and the body spans 8 to 12, so "hello" is
// stored and the next header would start at 13.
std::vector<std::string> private_cupsd::jobs(const std::string& queue) const {
    const std::string log = read_file(capture_file(queue));
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < log.size()) {
        const auto end = log.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        std::istringstream header(log.substr(at, end - at));
        std::string word;
        std::string id;
        std::size_t size = 0;
        // A body must lie wholly inside what was read. In the example 7 + 1 + 5 is 13, equal to
        // the length, so the record is complete; with one byte less the loop would stop and leave
        // it for a later call.
        if (!(header >> word >> id >> size) || word != "job" || end + 1 + size > log.size()) {
            break; // a job still being written
        }
        result.push_back(log.substr(end + 1, size));
        at = end + 1 + size;
    }
    return result;
}

bool private_cupsd::wait_for_jobs(const std::string& queue, std::size_t n, duration timeout) {
    const auto deadline = steady_clock::now() + timeout;
    // The watch is set before the first count, so a job written between the count and the poll
    // leaves an event and is not missed.
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, (folder_ + "/capture").c_str(),
                        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    bool done = false;
    for (;;) {
        // Counted before the deadline is looked at, so a zero timeout still finds jobs that are
        // already there.
        if (jobs(queue).size() >= n) {
            done = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) == 0 && steady_clock::now() >= deadline) {
            break;
        }
        char events[4096];
        // Empties the queue of events so that the next poll waits for new ones. The descriptor is
        // non-blocking, so the loop ends when nothing is left.
        while (::read(fd, events, sizeof events) > 0) {
        }
    }
    ::close(fd);
    return done;
}

bool private_cupsd::wait_for_reason(const std::string& queue, const std::string& reason,
                                    duration timeout) {
    return wait_for_attribute(
        queue, "printer-state-reasons",
        [&](const std::string& reasons) { return reasons.find(reason) != std::string::npos; },
        timeout);
}

// ---- Label printers: queues with the drivers' own PPDs. ----

// As the capture backend, but the printer's state reason comes once the job's bytes are in: the
// drivers' filters clear the printer's reasons as they start ("STATE: none"), and a label
// printer that reads its state back tells it as it prints.
constexpr const char* label_capture_backend = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
out=${DEVICE_URI#labelcapture:}
cat ${6:+"$6"} > "$out.part.$1" || exit 1
printf 'job %s %s\n' "$1" "$(wc -c < "$out.part.$1")" >> "$out"
cat "$out.part.$1" >> "$out"
rm -f "$out.part.$1"
[ -f "$out.state" ] && echo "STATE: +$(cat "$out.state")" >&2
[ -f "$out.busy" ] && exec sleep 600
exit 0
)sh";

bool private_cupsd::label_drivers_available() const {
    std::error_code ignored;
    for (const char* needed :
         {"/usr/lib/cups/filter/rastertoptch", "/usr/lib/cups/filter/raster2dymolw",
          "/usr/lib/cups/filter/rastertolabel", "/usr/lib/cups/filter/foomatic-rip",
          "/usr/lib/cups/filter/texttopdf", "/usr/lib/cups/driver/ptouch",
          "/usr/lib/cups/driver/dymo", "/usr/lib/cups/daemon/cups-driverd",
          "/usr/share/cups/drv/sample.drv"}) {
        if (!fs::exists(needed, ignored)) {
            return false;
        }
    }
    return true;
}

bool private_cupsd::add_driver_queue(const std::string& name, const std::string& ppd,
                                     const std::vector<std::string>& options,
                                     const std::string& state_reason, bool stays_busy) {
    // The drivers that make PPDs (ptouch:, dymo:) are run by cups-driverd from the server's own
    // folder of programs.
    std::error_code ignored;
    if (!fs::exists(folder_ + "/bin/driver", ignored)) {
        fs::create_directory_symlink("/usr/lib/cups/driver", folder_ + "/bin/driver", ignored);
        write_file(folder_ + "/bin/backend/labelcapture", label_capture_backend, 0700);
    }
    if (!state_reason.empty()) {
        write_file(capture_file(name) + ".state", state_reason);
    }
    if (stays_busy) {
        write_file(capture_file(name) + ".busy", "");
    }
    std::vector<std::string> argv = {
        "lpadmin", "-p", name, "-E", "-v", "labelcapture:" + capture_file(name), "-m", ppd};
    argv.insert(argv.end(), options.begin(), options.end());
    return run(argv, folder_ + "/log/tools.out") == 0;
}

std::string private_cupsd::log_tail() const {
    const std::string log = read_file(folder_ + "/log/error_log");
    // Keeps the last 3000 bytes: a log of 5000 is cut from 2000 on, and one of 3000 or less is
    // returned whole.
    return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

// A colon in the address selects IPv6. If a step fails, listen_fd_ ends up as -1 and
// accept_connection() returns false.
tcp_listener::tcp_listener(const std::string& loopback, int receive_buffer) : host_(loopback) {
    const bool v6 = loopback.find(':') != std::string::npos;
    listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        return;
    }
    // Has to be set before listen(), because the buffer size bears on the window offered when a
    // connection is set up. Zero or less keeps the system's default.
    if (receive_buffer > 0) {
        // Taken over by the accepted connection: a printer with a small buffer.
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    // Large enough for either family. The port stays zero, so the kernel picks a free one that is
    // read back below.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, loopback.c_str(), &in6.sin6_addr);
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        ::inet_pton(AF_INET, loopback.c_str(), &in4.sin_addr);
        length = sizeof in4;
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
        ::listen(listen_fd_, 4) < 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        ::close(std::exchange(listen_fd_, -1));
        return;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

tcp_listener::~tcp_listener() {
    if (conn_fd_ >= 0) {
        ::close(conn_fd_);
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
}

std::string tcp_listener::address() const {
    const bool v6 = host_.find(':') != std::string::npos;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool tcp_listener::accept_connection(duration timeout) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    if (listen_fd_ < 0 || ::poll(&p, 1, ms) <= 0) {
        return false;
    }
    close_connection(); // a job's connection before this one
    conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_fd_ >= 0;
}

// n is the total received since construction, not the amount for this call: after read_exactly(4),
// read_exactly(10) reads six more. On failure the bytes that did arrive stay in received_.
bool tcp_listener::read_exactly(std::size_t n, duration timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (received_.size() < n) {
        pollfd p{conn_fd_, POLLIN, 0};
        if (conn_fd_ < 0 || ::poll(&p, 1, ms_left(deadline)) <= 0) {
            return false;
        }
        char buffer[4096];
        // Takes no byte beyond n. The rest stays in the kernel's buffer, so a sender can be made
        // to stall by reading no further.
        const auto want = std::min(sizeof buffer, n - received_.size());
        const ssize_t got = ::recv(conn_fd_, buffer, want, 0);
        if (got <= 0) {
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// True just for an orderly close by the peer. A timeout, a reset or another error gives false,
// with the bytes read so far kept.
bool tcp_listener::read_until_closed(duration timeout) {
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        pollfd p{conn_fd_, POLLIN, 0};
        if (conn_fd_ < 0 || ::poll(&p, 1, ms_left(deadline)) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::recv(conn_fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            // recv returns 0 at the end of the stream and a negative number on an error such as a
            // reset.
            return got == 0;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

void tcp_listener::close_connection() {
    if (conn_fd_ >= 0) {
        ::close(std::exchange(conn_fd_, -1));
    }
}

void tcp_listener::reset_connection() {
    if (conn_fd_ < 0) {
        return;
    }
    // Lingering for zero seconds makes the close drop unsent data and send a reset, so the peer
    // sees an error and not a normal end of stream.
    const linger abort_now{1, 0};
    ::setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
    ::close(std::exchange(conn_fd_, -1));
}

refused_port::refused_port() {
    // Bound, so that no one else takes the port, but not listening: connects are refused.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port zero again lets the kernel choose, and the loopback address keeps the port off the
    // network.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port number is recorded when both calls succeed, since before the bind there is none to
    // report.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

// Closing gives the port back, so connects are sure to be refused just while this object lives.
refused_port::~refused_port() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

server_variable::server_variable(const std::string& server) {
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(nullptr);
}

server_variable::~server_variable() {
    ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

} // namespace print_servers
