#include "common/process_ends.h"

#include "common/system_calls.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace common::process_ends {

namespace {

// ---- The signals ----------------------------------------------------------------------------

constexpr int outside_ending[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGSTKFLT, SIGPWR,  SIGIO,   SIGALRM};
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// The stops: the operator's (SIGTSTP) and the terminal's own, for a read or a change of its
// modes from the background (SIGTTIN, SIGTTOU), which `kill` may send as well.
constexpr int stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int screen_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

// Signal-safe: a plain walk of the fixed list.
template <std::size_t N> constexpr bool one_of(const int (&signals)[N], int sig) {
    for (const int s : signals) {
        if (s == sig) {
            return true;
        }
    }
    return false;
}

bool is_stop(int sig) {
    return one_of(stops, sig);
}

bool is_fault(int sig) {
    return one_of(faults, sig);
}

// Every signal handled, with what it did before: the fixed ones, the real-time range (the C
// library's to say at run time, above its own two), and the screen's. 64 is room for the range.
constexpr std::size_t most_handled =
    std::size(outside_ending) + std::size(faults) + std::size(screen_signals) + 64;

struct handled_signal {
    int number = 0;
    struct sigaction before {};
    bool installed = false;
};

std::array<handled_signal, most_handled> handled{};
std::size_t handled_count = 0;
sigset_t caught_set; // every signal with a handler of ours, held back while one runs

int wake_read = -1;
int wake_write = -1;
bool running = false;

std::atomic<bool> stop_batch{false};
bool pipe_signal_checked = false; // by the first ignore_write_signals()
bool pipe_ignored_at_start = false;
std::atomic<int> noted_stop{0};
std::atomic<int> stops_noted{0}; // every stop signal, the first and those after it
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};
std::atomic<int> ending{0}; // the signal the process ends by, once one has come

void wake() {
    if (wake_write >= 0) {
        // A full pipe already holds a wake-up; losing this one changes nothing.
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = common::calls().write(wake_write, &byte, 1);
    }
}

// ---- The undo actions -----------------------------------------------------------------------

struct undo_entry {
    int handle = 0;
    undo_action action = nullptr;
    void* context = nullptr;
    when at = when::end;
    bool done = false;
};

constexpr std::size_t most_undo = 16;
std::array<undo_entry, most_undo> undo_stack{};
std::size_t undo_count = 0;
int next_handle = 1;

// Holds the caught signals back while the stack changes or a normal-path undo runs, so that a
// handler never sees half a change, and an undo begun is finished before a signal ends the run.
class signals_held {
public:
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_;
};

std::size_t find_undo(int handle) {
    for (std::size_t i = 0; i < undo_count; ++i) {
        if (undo_stack[i].handle == handle) {
            return i;
        }
    }
    return undo_count;
}

void remove_undo(std::size_t i) {
    for (; i + 1 < undo_count; ++i) {
        undo_stack[i] = undo_stack[i + 1];
    }
    --undo_count;
}

// In a handler, or with the signals held: each action once, the last registered first.
void run_every_undo() {
    for (std::size_t i = undo_count; i-- > 0;) {
        undo_entry& entry = undo_stack[i];
        if (!entry.done) {
            entry.done = true; // before it runs: a fault inside it does not run it again
            entry.action(entry.context);
        }
    }
}

// ---- The handlers ---------------------------------------------------------------------------

// The end by a signal: everything handed back, then the default action of the first ending
// signal. It is raised while held back by the handler's mask, and acts once the handler returns
// (after a fault, the faulting instruction runs again and meets the default action).
void end_now(int sig) {
    int expected = 0;
    ending.compare_exchange_strong(expected, sig);
    const int first = ending.load();
    run_every_undo();
    ::signal(first, SIG_DFL);
    ::raise(first);
}

extern "C" void on_ending_signal(int sig, siginfo_t* /*info*/, void* /*context*/) {
    const int saved_errno = errno;
    if (!is_fault(sig) && stop_batch.load() && ending.load() == 0) {
        int expected = 0;
        noted_stop.compare_exchange_strong(expected, sig);
        stops_noted.fetch_add(1);
        wake();
        errno = saved_errno;
        return;
    }
    end_now(sig);
    errno = saved_errno;
}

void install(int sig, void (*handler)(int, siginfo_t*, void*), handled_signal& slot);

// A stop: the terminal handed back first, then the stop by the same signal, with its default
// action; the handler is back in place once the program is continued.
extern "C" void on_stop(int sig, siginfo_t* /*info*/, void* /*context*/) {
    const int saved_errno = errno;
    for (std::size_t i = undo_count; i-- > 0;) {
        const undo_entry& entry = undo_stack[i];
        if (!entry.done && entry.at == when::end_and_stop) {
            entry.action(entry.context);
        }
    }
    ::signal(sig, SIG_DFL);
    sigset_t stop_only;
    sigemptyset(&stop_only);
    sigaddset(&stop_only, sig);
    ::sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
    ::raise(sig); // stops here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &stop_only, nullptr);
    struct sigaction again {};
    again.sa_sigaction = on_stop;
    again.sa_mask = caught_set;
    again.sa_flags = SA_SIGINFO;
    ::sigaction(sig, &again, nullptr);
    // The modes are taken again by whoever takes the wake-up, outside the handler, where it can
    // wait until the terminal is its own again (after `bg`, it is the shell's).
    continued.store(true);
    wake();
    errno = saved_errno;
}

