// The count a batch says after a stop or a failure, against what the printer's far end got, byte
// for byte, on the devices that cannot always tell what they took: a pseudo-terminal, a FIFO
// whose reader holds, a socket printer that resets or closes. The count is never more than the
// far end has whole, and with the labels that may have come out, never less.

#include "condition_wait.h"
#include "e2e/batch_run.h"
#include "e2e/harness.h"
#include "print_servers.h"
#include "printer_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using batch_run::result;
using condition_wait::wait_until;
using printer_support::label_bytes;
using namespace std::chrono_literals;

// "stopped by SIGINT; " or "PRINTER: ERROR (REASON); ", then the count as the batch says it.
struct said_count {
    bool found = false;
    std::size_t printed = 0;
    std::size_t maybe = 0;
};
said_count count_in(const std::string& err, std::size_t total) {
    const std::regex pattern("; ([0-9]+) of " + std::to_string(total) +
                             " labels printed(; up to ([0-9]+) more may have come out)?");
    std::smatch m;
    if (!std::regex_search(err, m, pattern)) {
        return {};
    }
    return {.found = true,
            .printed = std::stoul(m[1].str()),
            .maybe = m[3].matched ? std::stoul(m[3].str()) : 0};
}

std::string all_labels(const std::string& text, std::size_t n) {
    std::string all;
    for (std::size_t i = 0; i < n; ++i) {
        all += label_bytes(text);
    }
    return all;
}

// Reads what is there, waiting up to `quiet` for each next piece: the far end's last bytes
// after the program has ended.
void read_rest(int fd, std::string& got, std::chrono::milliseconds quiet = 300ms) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || (p.revents & POLLIN) == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads in pieces of `piece` bytes, a poll of `pace` between them, until `n` bytes have come.
bool read_slowly(int fd, std::string& got, std::size_t n, std::size_t piece,
                 std::chrono::milliseconds pace) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t r = ::read(fd, buffer, std::min(piece, sizeof buffer));
        if (r <= 0) {
            return false;
        }
        got.append(buffer, static_cast<std::size_t>(r));
        ::poll(nullptr, 0, static_cast<int>(pace.count()));
    }
    return got.size() >= n;
}

// A pseudo-terminal as the printer, its far end read by the test slowly or not at all: the
// kernel does not count what the far end has read, so the count says what is certain and how
// many more may have come out, and the bytes the far end ends up with lie between the two.
TEST(DeviceCount, APseudoTerminalsCountIsCertainAndSaysWhatMayHaveComeOut) {
    const std::string label = label_bytes("PUMP 3");
    const std::size_t total = 999;
    enum class reader { slow, holds, goes };
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const reader how : {reader::slow, reader::holds, reader::goes}) {
            if (how == reader::goes && sig != SIGINT) {
                continue; // a hang-up, not a signal, ends it: once is enough
            }
            SCOPED_TRACE(std::string(sigabbrev_np(sig)) + (how == reader::slow ? ", slow reader"
                                                           : how == reader::holds
                                                               ? ", reader holds"
                                                               : ", reader goes"));
            int master = -1;
            int slave = -1;
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            ::fcntl(master, F_SETFD, FD_CLOEXEC); // the program must not hold the line itself
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
            const std::string path = ::ptsname(master);
            batch_run::child program(
                {.args = {"--print", "-n", std::to_string(total), "-P", path, "PUMP 3"}});
            std::string got;
            // 200 bytes every 5 ms; one that holds, or goes, after 30 labels.
            ASSERT_TRUE(read_slowly(master, got, (how == reader::slow ? 200 : 30) * label.size(),
                                    200, 5ms));
            const std::size_t whole_at_signal = got.size() / label.size();
            if (how == reader::goes) {
                ::close(slave); // the test's own hold, so that the line hangs up
                ::close(master);
                master = slave = -1;
            } else {
                program.kill(sig);
            }
            const result r = program.finish();
            if (master >= 0) {
                read_rest(master, got);
                ::close(slave);
                ::close(master);
            }

            if (how == reader::goes) {
                EXPECT_TRUE(r.exited(1)) << r.describe();
                EXPECT_NE(r.err.find(": Device I/O error"), std::string::npos) << r.err;
            } else {
                EXPECT_TRUE(r.signaled(sig)) << r.describe();
            }
            const said_count count = count_in(r.err, total);
            ASSERT_TRUE(count.found) << r.err;
            EXPECT_EQ(got, all_labels("PUMP 3", total).substr(0, got.size()));
            EXPECT_LE(count.printed, whole_at_signal) << r.err;
            EXPECT_GE(count.printed + count.maybe, got.size() / label.size()) << r.err;
            if (count.maybe > 0) {
                EXPECT_TRUE(std::regex_search(
                    r.err, std::regex("; the next certain one is (copy [0-9]+ of )?argument 6")))
                    << r.err;
            }
        }
    }
}

