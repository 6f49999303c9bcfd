// Measures the entry prompt of the real program under a pseudo-terminal of 80x25: how long it
// takes to show the entry screen, how fast and how cheaply it echoes a key, and what it costs
// while it waits for one.
//
//   entry_bench [--runs N] [--keys N] [--colorterm VALUE] [--program PATH]

#include "e2e/harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct summary {
    double median = 0, p90 = 0, min = 0, max = 0;
};

// Nearest-rank percentiles.
summary summarise(std::vector<double> v) {
    summary s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    auto rank = [&](double p) {
        std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
        return v[std::clamp<std::size_t>(i, 1, v.size()) - 1];
    };
    s.median = rank(0.5);
    s.p90 = rank(0.9);
    s.min = v.front();
    s.max = v.back();
    return s;
}

struct settings {
    int runs = 11;
    int keys = 40;
    std::string colorterm;
    std::string program = program_path();
};

session_options program_options(const settings& set) {
    session_options o;
    o.argv = {set.program};
    o.lpt1 = "/dev/null";
    if (!set.colorterm.empty()) {
        o.colorterm = set.colorterm;
    }
    return o;
}

// The entry screen is up when its prompt stands on row 16 and the cursor waits, shown, at the
// start of the entry line.
bool at_entry_prompt(const terminal_session& s) {
    return s.row(16).starts_with("Enter your label text:") && s.cursor_visible() &&
           s.cursor() == position{13, 1};
}

[[noreturn]] void give_up(const std::string& why, const terminal_session& s) {
    std::fprintf(stderr, "entry_bench: %s\n%s", why.c_str(), s.dump().c_str());
    std::exit(1);
}

// What the kernel knows of the process.
struct process_sample {
    long long cpu_ticks = -1; // utime + stime, clock ticks
    long long cpu_ns = -1;    // run time from schedstat, nanoseconds
    long long switches = -1;  // voluntary + non-voluntary context switches
    long long peak_kb = -1;   // VmHWM
};

process_sample sample(pid_t pid) {
    process_sample p;
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    {
        std::ifstream in(dir + "stat");
        std::string line;
        if (std::getline(in, line)) {
            // Fields after the command name, which may hold spaces: state is field 3, utime 14,
            // stime 15.
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            std::vector<std::string> f;
            for (std::string x; rest >> x;) {
                f.push_back(x);
            }
            if (f.size() > 12) {
                p.cpu_ticks = std::stoll(f[11]) + std::stoll(f[12]);
            }
        }
    }
    {
        std::ifstream in(dir + "schedstat");
        long long ns = 0;
        if (in >> ns) {
            p.cpu_ns = ns;
        }
    }
    {
        std::ifstream in(dir + "status");
        long long voluntary = -1, involuntary = -1;
        for (std::string line; std::getline(in, line);) {
            auto value = [&](const char* name, long long& out) {
                const std::string prefix = std::string(name) + ":";
                if (line.starts_with(prefix)) {
                    out = std::stoll(line.substr(prefix.size()));
                }
            };
            value("voluntary_ctxt_switches", voluntary);
            value("nonvoluntary_ctxt_switches", involuntary);
            value("VmHWM", p.peak_kb);
        }
        if (voluntary >= 0 && involuntary >= 0) {
            p.switches = voluntary + involuntary;
        }
    }
    return p;
}

void print_times(const char* what, const summary& s, std::size_t n, const char* unit) {
    std::printf("%-44s median %8.3f %s  p90 %8.3f  min %8.3f  max %8.3f  (%zu)\n", what, s.median,
                unit, s.p90, s.min, s.max, n);
}

void print_counts(const char* what, const std::vector<double>& v) {
    if (v.empty()) {
        std::printf("%-44s n/a\n", what);
        return;
    }
    summary s = summarise(v);
    std::printf("%-44s median %6.0f  min %6.0f  max %6.0f  (%zu)\n", what, s.median, s.min, s.max,
                v.size());
}

// The bytes the terminal receives for one key, once what it shows satisfies `done`.
template <class Done>
double bytes_for_key(terminal_session& s, std::string_view key, Done done, double* latency_ms) {
    const std::size_t mark = s.bytes_received();
    const auto t0 = clock_type::now();
    s.key(key);
    if (!s.wait_until(done)) {
        give_up("no echo for " + std::string(key), s);
    }
    if (latency_ms != nullptr) {
        *latency_ms = ms_since(t0);
    }
    // Anything the program still sends for this key counts too.
    s.wait_quiet(30ms);
    return static_cast<double>(s.bytes_received() - mark);
}

} // namespace

