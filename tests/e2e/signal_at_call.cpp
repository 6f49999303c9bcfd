// signal_at_call: runs a program and sends it a signal at the entry of a chosen system call, so
// that a test can end it at every moment of a stretch of its run, one call after another, and
// not only where a timer happens to land.
//
//   signal_at_call REPORT ANCHOR N SIGNAL PROGRAM [ARGUMENT...]
//
// ANCHOR says where the counting begins: `start`, the first call the program's main makes
// (fcntl(0, F_GETFD), which looks for closed standard descriptors); `open:PATH`, the first
// open of PATH; `read:FD`, the first read of descriptor FD. The signal goes at the entry of the
// N-th call after the anchor's (N = 0: at the anchor's own), and the program is let go at once, so
// that it runs on untraced and meets the signal as it would from outside. REPORT gets one line: the
// number of the call and its first argument, or `none` when the program ended first. This program
// then ends as the program did: by its signal, or with its status; with 125 where it cannot trace.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exits with this status when the program cannot be traced here (ptrace not allowed).
constexpr int cannot_trace = 125;

pid_t traced = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "signal_at_call: %s: %s\n", what, std::strerror(errno));
    if (traced > 0) {
        ::kill(traced, SIGKILL);
    }
    std::exit(cannot_trace);
}

// A NUL-terminated string of the traced process, up to 4096 bytes.
std::string string_of(pid_t pid, std::uint64_t address) {
    std::string out(4096, '\0');
    const iovec local{out.data(), out.size()};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the other process
    const iovec remote{reinterpret_cast<void*>(address), out.size()};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    out.resize(std::strlen(out.c_str()));
    return out;
}

struct anchor {
    enum class kind { start, open, read } what = kind::start;
    std::string path;
    std::uint64_t fd = 0;

    bool is(pid_t pid, const __ptrace_syscall_info& call) const {
        const auto& e = call.entry;
        if (what == kind::start) {
            return e.nr == SYS_fcntl && e.args[0] == 0 && e.args[1] == F_GETFD;
        }
        if (what == kind::read) {
            return e.nr == SYS_read && e.args[0] == fd;
        }
        if (e.nr == SYS_openat) {
            return string_of(pid, e.args[1]) == path;
        }
#ifdef SYS_open
        if (e.nr == SYS_open) {
            return string_of(pid, e.args[0]) == path;
        }
#endif
        return false;
    }
};

[[noreturn]] void end_as(int status) {
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : cannot_trace);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: signal_at_call REPORT ANCHOR N SIGNAL PROGRAM [ARG...]\n");
        return cannot_trace;
    }
    const std::string report = argv[1];
    anchor where;
    const std::string_view anchor_text = argv[2];
    if (anchor_text.starts_with("open:")) {
        where.what = anchor::kind::open;
        where.path = anchor_text.substr(5);
    } else if (anchor_text.starts_with("read:")) {
        where.what = anchor::kind::read;
        where.fd = std::strtoull(argv[2] + 5, nullptr, 10);
    }
    const long target = std::strtol(argv[3], nullptr, 10);
    const int sig = static_cast<int>(std::strtol(argv[4], nullptr, 10));

    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0) {
            _exit(cannot_trace);
        }
        ::raise(SIGSTOP);
        ::execvp(argv[5], argv + 5);
        _exit(127);
    }
    traced = child;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        fail("ptrace");
    }
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) < 0) {
        fail("ptrace");
    }

    std::string said = "none\n";
    long counted = -1; // calls since the anchor; -1 before it
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) < 0) {
            fail("ptrace");
        }
        deliver = 0;
        if (::waitpid(child, &status, 0) != child) {
            fail("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0 ||
                call.op != PTRACE_SYSCALL_INFO_ENTRY) {
                continue;
            }
            if (counted < 0 && where.is(child, call)) {
                counted = 0;
            } else if (counted >= 0) {
                ++counted;
            }
            if (counted == target) {
                said =
                    std::to_string(call.entry.nr) + " " + std::to_string(call.entry.args[0]) + "\n";
                ::kill(child, sig);
                if (::ptrace(PTRACE_DETACH, child, nullptr, nullptr) < 0) {
                    fail("ptrace");
                }
                if (::waitpid(child, &status, 0) != child) {
                    fail("waitpid");
                }
                break;
            }
        } else if (stop != SIGTRAP && stop != SIGSTOP) {
            deliver = stop; // a signal for the program: it gets it
        }
    }
    FILE* out = std::fopen(report.c_str(), "w");
    if (out == nullptr) {
        fail(report.c_str());
    }
    std::fputs(said.c_str(), out);
    std::fclose(out);
    end_as(status);
}
