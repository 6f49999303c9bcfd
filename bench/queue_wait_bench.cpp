// Measures how often a batch asks its print server while it waits for its job: the requests
// per job on a queue that prints at once, and the requests per minute while a job waits on a
// printer that stays busy (a long job), counted in the private server's own access log. Each
// figure is the program's alone: the server is started for the benchmark and used by nothing
// else.
//
//   queue_wait_bench [--jobs N] [--wait SECONDS] [--program PATH]

#include "print_servers.h"
#include "runner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace bench;

struct settings {
    int jobs = 20;
    int wait_seconds = 60;
    std::string program = OSTREVANKALIS_BINARY;
};

// The requests the server has logged so far (one access_log line each).
long requests(const print_servers::private_cupsd& cupsd) {
    std::ifstream log(cupsd.folder() + "/log/access_log");
    long lines = 0;
    for (std::string line; std::getline(log, line);) {
        ++lines;
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    settings s;
    read_options(argc, argv,
                 {{"--jobs", [&](const char* v) { s.jobs = std::stoi(v); }},
                  {"--wait", [&](const char* v) { s.wait_seconds = std::stoi(v); }},
                  {"--program", [&](const char* v) { s.program = v; }}});
    print_servers::private_cupsd cupsd("LogLevel info\nAccessLogLevel all");
    if (!cupsd.available()) {
        std::fprintf(stderr, "queue_wait_bench: %s\n", cupsd.why_not().c_str());
        return 1;
    }
    if (!cupsd.add_queue("fast") || !cupsd.add_queue("busy", "", true)) {
        std::fprintf(stderr, "queue_wait_bench: the queues cannot be made\n");
        return 1;
    }

    // A queue that prints at once: every request of a whole run, from the queue's look-up to
    // the job's end.
    const long before_fast = requests(cupsd);
    const auto fast_start = std::chrono::steady_clock::now();
    for (int j = 0; j < s.jobs; ++j) {
        if (finish(start({s.program, "--print", "-P", "cups:fast", "PUMP 3"})) != 0) {
            std::fprintf(stderr, "queue_wait_bench: a job on the fast queue failed\n");
            return 1;
        }
    }
    const double fast_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fast_start).count();
    const double per_job = static_cast<double>(requests(cupsd) - before_fast) / s.jobs;

    // A printer busy with our job for the whole wait: what the wait itself costs the server.
    const pid_t waiting = start({s.program, "--print", "-P", "cups:busy", "PUMP 3"});
    if (!cupsd.wait_for_jobs("busy", 1)) {
        std::fprintf(stderr, "queue_wait_bench: the busy queue took no job\n");
        return 1;
    }
    const long before_wait = requests(cupsd);
    struct timespec pause {
        s.wait_seconds, 0
    };
    ::nanosleep(&pause, nullptr);
    const long during_wait = requests(cupsd) - before_wait;
    ::kill(waiting, SIGTERM);
    finish(waiting);

    std::printf("| figure | value |\n|---|--:|\n");
    std::printf("| requests per job, a queue that prints at once (%d runs) | %.1f |\n", s.jobs,
                per_job);
    std::printf("| time per run, a queue that prints at once (ms) | %.0f |\n",
                1000.0 * fast_seconds / s.jobs);
    std::printf("| requests per minute while the job waits (%d s) | %.1f |\n", s.wait_seconds,
                60.0 * static_cast<double>(during_wait) / s.wait_seconds);
    return 0;
}