// The bytes the process has written so far (wchar of /proc/PID/io).
long long written_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.starts_with("wchar:")) {
            return std::stoll(line.substr(6));
        }
    }
    return 0;
}

// A file and /dev/null tell exactly what they took: after a stop the count is the whole labels
// the file has, none in doubt, and the file holds no label cut short.
TEST(DeviceCount, AFileOrNullCountsExactlyWhatItTook) {
    const std::string label = label_bytes("PUMP 3");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        for (const bool null : {false, true}) {
            char name[] = "/tmp/ostrevankalis_count_file_XXXXXX";
            const int fd = ::mkstemp(name);
            ASSERT_GE(fd, 0);
            const std::string path = null ? "/dev/null" : name;
            std::vector<std::string> args{"--print", "-n", "999", "-P", path};
            for (int i = 0; i < 400; ++i) {
                args.emplace_back("PUMP 3");
            }
            batch_run::child program({.args = args});
            // Until it has written some labels, then the stop; one that has not by then is
            // stopped all the same.
            (void)wait_until([&] { return written_by(program.pid()) >= 100000; }, 2s, 2ms);
            program.kill(sig);
            const result r = program.finish();
            std::string got;
            ::lseek(fd, 0, SEEK_SET);
            read_rest(fd, got, 0ms);
            ::close(fd);
            ::unlink(name);

            EXPECT_TRUE(r.signaled(sig)) << r.describe();
            const said_count count = count_in(r.err, std::size_t{999} * 400);
            ASSERT_TRUE(count.found) << r.err;
            EXPECT_EQ(count.maybe, 0u) << r.err;
            if (!null) {
                EXPECT_LT(count.printed, 999u * 400) << "stopped midway";
                EXPECT_EQ(got.size() % label.size(), 0u) << "a label cut short";
                EXPECT_EQ(count.printed, got.size() / label.size()) << r.err;
                EXPECT_EQ(got, all_labels("PUMP 3", count.printed));
            }
        }
    }
}

