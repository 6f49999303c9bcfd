#pragma once

#include <cstddef>

namespace common {

// The process's ends, in one place: every signal handler the program has, and the undo actions
// of what it changed outside itself (the terminal's modes and screen, a printer line put into
// raw mode, a batch's progress line). A layer registers its undo at the moment it makes the
// change and takes it back when it has put things back itself; every end (the normal one, a
// report, a break, each ending signal, a failed standard output) runs what is still registered,
// in reverse order, each action once.
//
// The frame starts it and decides how outside signals end the run; the layers below only
// register with it, so none of them installs a handler of its own.
//
// The signals:
//   ending from outside   SIGTERM SIGHUP SIGINT SIGQUIT SIGUSR1 SIGUSR2 SIGVTALRM SIGPROF
//                         SIGXCPU SIGSTKFLT SIGPWR SIGIO SIGALRM and the real-time signals:
//                         the undo actions, then the
//                         signal's default action, so the status is the signal's. In a batch
//                         they are noted instead (stop_signal()), the wake-up descriptor
//                         becomes readable, and the batch stops, says how far it came and then
//                         ends by the signal (end_by_signal).
//   faults                SIGSEGV SIGBUS SIGFPE SIGILL SIGABRT SIGTRAP SIGSYS: the undo actions,
//                         then the default action, always at once.
//   the screen's          SIGTSTP, SIGTTIN, SIGTTOU: the undo actions marked for a stop, then
//                         the stop by that signal; SIGCONT and SIGWINCH: a wake-up
//                         (take_wakeups()). Only where there is a screen.
//   ignored               SIGPIPE and SIGXFSZ, for the whole run: a reader gone or a file past
//                         its size limit is an error of the write that met it.
// A signal that was ignored when the program started stays ignored. Signals 32 and 33 are the
// C library's own (its threads use them) and cannot be caught: they are left alone.
namespace process_ends {

// An undo action. It may run inside a signal handler: async-signal-safe calls only (write of
// bytes prepared in advance, tcsetattr, close), no allocation, no locks.
using undo_action = void (*)(void* context);

enum class when { end, end_and_stop };

// Registers an undo; at_stop, it runs at a stop as well (the terminal's hand-back), and stays
// registered for the end. Returns its handle. At most a handful are registered at a time.
int add_undo(undo_action action, void* context, when at = when::end);
// Runs the undo now, on the normal way out, with the ending signals held back meanwhile, so
// that one arriving then finds it done completely; it is then no longer registered.
void run_undo(int handle);
// Takes the undo back without running it (what it would undo is gone, or was undone already).
void drop_undo(int handle);
// Runs every undo still registered, in reverse order of registration.
void run_all_undo();

// SIGPIPE and SIGXFSZ ignored (unless the program started with them ignored anyway); called
// first thing, and again by a printer before its first write (harmless when done).
void ignore_write_signals();
// Whether SIGPIPE was ignored already when the first ignore_write_signals() found it: a program
// started so is asked to hear of a reader gone as an error, not to end by the signal.
bool pipe_signal_ignored_at_start();

enum class outside_signals {
    end_at_once, // the dialogue: hand everything back, end by the signal
    stop_batch,  // a batch while it prints: noted, so it stops after the byte in hand
};

struct start_options {
    bool screen = false; // the stops, SIGCONT and SIGWINCH are handled too
};

// Installs the handlers and makes the wake-up descriptor. False, with errno set, when the
// descriptors it needs cannot be had (nothing is installed then).
bool start(start_options options);
// Puts every handler back as it was found and closes the wake-up descriptor. The undo actions
// still registered are not run.
void stop();

void set_outside_signals(outside_signals how);

// Readable when a wake-up is due (a resize, a continue after a stop, a batch's stop signal);
// -1 before start(). A wait anywhere polls it beside what it waits for.
int wake_fd();

struct wakeups {
    bool resized = false;
    bool continued = false;
};
// Empties the wake-up descriptor, then says what came since the last call. What arrives after
// it wakes the descriptor again, so the last resize is never lost.
wakeups take_wakeups();

// The outside signal that asked a batch to stop, or 0.
int stop_signal();
// How many outside signals have asked the batch to stop: a second one ends its last wait.
int stop_signals_noted();

// Whether `signal` is ignored now (or held back): SIGTTOU, say, for a change of the terminal's
// modes from the background, which then does not stop the program.
bool ignored(int signal);

// The signal the process is ending by, once one has come (the undo actions run for it); 0 on
// every other end. Async-signal-safe: an undo asks it to leave things as a shell expects after
// a signal.
int ending_signal();

// Ends the process by `signal` with its default action, after the undo actions.
[[noreturn]] void end_by_signal(int signal);

} // namespace process_ends

} // namespace common
