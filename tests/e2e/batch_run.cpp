/*
 * Runs the program under test as a child process, with standard input taken from a file and its
 * output captured in files. The constructor prepares the files, environment and argument arrays,
 * then forks; the child side redirects its descriptors, applies the requested restrictions and
 * execs. finish() waits on a process descriptor with a deadline, reaps the child and reads the
 * captures back. The destructor kills and reaps a child that was never finished, then removes the
 * scratch files.
 */
#include "e2e/batch_run.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace batch_run {

namespace {

// mkstemp fills in the X's of the name in place, so the same buffer then serves to reopen the file
// and as the returned path. Deleting the file is up to the caller.
std::string scratch_file(const std::string& contents) {
    char name[] = "/tmp/ostrevankalis_batch_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    ::close(fd);
    std::ofstream(name, std::ios::binary) << contents;
    return name;
}

std::string contents_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool unwanted(const std::string& entry) {
    // The '=' makes each a match on the whole variable name: "LANG=" does not catch "LANGUAGE=en",
    // which needs its own entry.
    for (const char* name : {"LPT1=", "LC_ALL=", "LC_CTYPE=", "LANG=", "LANGUAGE="}) {
        if (entry.rfind(name, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool result::exited(int code) const {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

bool result::signaled(int sig) const {
    return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig;
}

std::string result::describe() const {
    // On Linux a raw status of 512 reads "exit 2" and 9 reads "signal 9".
    std::string d = WIFEXITED(wait_status)     ? "exit " + std::to_string(WEXITSTATUS(wait_status))
                    : WIFSIGNALED(wait_status) ? "signal " + std::to_string(WTERMSIG(wait_status))
                                               : "status " + std::to_string(wait_status);
    return d + "; stderr: " + err;
}

child::child(const options& o)
    : in_path_(scratch_file(o.input)), out_path_(scratch_file("")), err_path_(scratch_file("")) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!unwanted(*e)) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("LC_ALL=C.UTF-8");
    for (const auto& [name, value] : o.env) {
        env.emplace_back(name).append("=").append(value);
    }
    std::vector<std::string> args{OSTREVANKALIS_BINARY};
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv, envp;
    // These pointers go into the strings of args and env, so neither vector may change from here
    // until execve.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int in =
            ::open(o.input_path.empty() ? in_path_.c_str() : o.input_path.c_str(), O_RDONLY);
        // With a descriptor given, the scratch file stays empty and so does result::out.
        const int out = o.stdout_fd ? *o.stdout_fd : ::open(out_path_.c_str(), O_WRONLY);
        const int err = ::open(err_path_.c_str(), O_WRONLY);
        // A failed setup ends as exit status 127, like a failed execve.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        ::setsid(); // no controlling terminal: a batch needs none
        // An ignored signal stays ignored across execve.
        for (const int sig : o.ignored_signals) {
            ::signal(sig, SIG_IGN);
        }
        // Comes after the dup2 calls, which would otherwise open 0, 1 or 2 again.
        for (const int fd : o.closed_fds) {
            ::close(fd);
        }
        if (o.open_files_limit) {
            // The files opened above stay open past their dup2: the limit counts from 3.
            ::close_range(3, ~0U, 0);
            const rlimit limit{*o.open_files_limit, *o.open_files_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) < 0) {
                ::_exit(127);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // A pidfd polls readable once the process ends, which gives finish() a wait with a timeout.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

child::~child() {
    // After reaping, the pid may belong to another process and must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
    for (const auto& p : {in_path_, out_path_, err_path_}) {
        ::unlink(p.c_str());
    }
}

void child::kill(int sig) {
    ::kill(pid_, sig);
}

result child::finish(std::chrono::milliseconds timeout) {
    pollfd p{pidfd_, POLLIN, 0};
    // Zero means the deadline passed; the result then reports signal 9.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 0) {
        ::kill(pid_, SIGKILL);
    }
    result r;
    ::wait4(pid_, &r.wait_status, 0, &r.usage);
    reaped_ = true;
    r.out = contents_of(out_path_);
    r.err = contents_of(err_path_);
    return r;
}

} // namespace batch_run
