#pragma once

namespace frame {

// A batch while it prints: an outside signal that would end the run (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, ...) is noted instead, and wakes the printer's wait, so that the batch stops after the
// byte in hand, closes the printer and says how far it came before it ends by the signal. For
// the life of the object; the process's ends (common/process_ends) must be started.
class batch_stop {
public:
    batch_stop();
    ~batch_stop();
    batch_stop(const batch_stop&) = delete;
    batch_stop& operator=(const batch_stop&) = delete;

    // Readable once a stop signal has come: the printer polls it beside the device.
    int wake_fd() const;
    // Raises run_error::stopped_by(signal) if a stop signal has come; cheap, called before
    // every byte.
    void check() const;
    // For the printer's wait when the wake-up descriptor is readable: takes the wake-up, then
    // checks.
    void woken() const;
    // The signal that stopped the batch, or 0.
    int signal() const;
    // While the stopped batch waits for the printer to take what it holds: takes the wake-up,
    // and says whether a further stop signal has come since the first.
    bool stopped_again() const;
};

} // namespace frame
