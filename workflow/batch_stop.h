#pragma once

#include <exception>

namespace workflow {

// Thrown out of the printer's wait when a stop signal has come.
class batch_stopped : public std::exception {
public:
    explicit batch_stopped(int signal) : signal_(signal) {}
    int signal() const noexcept { return signal_; }
    const char* what() const noexcept override { return "batch stopped by a signal"; }

private:
    int signal_;
};

// SIGINT, SIGTERM and SIGHUP while a batch prints: the handler only notes the signal and wakes
// the printer's wait through a pipe, so that the batch stops after the byte in hand, closes the
// printer and says how far it came. A signal that was ignored at start stays ignored. Installed
// for the life of the object; the handlers are put back as they were when it goes, unless the
// batch ends by the signal (end_by_signal).
class batch_stop {
public:
    batch_stop();
    ~batch_stop();
    batch_stop(const batch_stop&) = delete;
    batch_stop& operator=(const batch_stop&) = delete;

    // Readable once a stop signal has come: the printer polls it beside the device.
    int wake_fd() const { return pipe_[0]; }
    // Throws batch_stopped if a stop signal has come; cheap, called before every byte.
    void check() const;

    // Ends the process by `signal` with its default action, so that its status is the signal's.
    [[noreturn]] static void end_by_signal(int signal);

private:
    int pipe_[2] = {-1, -1};
};

} // namespace workflow
