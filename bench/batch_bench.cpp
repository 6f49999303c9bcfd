// Measures batch printing with the real program, in one run beside the preview and cat: labels
// per second for a list of labels read from standard input, printed to a regular file, to a FIFO
// read by cat, to a pseudo-terminal read by cat, to a socket printer on this machine read by
// socat (where it is installed; else by a reader of the benchmark's own), to /dev/null, and as
// the preview on standard output (sent to /dev/null), each against the preview in the same
// round. `cat` of the same bytes to the same kind of printer is the floor. System calls per
// label are counted with strace where it is installed. Then, for a FIFO, a pseudo-terminal and
// a socket whose far end takes nothing, the program's wake-ups a second while it waits; and the
// peak memory of a batch of 1,000 and of 1,000,000 labels on every printer.
//
//   batch_bench [--labels N] [--runs N] [--program PATH] [--no-memory]

#include "process_probe.h"
#include "runner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <optional>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;
using clock_type = std::chrono::steady_clock;

struct settings {
    int labels = 10000;
    int runs = 5;
    std::string program = OSTREVANKALIS_BINARY;
};

// Whether something listens on the loopback port (state 0A of /proc/net/tcp).
bool listening_on(unsigned port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", port);
    std::ifstream tcp("/proc/net/tcp");
    const std::string table((std::istreambuf_iterator<char>(tcp)), {});
    return table.find(wanted) != std::string::npos;
}