extern "C" void on_continue(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    continued.store(true);
    wake();
    errno = saved_errno;
}

extern "C" void on_resize(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    resized.store(true);
    wake();
    errno = saved_errno;
}

bool ignored_now(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
}

void install(int sig, void (*handler)(int, siginfo_t*, void*), handled_signal& slot) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_mask = caught_set;
    // No SA_RESTART: a signal ends a blocking read, write or poll, so that its wake-up is seen
    // at once.
    action.sa_flags = SA_SIGINFO;
    slot.number = sig;
    slot.installed = ::sigaction(sig, &action, &slot.before) == 0;
}

} // namespace

int add_undo(undo_action action, void* context, when at) {
    const signals_held held;
    if (undo_count == undo_stack.size()) {
        std::abort(); // a layer registers one or two: more is a fault of the program
    }
    const int handle = next_handle++;
    undo_stack[undo_count++] = {
        .handle = handle, .action = action, .context = context, .at = at, .done = false};
    return handle;
}

void run_undo(int handle) {
    const signals_held held;
    const std::size_t i = find_undo(handle);
    if (i == undo_count) {
        return;
    }
    if (!undo_stack[i].done) {
        undo_stack[i].done = true;
        undo_stack[i].action(undo_stack[i].context);
    }
    remove_undo(i);
}

void drop_undo(int handle) {
    const signals_held held;
    const std::size_t i = find_undo(handle);
    if (i < undo_count) {
        remove_undo(i);
    }
}

void run_all_undo() {
    const signals_held held;
    run_every_undo();
    undo_count = 0;
}

void ignore_write_signals() {
    for (const int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction current {};
        const bool known = ::sigaction(sig, nullptr, &current) == 0;
        if (sig == SIGPIPE && !pipe_signal_checked) {
            pipe_signal_checked = true;
            pipe_ignored_at_start =
                known && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
        }
        if (known && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(sig, &ignore, nullptr);
        }
    }
}

bool pipe_signal_ignored_at_start() {
    return pipe_ignored_at_start;
}

bool start(start_options options) {
    if (running) {
        return true;
    }
    ignore_write_signals();
    int pipe_ends[2];
    if (common::calls().pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) < 0) {
        return false;
    }
    wake_read = pipe_ends[0];
    wake_write = pipe_ends[1];

    // Which signals: the ending ones, the real-time range, the screen's where there is one.
    int wanted[most_handled];
    std::size_t count = 0;
    for (const int sig : outside_ending) {
        wanted[count++] = sig;
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && count < most_handled; ++sig) {
        wanted[count++] = sig;
    }
    for (const int sig : faults) {
        wanted[count++] = sig;
    }
    const std::size_t screen_from = count;
    if (options.screen) {
        for (const int sig : screen_signals) {
            wanted[count++] = sig;
        }
    }
    sigemptyset(&caught_set);
    for (std::size_t i = 0; i < count; ++i) {
        sigaddset(&caught_set, wanted[i]);
    }

    handled_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int sig = wanted[i];
        // Ignored by whoever started the program (nohup, a shell's background job): it stays
        // ignored. SIGCONT and SIGWINCH are only wake-ups.
        if (sig != SIGCONT && sig != SIGWINCH && ignored_now(sig)) {
            continue;
        }
        auto* handler = i >= screen_from ? (is_stop(sig)     ? on_stop
                                            : sig == SIGCONT ? on_continue
                                                             : on_resize)
                                         : on_ending_signal;
        install(sig, handler, handled[handled_count++]);
    }
    running = true;
    return true;
}

void stop() {
    if (!running) {
        return;
    }
    for (std::size_t i = handled_count; i-- > 0;) {
        if (handled[i].installed) {
            ::sigaction(handled[i].number, &handled[i].before, nullptr);
            handled[i].installed = false;
        }
    }
    handled_count = 0;
    common::calls().close(wake_read);
    common::calls().close(wake_write);
    wake_read = wake_write = -1;
    stop_batch.store(false);
    noted_stop.store(0);
    stops_noted.store(0);
    resized.store(false);
    continued.store(false);
    running = false;
}

void set_outside_signals(outside_signals how) {
    stop_batch.store(how == outside_signals::stop_batch);
}

int wake_fd() {
    return wake_read;
}

wakeups take_wakeups() {
    if (wake_read >= 0) {
        char bytes[64];
        while (common::calls().read(wake_read, bytes, sizeof bytes) > 0) {
        }
    }
    // After the pipe is empty: a signal that comes from here on wakes it again.
    return {.resized = resized.exchange(false), .continued = continued.exchange(false)};
}

int stop_signal() {
    return noted_stop.load();
}

int stop_signals_noted() {
    return stops_noted.load();
}

bool ignored(int signal) {
    sigset_t held;
    if (::sigprocmask(SIG_BLOCK, nullptr, &held) == 0 && sigismember(&held, signal) == 1) {
        return true;
    }
    return ignored_now(signal);
}

int ending_signal() {
    return ending.load();
}

void end_by_signal(int signal) {
    {
        const signals_held held;
        int expected = 0;
        ending.compare_exchange_strong(expected, signal);
        run_every_undo();
        undo_count = 0;
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal); // held back until here
    }
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + signal); // not reached: the default action of an ending signal ends it
}

} // namespace common::process_ends
