/*
 * Turns stop signals into a flag and a byte in a pipe, so that ordinary code can act on them
 * later. The constructor opens the pipe and installs the handler, the handler records and wakes,
 * check() throws from normal control flow, and the destructor restores what was saved. A handler
 * is given no object, so the state is file-wide and one batch_stop may be alive at a time.
 */
#include "workflow/batch_stop.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace workflow {

namespace {

constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stop_signal = 0;
int wake_write_fd = -1;
std::array<struct sigaction, stop_signals.size()> saved{};
std::array<bool, stop_signals.size()> installed{};

extern "C" void on_stop_signal(int signal) {
    // The write below may change errno under the code that was interrupted.
    const int saved_errno = errno;
    if (stop_signal == 0) {
        stop_signal = signal;
    }
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_write_fd, &byte, 1); // full pipe: woken already
    errno = saved_errno;
}

} // namespace

batch_stop::batch_stop() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot watch for signals");
    }
    // Flag and descriptor are set before any handler is installed, so a signal arriving at once is
    // neither wiped nor written to a stale descriptor.
    stop_signal = 0;
    wake_write_fd = pipe_[1];
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        struct sigaction current {};
        ::sigaction(stop_signals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue; // ignored by whoever started us (nohup, a shell's background job)
        }
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a write blocked on the printer returns, so its wait sees the stop.
        action.sa_flags = 0;
        installed[i] = ::sigaction(stop_signals[i], &action, &saved[i]) == 0;
    }
}

batch_stop::~batch_stop() {
    // Handlers go back before the pipe closes, so a late signal does not write to a closed
    // descriptor.
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        if (installed[i]) {
            ::sigaction(stop_signals[i], &saved[i], nullptr);
            installed[i] = false;
        }
    }
    wake_write_fd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void batch_stop::check() const {
    if (stop_signal != 0) {
        throw batch_stopped(stop_signal);
    }
}

void batch_stop::end_by_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // A blocked signal would stay pending and raise() would return.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal); // not reached: the default action of these signals ends the process
}

} // namespace workflow