// A FIFO as the printer; its pipe is one page, made so by the program.
class held_fifo {
public:
    held_fifo() {
        char dir[] = "/tmp/ostrevankalis_count_XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/printer";
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~held_fifo() {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    held_fifo(const held_fifo&) = delete;
    held_fifo& operator=(const held_fifo&) = delete;
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Until the program's writes wait: the pipe holds the same for a while.
    bool wait_full() const {
        int last = -1;
        int steady = 0;
        return wait_until(
            [&] {
                int now = 0;
                ::ioctl(fd_, FIONREAD, &now);
                steady = now > 0 && now == last ? steady + 1 : 0;
                last = now;
                return steady == 5;
            },
            10s, 10ms);
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

// A FIFO whose reader holds: a stop waits for it to take what the pipe holds, and a second
// signal ends that wait at once; what the pipe still holds reaches the reader later, and the
// count says so: the certain ones and those that may have come out are exactly what it gets.
TEST(DeviceCount, ASecondSignalEndsTheWaitForAHeldFifoWithWhatIsCertain) {
    const std::string label = label_bytes("PUMP 3");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        held_fifo printer;
        batch_run::child program(
            {.args = {"--print", "-n", "500", "-P", printer.path(), "PUMP 3"}});
        std::string got;
        ASSERT_TRUE(read_slowly(printer.fd(), got, 1000, 1000, 0ms));
        ASSERT_TRUE(printer.wait_full());
        program.kill(sig);
        // It waits for the reader meanwhile: what the reader takes now counts.
        ASSERT_TRUE(
            read_slowly(printer.fd(), got, got.size() + 2 * label.size(), 2 * label.size(), 0ms));
        ASSERT_TRUE(printer.wait_full());
        const std::size_t whole_before_second = got.size() / label.size();
        const auto second = std::chrono::steady_clock::now();
        program.kill(sig);
        const result r = program.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - second, 5s) << "the second signal ended it";
        read_rest(printer.fd(), got);

        EXPECT_TRUE(r.signaled(sig)) << r.describe();
        const said_count count = count_in(r.err, 500);
        ASSERT_TRUE(count.found) << r.err;
        EXPECT_EQ(got, all_labels("PUMP 3", 500).substr(0, got.size()));
        EXPECT_EQ(count.printed, whole_before_second) << r.err;
        EXPECT_EQ(count.printed + count.maybe, got.size() / label.size()) << r.err;
        EXPECT_GT(count.maybe, 0u) << r.err;
    }
}

// On a terminal, the wait after a stop says what it waits for, and that another signal ends it.
TEST(DeviceCount, TheWaitAfterAStopSaysWhatItWaitsFor) {
    held_fifo printer;
    e2e::session_options o;
    o.argv = {e2e::program_path(), "--print", "-n", "500", "-P", printer.path(), "PUMP 3"};
    e2e::terminal_session s(o);
    ASSERT_TRUE(printer.wait_full());
    s.signal(SIGINT);
    ASSERT_TRUE(s.wait_for_text("waiting for " + printer.path() + " to take the ")) << s.output();
    EXPECT_TRUE(std::regex_search(
        s.output(),
        std::regex("to take the [0-9]+ labels? it holds \\(another signal stops at once\\)")))
        << s.output();
    s.signal(SIGINT);
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_TRUE(s.exit_status()->signaled()) << s.exit_status()->describe();
    EXPECT_EQ(s.exit_status()->signal(), SIGINT);
    EXPECT_NE(s.output().find("; up to "), std::string::npos) << s.output();
}

// Socket printers that do not close the job as a printer's raw port does: none of them is a
// success, none of the labels is counted as printed, and those the printer may have printed
// are said.
TEST(DeviceCount, ASocketPrinterThatResetsOrClosesUnreadIsNeverASuccess) {
    const struct {
        const char* what;
        std::size_t labels;
        std::size_t reads; // bytes read before it goes
        bool reset;        // a reset; else a close (which resets what is unread)
    } cases[] = {
        {"closes without reading", 1, 0, false},
        {"closes without reading", 3, 0, false},
        {"resets at once", 999, 0, true},
        {"reads 100 bytes and resets", 999, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.labels) + " labels");
        print_servers::tcp_listener listener;
        batch_run::child program({.args = {"--print", "-n", std::to_string(c.labels), "-P",
                                           "socket://" + listener.address(), "PUMP 3"}});
        ASSERT_TRUE(listener.accept_connection()) << program.finish().describe();
        ASSERT_TRUE(c.reads == 0 || listener.read_exactly(c.reads));
        if (c.reset) {
            listener.reset_connection();
        } else {
            listener.close_connection();
        }
        const result r = program.finish();
        EXPECT_TRUE(r.exited(1)) << r.describe();
        const said_count count = count_in(r.err, c.labels);
        ASSERT_TRUE(count.found) << r.err;
        EXPECT_EQ(count.printed, 0u) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("Device I/O error \\((Connection reset by "
                                                        "peer|Broken pipe)\\)")))
            << r.err;
    }
}

// A stop while a socket printer reads: the sending side is shut down after what was sent, the
// printer reads to the end and closes, and the count is exactly the whole labels it has.
TEST(DeviceCount, AStopSignalEndsASocketJobWithTheLabelsThePrinterTook) {
    const std::string label = label_bytes("PUMP 3");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        print_servers::tcp_listener listener("127.0.0.1", 4096); // a printer's small buffer
        batch_run::child program(
            {.args = {"--print", "-n", "999", "-P", "socket://" + listener.address(), "PUMP 3"}});
        ASSERT_TRUE(listener.accept_connection());
        ASSERT_TRUE(listener.read_exactly(50 * label.size()));
        program.kill(sig);
        ASSERT_TRUE(listener.read_until_closed());
        listener.close_connection();
        const result r = program.finish();

        EXPECT_TRUE(r.signaled(sig)) << r.describe();
        const std::string& got = listener.received();
        EXPECT_EQ(got, all_labels("PUMP 3", got.size() / label.size() + 1).substr(0, got.size()));
        const said_count count = count_in(r.err, 999);
        EXPECT_LT(count.printed, 999u) << "stopped midway";
        ASSERT_TRUE(count.found) << r.err;
        EXPECT_EQ(count.printed, got.size() / label.size()) << r.err;
        EXPECT_EQ(count.maybe, 0u) << r.err;
    }
}

