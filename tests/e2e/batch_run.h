#pragma once

// The program run the way a script runs it: arguments, an environment, standard input from a
// file, standard output and standard error into files, and its end waited for with a deadline.

#include <chrono>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace batch_run {

struct options {
    std::vector<std::string> args{}; // after the program's name
    std::string input{};             // standard input's contents (a file)
    std::string input_path{};        // or this file as standard input
    std::optional<int> stdout_fd{};  // else a file, read back into result::out
    std::vector<std::pair<std::string, std::string>> env{}; // beside LC_ALL=C.UTF-8, no LPT1
    std::vector<int> ignored_signals{};                     // ignored when the program starts
    std::vector<int> closed_fds{}; // of 0, 1 and 2: closed when the program starts
    // A limit on the program's descriptors (RLIMIT_NOFILE), as `ulimit -n` sets it; nothing but
    // 0, 1 and 2 is open when it starts.
    std::optional<rlim_t> open_files_limit{};
};

struct result {
    int wait_status = 0;
    std::string out;
    std::string err;
    rusage usage{};
    bool exited(int code) const;
    bool signaled(int sig) const;
    std::string describe() const;
};

// A program that is running; kill() and finish() as the test needs.
class child {
public:
    explicit child(const options& o);
    ~child();
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    pid_t pid() const { return pid_; }
    void kill(int sig);
    // Waits for the end (blocked in poll on the process), up to `timeout`; the child is killed
    // if it has not ended by then.
    result finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::string in_path_, out_path_, err_path_;
    bool reaped_ = false;
};

inline result run(const options& o) {
    child c(o);
    return c.finish();
}

} // namespace batch_run