int main(int argc, char** argv) {
    settings set;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--runs" && has_value) {
            set.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keys" && has_value) {
            set.keys = std::clamp(std::atoi(argv[++i]), 1, 70);
        } else if (a == "--colorterm" && has_value) {
            set.colorterm = argv[++i];
        } else if (a == "--program" && has_value) {
            set.program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: entry_bench [--runs N] [--keys N] [--colorterm VALUE] "
                                 "[--program PATH]\n");
            return 2;
        }
    }
    std::printf("entry_bench: %s\n  80x25, TERM=xterm-256color, COLORTERM=%s, LPT1=/dev/null\n\n",
                set.program.c_str(), set.colorterm.empty() ? "(unset)" : set.colorterm.c_str());

    // Start-up, against the cost of starting anything at all under the same terminal.
    std::vector<double> startup, baseline;
    std::size_t screen_bytes = 0;
    for (int run = 0; run < set.runs; ++run) {
        const auto t0 = clock_type::now();
        terminal_session s(program_options(set));
        if (!s.wait_until([&] { return at_entry_prompt(s); })) {
            give_up("the entry screen did not appear", s);
        }
        startup.push_back(ms_since(t0));
        screen_bytes = s.bytes_received();
    }
    for (int run = 0; run < set.runs; ++run) {
        session_options o;
        o.argv = {"/bin/true"};
        const auto t0 = clock_type::now();
        terminal_session s(o);
        if (!s.wait_for_exit()) {
            give_up("/bin/true did not end", s);
        }
        baseline.push_back(ms_since(t0));
    }
    print_times("start-up to the entry screen", summarise(startup), startup.size(), "ms");
    print_times("/bin/true under the same terminal", summarise(baseline), baseline.size(), "ms");
    std::printf("%-44s %zu\n\n", "bytes up to the entry screen", screen_bytes);

    terminal_session s(program_options(set));
    if (!s.wait_until([&] { return at_entry_prompt(s); })) {
        give_up("the entry screen did not appear", s);
    }
    s.wait_quiet(200ms);

    // Waiting for a key: the program should sleep in the kernel.
    const std::size_t idle_mark = s.bytes_received();
    const process_sample before = sample(s.pid());
    const auto idle_start = clock_type::now();
    s.wait_until([] { return false; }, 2s);
    const double idle_ms = ms_since(idle_start);
    const process_sample after = sample(s.pid());
    const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("idle at the entry prompt for %.0f ms:\n", idle_ms);
    std::printf("  %-42s %.1f ms\n", "CPU time (utime+stime)",
                static_cast<double>(after.cpu_ticks - before.cpu_ticks) * tick_ms);
    if (before.cpu_ns >= 0 && after.cpu_ns >= 0) {
        std::printf("  %-42s %.3f ms\n", "CPU time (schedstat)",
                    static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e6);
    }
    std::printf("  %-42s %lld\n", "wake-ups (context switches)", after.switches - before.switches);
    std::printf("  %-42s %zu\n\n", "bytes sent to the terminal", s.bytes_received() - idle_mark);

    // Typing at the end of the line: each key should cost its own glyph and nothing more.
    std::vector<double> latency, typed_bytes, backspace_bytes, left_bytes;
    int col = 1;
    for (int i = 0; i < set.keys; ++i) {
        const std::string c(1, static_cast<char>('a' + i % 26));
        double ms = 0;
        const int at = col;
        typed_bytes.push_back(bytes_for_key(
            s, c,
            [&] {
                return s.text(13, at, 1) == c && s.cursor() == position{13, at + 1};
            },
            &ms));
        latency.push_back(ms);
        ++col;
    }
    const int erase = std::min(10, set.keys / 2); // and leave some to move over
    for (int i = 0; i < erase; ++i) {
        const int at = col - 1;
        backspace_bytes.push_back(bytes_for_key(
            s, "Backspace",
            [&] {
                return s.text(13, at, 1) == " " && s.cursor() == position{13, at};
            },
            nullptr));
        --col;
    }
    const int lefts = std::min(10, col - 1);
    for (int i = 0; i < lefts; ++i) {
        const int at = col - 1;
        left_bytes.push_back(bytes_for_key(
            s, "Left",
            [&] {
                return s.cursor() == position{13, at};
            },
            nullptr));
        --col;
    }
    print_times("echo latency per typed key", summarise(latency), latency.size(), "ms");
    print_counts("bytes per character typed at the line end", typed_bytes);
    print_counts("bytes per Backspace at the line end", backspace_bytes);
    print_counts("bytes per Left", left_bytes);

    const process_sample end = sample(s.pid());
    std::printf("%-44s %lld kB\n", "peak memory (VmHWM)", end.peak_kb);
    return 0;
}
