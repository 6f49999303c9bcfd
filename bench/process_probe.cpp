/*
 * Reads per-process counters from the text files under /proc. A session sample walks the numeric
 * directories there, matches each one's session id against the leader's pid, and adds the counters
 * of the matches into one total. The status parser serves both that walk and the single-process
 * query. Directory arguments end in a slash, since file names are appended directly. A file that
 * cannot be opened adds nothing.
 */
#include "process_probe.h"

#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// The fields of /proc/PID/stat after the command name (which may hold spaces and parentheses):
// [0] is the state (field 3), [3] the session (field 6), [11] utime and [12] stime (14 and 15).
std::vector<std::string> stat_fields(const std::string& dir) {
    std::ifstream in(dir + "stat");
    std::string line;
    std::vector<std::string> f;
    if (!std::getline(in, line)) {
        return f;
    }
    const auto close = line.rfind(')');
    // With ')' as the last character, close + 2 is one past size() and substr would throw;
    // equality is fine and yields no fields.
    if (close == std::string::npos || close + 2 > line.size()) {
        return f;
    }
    std::istringstream rest(line.substr(close + 2));
    for (std::string x; rest >> x;) {
        f.push_back(x);
    }
    return f;
}

process_status status_in(const std::string& dir) {
    process_status s;
    std::ifstream in(dir + "status");
    for (std::string line; std::getline(in, line);) {
        auto add = [&](const char* name, long long& out) {
            const std::string prefix = std::string(name) + ":";
            // Matching from the line's start keeps "voluntary_ctxt_switches:" from also counting
            // the nonvoluntary line. stoll skips the padding and stops before a unit such as "
            // kB".
            if (line.starts_with(prefix)) {
                out += std::stoll(line.substr(prefix.size()));
            }
        };
        add("voluntary_ctxt_switches", s.switches);
        add("nonvoluntary_ctxt_switches", s.switches);
        add("VmHWM", s.peak_kb);
    }
    return s;
}

// Needs at least 13 entries in stat, which sample_session checks before calling.
void add_process(const std::string& dir, const std::vector<std::string>& stat, process_sample& p) {
    p.cpu_ticks += std::stoll(stat[11]) + std::stoll(stat[12]);
    {
        std::ifstream in(dir + "schedstat");
        long long ns = 0;
        if (in >> ns) {
            p.cpu_ns += ns;
        }
    }
    const process_status s = status_in(dir);
    p.switches += s.switches;
    p.peak_kb += s.peak_kb;
    ++p.processes;
}

} // namespace

process_sample sample_session(pid_t leader) {
    process_sample p;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return p;
    }
    const std::string session = std::to_string(leader);
    while (const dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) {
            continue;
        }
        const std::string dir = std::string("/proc/") + e->d_name + "/";
        const auto stat = stat_fields(dir);
        // A process that has just ended may leave a partial record: skip it.
        if (stat.size() > 12 && stat[3] == session) {
            add_process(dir, stat, p);
        }
    }
    ::closedir(proc);
    return p;
}

process_status status_of(pid_t pid) {
    return status_in("/proc/" + std::to_string(pid) + "/");
}

bool reading_stdin(pid_t pid) {
    // "0 0x0 ..." is read(0, ...) as the task sleeps in it; "running" while it runs.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    // "running" is a single word, so extracting fd fails and the result is false.
    return (in >> number >> fd) && number == "0" && fd == "0x0";
}

double tick_ms() {
    // At 100 ticks per second this gives 10 ms.
    return 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace bench