// A socket listening on a loopback port the kernel picks; `what` names it in a failure.
int loopback_listener(const char* what, unsigned& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 1) < 0) {
        std::perror(what);
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

// A loopback port that nothing uses now.
unsigned free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
        std::perror("batch_bench: a free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::optional<std::string> in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir;
        candidate.append("/").append(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The system calls of one process, from strace's summary ("total" row).
std::optional<long> calls_in(const std::string& summary) {
    std::ifstream s(summary);
    for (std::string line; std::getline(s, line);) {
        std::stringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) {
            f.push_back(w);
        }
        if (!f.empty() && f.back() == "total" && f.size() >= 5) {
            return std::stol(f[3]);
        }
    }
    return std::nullopt;
}

// A printer of one kind: what it is given as (-P), and the far end that reads it while a run
// goes (none for a file): started before the run, ended after it.
struct printer_kind {
    std::string name;
    std::function<std::string()> set_up; // returns the printer's name for -P
    std::function<void()> tear_down;
    bool to_stdout = false; // the printer is standard output (the preview)
};

struct far_end {
    pid_t reader = -1;
    int fd = -1;
    void end() {
        if (reader > 0) {
            finish(reader);
            reader = -1;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    settings set;
    read_options(argc, argv,
                 {{"--labels", [&](const char* v) { set.labels = std::atoi(v); }},
                  {"--runs", [&](const char* v) { set.runs = std::atoi(v); }},
                  {"--program", [&](const char* v) { set.program = v; }}});
    const bool memory = std::find_if(argv + 1, argv + argc, [](const char* a) {
                            return std::string(a) == "--no-memory";
                        }) == argv + argc;
    ::signal(SIGPIPE, SIG_IGN);

    const std::string dir = "/tmp/ostrevankalis_batch_bench";
    ::mkdir(dir.c_str(), 0700);
    const std::string list = dir + "/list";
    std::string file = dir + "/printer";
    std::string fifo = dir + "/fifo";
    const std::string bytes = dir + "/bytes"; // what the printer gets, for cat
    {
        std::ofstream out(list);
        for (int i = 1; i <= set.labels; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "RACK %d PORT %04d", (i - 1) / 48 + 1, i);
            out << text << "\n";
        }
    }
    {
        ::close(::open(bytes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        const int in = ::open(list.c_str(), O_RDONLY);
        finish(start({set.program, "--print", "-P", bytes, "-"}, in, -1));
        ::close(in);
    }
    struct stat st {};
    ::stat(bytes.c_str(), &st);
    const double bytes_per_label = static_cast<double>(st.st_size) / set.labels;

    far_end end;
    const auto socat = in_path("socat");
    std::string pty_path;
    int listen_fd = -1;
    std::string socket_name;
    const std::vector<printer_kind> kinds = {
        {"regular file",
         [&] {
             ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
             return file;
         },
         [] {}},
        {"FIFO read by cat",
         [&] {
             ::unlink(fifo.c_str());
             ::mkfifo(fifo.c_str(), 0600);
             end.reader = start({"sh", "-c", "exec cat \"$0\" >/dev/null", fifo}, -1, -1);
             // The printer needs its reader there at the open; this hold on the writing end
             // keeps cat from seeing the end before the run is over.
             for (int i = 0; i < 1000 && end.fd < 0; ++i) {
                 end.fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                 if (end.fd < 0) {
                     ::usleep(1000);
                 }
             }
             return fifo;
         },
         [&] {
             ::close(end.fd);
             end.fd = -1;
             end.end();
         }},
        {"pty read by cat",
         [&] {
             int master = -1;
             int slave = -1;
             char name[128];
             ::openpty(&master, &slave, name, nullptr, nullptr);
             // Only cat's standard input may hold the line: its end comes with the last hold.
             ::fcntl(master, F_SETFD, FD_CLOEXEC);
             ::fcntl(slave, F_SETFD, FD_CLOEXEC);
             termios raw{};
             ::tcgetattr(slave, &raw);
             ::cfmakeraw(&raw);
             ::tcsetattr(slave, TCSANOW, &raw);
             end.fd = slave; // held, so that the line stays up between runs
             end.reader = start({"cat"}, master, -1);
             ::close(master);
             pty_path = name;
             return pty_path;
         },
         [&] {
             const int fd = end.fd;
             end.fd = -1;
             ::close(fd); // the last hold on the line: cat reads its end
             end.end();
         }},
        {socat ? "socket read by socat" : "socket read by a reader",
         [&] {
             if (socat) {
                 const unsigned port = free_port();
                 end.reader =
                     start({*socat, "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                            "OPEN:/dev/null"},
                           -1, -1);
                 for (int i = 0; i < 5000 && !listening_on(port); ++i) {
                     ::usleep(200);
                 }
                 socket_name = "socket://127.0.0.1:" + std::to_string(port);
                 return socket_name;
             }
             unsigned port = 0;
             listen_fd = loopback_listener("batch_bench: socket printer", port);
             socket_name = "socket://127.0.0.1:" + std::to_string(port);
             const pid_t reader = ::fork();
             if (reader == 0) {
                 const int peer = ::accept(listen_fd, nullptr, nullptr);
                 char buffer[65536];
                 while (::read(peer, buffer, sizeof buffer) > 0) {
                 }
                 ::_exit(0);
             }
             end.reader = reader;
             return socket_name;
         },
         [&] {
             end.end();
             if (listen_fd >= 0) {
                 ::close(listen_fd);
                 listen_fd = -1;
             }
         }},
        {"/dev/null", [] { return std::string("/dev/null"); }, [] {}},
        {"preview (-P -) to /dev/null", [] { return std::string("-"); }, [] {}, true},
    };
    const auto strace = in_path("strace");

    // One run of `args` (the program or cat) to the printer of this kind; its time in ms.
    const auto timed = [&](const printer_kind& kind, bool program,
                           std::optional<std::string> summary) -> std::optional<double> {
        const std::string printer = kind.set_up();
        std::vector<std::string> args;
        if (summary) {
            args = {*strace, "-c", "-o", *summary};
        }
        const int in = ::open(program ? list.c_str() : bytes.c_str(), O_RDONLY);
        int out = -1;
        if (program) {
            args.insert(args.end(), {set.program, "--print", "-P", printer, "-"});
        } else if (kind.to_stdout) {
            args.emplace_back("cat");
        } else if (printer.starts_with("socket://")) {
            // cat's bytes to the socket printer: through a connected socket as standard output.
            out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(
                static_cast<std::uint16_t>(std::stoi(printer.substr(printer.rfind(':') + 1))));
            if (::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
                std::perror("batch_bench: connect");
            }
            args.emplace_back("cat");
        } else {
            out = ::open(printer.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            args.emplace_back("cat");
        }
        const auto t0 = clock_type::now();
        const pid_t pid = start(args, in, out);
        if (out >= 0) {
            ::close(out);
        }
        const int status = finish(pid);
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        ::close(in);
        kind.tear_down();
        if (status != 0) {
            std::fprintf(stderr, "batch_bench: %s: status %d\n", kind.name.c_str(), status);
            return std::nullopt;
        }
        return ms;
    };

    std::printf("%d labels (\"RACK 1 PORT 0001\" ... ), %.1f bytes each, median of %d rounds, "
                "every printer, the program and cat in turns in each round\n\n",
                set.labels, bytes_per_label, set.runs);
    std::printf("| printer | labels/s | x preview (median of rounds) | lowest round | cat (floor), "
                "labels/s | system calls per label |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    // Every kind in each round, so that the machine's ups and downs fall on all of them alike.
    std::vector<std::vector<double>> mine_of(kinds.size());
    std::vector<std::vector<double>> floor_of(kinds.size());
    for (int r = 0; r < set.runs; ++r) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const auto a = timed(kinds[k], true, std::nullopt);
            const auto b = timed(kinds[k], false, std::nullopt);
            if (!a || !b) {
                return 1;
            }
            mine_of[k].push_back(*a);
            floor_of[k].push_back(*b);
        }
    }
    const std::size_t preview = kinds.size() - 1;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const auto& kind = kinds[k];
        // Against the preview of the same round: labels/s is the inverse of the time.
        std::vector<double> ratios;
        ratios.reserve(static_cast<std::size_t>(set.runs));
        for (int r = 0; r < set.runs; ++r) {
            ratios.push_back(mine_of[preview][r] / mine_of[k][r]);
        }
        std::string calls = "-";
        if (strace) {
            const std::string summary = dir + "/strace";
            if (timed(kind, true, summary)) {
                if (const auto n = calls_in(summary)) {
                    char c[32];
                    std::snprintf(c, sizeof c, "%.2f", static_cast<double>(*n) / set.labels);
                    calls = c;
                }
            }
            ::unlink(summary.c_str());
        }
        std::printf("| %s | %.0f | %.2f | %.2f | %.0f | %s |\n", kind.name.c_str(),
                    set.labels / (median(mine_of[k]) / 1000.0), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    set.labels / (median(floor_of[k]) / 1000.0), calls.c_str());
        std::fflush(stdout);
    }

    // Wake-ups while the far end takes nothing: a FIFO whose reader holds, a pseudo-terminal
    // nobody reads, a socket printer that accepted and reads nothing. The program is ended by
    // two SIGTERMs (the second ends the wait for what the printer holds).
    std::printf("\n| printer that takes nothing | wake-ups a second while it waits |\n");
    std::printf("|---|---:|\n");
    const auto stalled = [&](const std::string& name, const std::string& printer) {
        const pid_t pid = start(
            {set.program, "--print", "-n", "999", "-P", printer, "PUMP 3", "PUMP 4", "PUMP 5"}, -1,
            -1);
        ::usleep(1000 * 1000); // until it has filled what the printer holds and waits
        const long long before = status_of(pid).switches;
        const auto t0 = clock_type::now();
        ::usleep(3000 * 1000);
        const long long after = status_of(pid).switches;
        const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
        ::kill(pid, SIGTERM);
        ::usleep(100 * 1000);
        ::kill(pid, SIGTERM);
        finish(pid);
        std::printf("| %s | %.1f |\n", name.c_str(), static_cast<double>(after - before) / seconds);
        std::fflush(stdout);
    };
    {
        ::unlink(fifo.c_str());
        ::mkfifo(fifo.c_str(), 0600);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        stalled("FIFO whose reader holds", fifo);
        ::close(reader);
    }
    {
        int master = -1;
        int slave = -1;
        char name[128];
        ::openpty(&master, &slave, name, nullptr, nullptr);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        stalled("pty nobody reads", name);
        ::close(slave);
        ::close(master);
    }
    {
        unsigned port = 0;
        const int fd = loopback_listener("batch_bench: a printer that reads nothing", port);
        stalled("socket printer that reads nothing", "socket://127.0.0.1:" + std::to_string(port));
        ::close(fd);
    }

    // Peak memory (VmHWM, from the kernel's rusage) of a batch of 1,000 and of 1,000,000 labels
    // on every printer: flat, whatever the count.
    if (memory) {
        std::printf("\n| printer | peak memory, 1,000 labels (kB) | 1,000,000 labels (kB) |\n");
        std::printf("|---|---:|---:|\n");
        const std::string small = dir + "/small";
        const std::string big = dir + "/big";
        for (const auto& [path, n] : {std::pair{small, 1000}, std::pair{big, 1000000}}) {
            std::ofstream out(path);
            for (int i = 1; i <= n; ++i) {
                out << "RACK " << (i - 1) / 48 + 1 << " PORT " << i << "\n";
            }
        }
        const auto peak = [&](const printer_kind& kind, const std::string& labels) {
            const std::string printer = kind.set_up();
            const int in = ::open(labels.c_str(), O_RDONLY);
            // Sampled while it runs: its rusage would count the benchmark's own pages, which a
            // spawned child shares until its exec.
            const pid_t pid = start({set.program, "--print", "-P", printer, "-"}, in, -1);
            long long kib = 0;
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                kib = std::max(kib, status_of(pid).peak_kb);
                ::usleep(2000);
            }
            ::close(in);
            kind.tear_down();
            return exit_code(status) == 0 ? kib : -1LL;
        };
        for (const auto& kind : kinds) {
            const long long a = peak(kind, small);
            const long long b = peak(kind, big);
            std::printf("| %s | %lld | %lld |\n", kind.name.c_str(), a, b);
            std::fflush(stdout);
        }
        ::unlink(small.c_str());
        ::unlink(big.c_str());
        ::truncate(file.c_str(), 0);
    }
    ::unlink(list.c_str());
    ::unlink(file.c_str());
    ::unlink(fifo.c_str());
    ::unlink(bytes.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
