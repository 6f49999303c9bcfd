// Measures batch printing with the real program: labels per second for a list of labels read
// from standard input, printed to a regular file, to /dev/null, and as the preview on standard
// output (sent to /dev/null), with the bytes each label costs and the write calls per label
// (counted with strace where it is installed; else worked out from the bytes: a printer takes
// one write per byte, the preview one per copy).
//
//   batch_bench [--labels N] [--runs N] [--program PATH]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

struct settings {
    int labels = 1000;
    int runs = 11;
    std::string program = OSTREVANKALIS_BINARY;
};

// Runs argv with standard input and output from and to these files; the exit status.
int run(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// The write calls of one run, from strace's summary.
std::optional<long> writes_counted(const std::string& strace, std::vector<std::string> args,
                                   const std::string& in, const std::string& out) {
    const std::string summary = "/tmp/ostrevankalis_batch_bench.strace";
    args.insert(args.begin(), {strace, "-f", "-c", "-e", "trace=write", "-o", summary});
    if (run(args, in, out) != 0) {
        return std::nullopt;
    }
    std::ifstream s(summary);
    for (std::string line; std::getline(s, line);) {
        std::stringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) {
            f.push_back(w);
        }
        if (!f.empty() && f.back() == "write" && f.size() >= 5) {
            ::unlink(summary.c_str());
            return std::stol(f[3]);
        }
    }
    return std::nullopt;
}

struct target {
    std::string name;
    std::string printer;  // -P
    std::string out;      // standard output
    std::string measured; // where the bytes land, for their count
};

} // namespace

int main(int argc, char** argv) {
    settings set;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--labels") {
            set.labels = std::atoi(argv[i + 1]);
        } else if (a == "--runs") {
            set.runs = std::atoi(argv[i + 1]);
        } else if (a == "--program") {
            set.program = argv[i + 1];
        }
    }

    const std::string list = "/tmp/ostrevankalis_batch_bench.list";
    {
        std::ofstream out(list);
        for (int i = 1; i <= set.labels; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "RACK %d PORT %04d", (i - 1) / 48 + 1, i);
            out << text << "\n";
        }
    }
    const std::string file = "/tmp/ostrevankalis_batch_bench.printer";
    const std::string preview = "/tmp/ostrevankalis_batch_bench.preview";
    const std::vector<target> targets = {
        {"regular file", file, "/dev/null", file},
        {"/dev/null", "/dev/null", "/dev/null", file},
        {"preview (-P -) to /dev/null", "-", "/dev/null", preview},
    };
    const auto strace = in_path("strace");

    std::printf("%d labels (\"RACK 1 PORT 0001\" ... \"RACK 21 PORT 1000\"), median of %d runs\n\n",
                set.labels, set.runs);
    std::printf("| printer | labels/s | ms per batch | bytes per label | writes per label |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const auto& t : targets) {
        const std::vector<std::string> args = {set.program, "--print", "-P", t.printer, "-"};
        std::vector<double> ms;
        for (int r = 0; r < set.runs; ++r) {
            std::ofstream(file, std::ios::trunc).close();
            const auto t0 = clock_type::now();
            const int status = run(args, list, t.out);
            ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
            if (status != 0) {
                std::fprintf(stderr, "batch_bench: %s: status %d\n", t.name.c_str(), status);
                return 1;
            }
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];

        // The bytes: the printer file itself, or the preview caught in a file.
        std::ofstream(file, std::ios::trunc).close();
        std::ofstream(preview, std::ios::trunc).close();
        run({set.program, "--print", "-P", t.printer == "/dev/null" ? file : t.printer, "-"}, list,
            t.printer == "-" ? preview : "/dev/null");
        struct stat st {};
        ::stat(t.measured.c_str(), &st);
        const double bytes = static_cast<double>(st.st_size) / set.labels;

        std::string writes;
        if (strace) {
            if (const auto n = writes_counted(*strace, args, list, t.out)) {
                char w[32];
                std::snprintf(w, sizeof w, "%.2f (strace)", static_cast<double>(*n) / set.labels);
                writes = w;
            }
        }
        if (writes.empty()) {
            char w[32];
            std::snprintf(w, sizeof w, "%.2f (bytes)", t.printer == "-" ? 1.0 : bytes);
            writes = w;
        }
        std::printf("| %s | %.0f | %.1f | %.1f | %s |\n", t.name.c_str(),
                    set.labels / (median / 1000.0), median, bytes, writes.c_str());
    }
    ::unlink(list.c_str());
    ::unlink(file.c_str());
    ::unlink(preview.c_str());
    return 0;
}