// The connections of /proc/net/tcp, each row split into its fields: 2 the remote address, 3 the
// state, 9 the socket's inode.
std::vector<std::vector<std::string>> tcp_connections() {
    std::vector<std::vector<std::string>> rows;
    std::ifstream tcp("/proc/net/tcp");
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream fields(line);
        std::vector<std::string>& f = rows.emplace_back();
        for (std::string w; fields >> w;) {
            f.push_back(w);
        }
    }
    return rows;
}

// Whether the process has a TCP connection in SYN-SENT (state 02 of /proc/net/tcp): one of its
// descriptors is that socket.
bool handshake_sent_by(pid_t pid) {
    // The program's own, not the test's sockets that the child held until its exec.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "ostrevankalis") {
        return false;
    }
    std::vector<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(
             fds, std::filesystem::directory_options::skip_permission_denied)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[")) {
            inodes.push_back(target.substr(8, target.size() - 9));
        }
    }
    return std::ranges::any_of(tcp_connections(), [&](const std::vector<std::string>& f) {
        return f.size() > 9 && f[3] == "02" && std::ranges::find(inodes, f[9]) != inodes.end();
    });
}

// Until it has, within a few seconds.
bool handshake_sent_within(pid_t pid) {
    return wait_until([&] { return handshake_sent_by(pid); }, 5s, 10ms);
}

// Whether a connection to the loopback port has its sending side shut down (FIN-WAIT-1 or -2,
// states 04 and 05 of /proc/net/tcp).
bool sending_side_shut(unsigned port) {
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    return std::ranges::any_of(tcp_connections(), [&](const std::vector<std::string>& f) {
        return f.size() > 3 && f[2].ends_with(remote) && (f[3] == "04" || f[3] == "05");
    });
}

// Until it has, within a few seconds.
bool sending_side_shut_to(unsigned port) {
    return wait_until([&] { return sending_side_shut(port); }, 5s, 10ms);
}

// A stop while a socket printer holds (reads nothing more and does not close): the wait for its
// close says what it waits for, a second signal ends it at once, and since a printer that has
// not closed may still print what it was given, none is certain and those sent may come out.
TEST(DeviceCount, ASecondSignalEndsTheWaitForASocketPrinterThatHolds) {
    const std::string label = label_bytes("PUMP 3");
    print_servers::tcp_listener listener("127.0.0.1", 4096);
    batch_run::child program(
        {.args = {"--print", "-n", "999", "-P", "socket://" + listener.address(), "PUMP 3"}});
    ASSERT_TRUE(listener.accept_connection());
    ASSERT_TRUE(listener.read_exactly(10 * label.size()));
    program.kill(SIGINT);
    // It shuts its sending side after what it has sent, and waits for the printer's close.
    ASSERT_TRUE(sending_side_shut_to(listener.port())) << "the job's end";
    const auto second = std::chrono::steady_clock::now();
    program.kill(SIGINT);
    const result r = program.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - second, 5s) << "the second signal ended it";
    listener.read_until_closed(); // what was sent, to the end
    EXPECT_TRUE(r.signaled(SIGINT)) << r.describe();
    const said_count count = count_in(r.err, 999);
    ASSERT_TRUE(count.found) << r.err;
    EXPECT_EQ(count.printed, 0u) << r.err;
    const std::string& got = listener.received();
    EXPECT_EQ(got, all_labels("PUMP 3", got.size() / label.size() + 1).substr(0, got.size()));
    EXPECT_GE(count.maybe, got.size() / label.size()) << r.err;
}

// A connect that waits (the printer's queue of connections is full) ends at a stop signal at
// once, not at the connect's time-out.
TEST(DeviceCount, AStopSignalEndsAConnectAtOnce) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 0), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Connections nobody accepts fill the queue: the next one's handshake goes unanswered.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)::connect(waiting.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const std::string printer = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    batch_run::child program({.args = {"--print", "-P", printer, "PUMP 3"}});
    // Until the program's own handshake is sent: a connection to the port in SYN-SENT.
    ASSERT_TRUE(handshake_sent_within(program.pid()));
    const auto sent = std::chrono::steady_clock::now();
    program.kill(SIGTERM);
    const result r = program.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
    EXPECT_TRUE(r.signaled(SIGTERM)) << r.describe();
    EXPECT_EQ(r.err, "ostrevankalis: stopped by SIGTERM; 0 of 1 labels printed; the next is "
                     "argument 4\n");
    for (const int fd : waiting) {
        ::close(fd);
    }
    ::close(listening);
}

} // namespace
