#pragma once

// What the kernel knows of a program under measurement, read from /proc.

#include <sys/types.h>

namespace bench {

// Counters of a program and of anything it started in its session (the harness makes every
// program the leader of a session of its own), summed over the processes alive at the time.
struct process_sample {
    long long cpu_ticks = 0; // utime + stime, clock ticks
    long long cpu_ns = 0;    // run time from schedstat, nanoseconds
    long long switches = 0;  // voluntary + non-voluntary context switches
    long long peak_kb = 0;   // VmHWM
    int processes = 0;
};

process_sample sample_session(pid_t leader);

// One process's counters so far, from /proc/PID/status; zeros once it has ended.
struct process_status {
    long long switches = 0; // voluntary + non-voluntary context switches: wake-ups, turns given up
    long long peak_kb = 0;  // VmHWM
};

process_status status_of(pid_t pid);

// True while the process sleeps in read() on its standard input: ready for the next key.
bool reading_stdin(pid_t pid);

// One clock tick of utime and stime, in milliseconds.
double tick_ms();

} // namespace bench
