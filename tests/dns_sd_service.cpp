/*
 * Runs a private D-Bus system bus and an avahi-daemon on it, so that tests get service discovery
 * apart from the machine's own. The constructor writes both configurations into the given folder,
 * then starts the bus and, once it is up, avahi. Each start is a fork and exec with the output
 * sent to a log file, and that log is watched for the words that show the daemon is ready. Failure
 * throws nothing here: it leaves its reason in why_not_ and ends what was started. The destructor
 * ends both daemons.
 */
#include "dns_sd_service.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace print_servers {

namespace {

using std::chrono::steady_clock;

constexpr const char* dbus_daemon_path = "/usr/bin/dbus-daemon";
constexpr const char* avahi_daemon_path = "/usr/sbin/avahi-daemon";
constexpr const char* avahi_runtime_dir = "/run/avahi-daemon";

// A file that is missing or can't be opened reads as an empty string, so a log not yet created
// just counts as not ready.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts argv with its output into `log`, in a mount namespace of its own with a fresh
// /run/avahi-daemon where `private_runtime` says so; the process, or -1.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log, bool private_runtime) {
    // These pointers borrow the strings of argv. The lists are built before the fork because the
    // child must not allocate memory.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    // Taken only once environment is complete: a later insertion could move the strings and leave
    // these pointers dangling.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when the fork failed. A failed exec is not seen here:
    // the child then exits with 127.
    if (pid != 0) {
        return pid;
    }
    // The child: only system calls until exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        ::_exit(127);
    }
    // A new namespace can still share mount events with the old one. Making every mount private
    // first keeps the tmpfs below from appearing on the host.
    if (private_runtime) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(126);
        }
        ::mkdir(avahi_runtime_dir, 0755);
        if (::mount("tmpfs", avahi_runtime_dir, "tmpfs", 0, "mode=0755") != 0) {
            ::_exit(126);
        }
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

// Until `path` holds `text` (true), `pid` has ended, or the time-out passes. Blocks on changes
// of the file's folder.
bool wait_for_text(const std::string& path, const std::string& text, pid_t pid,
                   std::chrono::milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    // The watch is set before the first read, so a write that falls between a read and the poll
    // still wakes the poll. Without inotify fd is -1, which poll ignores, and the loop just looks
    // every 200 ms.
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::string folder = path.substr(0, path.rfind('/'));
    ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    bool found = false;
    for (;;) {
        if (read_text(path).find(text) != std::string::npos) {
            found = true;
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
        // Rounded up: with 0.4 ms left this gives 1, not 0, so the wait does not end before the
        // deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // A process that ends writes nothing more: look again at least every 200 ms.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        // The events themselves don't matter, but unread ones would make every later poll return
        // at once. The read ends the loop when nothing is left, as fd is non-blocking.
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
    }
    ::close(fd);
    return found;
}

// Asks the process to stop and waits until it has. Setting pid to -1 makes a second call do
// nothing, as when the destructor follows a failed start. The guard matters because kill takes 0
// or -1 as a whole group of processes.
void end(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

} // namespace

dns_sd_service::dns_sd_service(const std::string& folder) : folder_(folder) {
    if (::access(dbus_daemon_path, X_OK) != 0 || ::access(avahi_daemon_path, X_OK) != 0) {
        why_not_ = "dbus-daemon or avahi-daemon is not installed (script/bootstrap test)";
        return;
    }
    bus_socket_ = folder_ + "/dbus.sock";
    // A bus of its own with no policy but "allowed": only the test's own processes reach it.
    std::ofstream(folder_ + "/dbus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path="
        << bus_socket_
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    // Loopback only, no wide-area look-ups: nothing leaves this machine.
    std::ofstream(folder_ + "/avahi-daemon.conf") << "[server]\n"
                                                     "use-ipv4=yes\n"
                                                     "use-ipv6=no\n"
                                                     "allow-interfaces=lo\n"
                                                     "enable-dbus=yes\n"
                                                     "[wide-area]\n"
                                                     "enable-wide-area=no\n"
                                                     "[publish]\n"
                                                     "publish-hinfo=no\n"
                                                     "publish-workstation=no\n";
    const std::string bus_log = folder_ + "/dbus.out";
    // With --nofork the pid stays the daemon's own, for waiting and ending. The address it prints
    // on standard output lands in the log, where "unix:path=" shows that the bus listens.
    bus_pid_ = start({dbus_daemon_path, "--config-file=" + folder_ + "/dbus.conf", "--nofork",
                      "--print-address=1"},
                     {}, bus_log, false);
    if (bus_pid_ < 0 || !wait_for_text(bus_log, "unix:path=", bus_pid_, std::chrono::seconds(10))) {
        why_not_ = "dbus-daemon did not start: " + read_text(bus_log);
        end(bus_pid_);
        return;
    }
    const std::string avahi_log = folder_ + "/avahi.out";
    // Started after the bus, which it needs from the outset. Its own runtime folder keeps it clear
    // of the files of an avahi-daemon the machine may already run.
    avahi_pid_ = start({avahi_daemon_path, "--no-drop-root", "--no-chroot", "--no-rlimits",
                        "--no-proc-title", "-f", folder_ + "/avahi-daemon.conf"},
                       {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address()}, avahi_log, true);
    if (avahi_pid_ < 0 || !wait_for_text(avahi_log, "Server startup complete", avahi_pid_,
                                         std::chrono::seconds(10))) {
        why_not_ = "avahi-daemon did not start: " + read_text(avahi_log);
        end(avahi_pid_);
        end(bus_pid_);
    }
}

// Reverse order of the start: avahi is a client of the bus, so the bus goes last.
dns_sd_service::~dns_sd_service() {
    end(avahi_pid_);
    end(bus_pid_);
}

} // namespace print_servers
