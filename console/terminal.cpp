#include "console/terminal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

namespace {

// What a signal handler needs to hand the terminal back, prepared in advance so that the handler
// only calls write and tcsetattr. The bytes are kept in two buffers: present() fills the one not
// in use and then publishes it, so a handler never sees half a buffer.
struct signal_record {
    std::atomic<bool> active{false};
    int input_fd = -1;
    termios input_saved{};
    termios input_raw{};
    bool input_taken = false;
    int draw_fd = -1;
    termios draw_saved{};
    termios draw_raw{};
    bool draw_taken = false;
    char restore[2][256]{};
    std::size_t restore_length[2]{};
    std::atomic<int> current{0};
    char start[64]{};
    std::size_t start_length = 0;
    int wake_read = -1;
    int wake_write = -1;
};

signal_record record;

// Every signal whose default action ends the program or dumps it: from outside (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT, the real-time signals and the rest) or from a fault (SIGSEGV ...). SIGALRM is
// the printer's from its opening to its closing, which puts this handler back; meanwhile the
// printer hands an alarm from outside on to this handler. SIGPIPE and SIGXFSZ are
// ignored for the whole run, so a failed write is an error of the write instead.
constexpr int fixed_fatal_signals[] = {
    SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP,
    SIGSYS,  SIGXCPU, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGALRM, SIGSTKFLT, SIGPWR,  SIGIO};
// The real-time signals' range is the C library's to say at run time; 64 is room for every one.
constexpr std::size_t most_fatal_signals = std::size(fixed_fatal_signals) + 64;
int fatal_signals[most_fatal_signals];
std::size_t fatal_signal_count = 0;
struct sigaction saved_fatal[most_fatal_signals];
bool installed_fatal[most_fatal_signals];

void list_fatal_signals() {
    fatal_signal_count = 0;
    for (const int sig : fixed_fatal_signals) {
        fatal_signals[fatal_signal_count++] = sig;
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && fatal_signal_count < most_fatal_signals; ++sig) {
        fatal_signals[fatal_signal_count++] = sig;
    }
}
struct sigaction saved_winch, saved_tstp, saved_cont;
bool installed_tstp = false;

void signal_safe_write(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void signal_safe_hand_back() {
    if (!record.active.load()) {
        return;
    }
    const int i = record.current.load();
    if (record.draw_fd >= 0) {
        signal_safe_write(record.draw_fd, record.restore[i], record.restore_length[i]);
    }
    if (record.input_taken) {
        ::tcsetattr(record.input_fd, TCSADRAIN, &record.input_saved);
    }
    if (record.draw_taken) {
        ::tcsetattr(record.draw_fd, TCSADRAIN, &record.draw_saved);
    }
}

void signal_safe_retake() {
    if (!record.active.load()) {
        return;
    }
    if (record.input_taken) {
        ::tcsetattr(record.input_fd, TCSADRAIN, &record.input_raw);
    }
    if (record.draw_taken) {
        ::tcsetattr(record.draw_fd, TCSADRAIN, &record.draw_raw);
    }
    if (record.draw_fd >= 0) {
        signal_safe_write(record.draw_fd, record.start, record.start_length);
    }
}

void wake(char why) {
    if (record.wake_write >= 0) {
        // A full pipe already holds a wake-up; losing this one changes nothing.
        [[maybe_unused]] const ssize_t n = ::write(record.wake_write, &why, 1);
    }
}

// A signal that ends the program: hand the terminal back, then end the way the signal ends a
// program (after a fault, the faulting instruction runs again and meets the default action).
void on_fatal_signal(int sig) {
    signal_safe_hand_back();
    ::signal(sig, SIG_DFL);
    ::raise(sig); // pending until this handler returns, then the default action
}

void on_stop_signal(int) {
    const int saved_errno = errno;
    signal_safe_hand_back();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(SIGTSTP); // stops here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    struct sigaction again {};
    again.sa_handler = on_stop_signal;
    sigemptyset(&again.sa_mask);
    ::sigaction(SIGTSTP, &again, nullptr);
    signal_safe_retake();
    wake('C');
    errno = saved_errno;
}

void on_continue_signal(int) {
    const int saved_errno = errno;
    wake('C');
    errno = saved_errno;
}

void on_resize_signal(int) {
    const int saved_errno = errno;
    wake('W');
    errno = saved_errno;
}

void install(int sig, void (*handler)(int), struct sigaction* saved) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal must end a blocking read so the wake-up is handled.
    action.sa_flags = 0;
    ::sigaction(sig, &action, saved);
}

// Installs the handler unless the signal was ignored when the program started (under nohup, for
// instance): an ignored signal stays ignored.
bool install_unless_ignored(int sig, void (*handler)(int), struct sigaction* saved) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        return false;
    }
    install(sig, handler, saved);
    return true;
}

// Whether two descriptors reach the same terminal. /dev/tty is a device of its own, so the
// device numbers of the files say nothing; the terminals' own numbers do.
bool same_terminal(int a, int b) {
    unsigned int device_a = 0;
    unsigned int device_b = 0;
    if (::ioctl(a, TIOCGDEV, &device_a) == 0 && ::ioctl(b, TIOCGDEV, &device_b) == 0) {
        return device_a == device_b;
    }
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

terminal_caps caps_from_environment() {
    terminal_caps caps;
    const std::string_view term = environment("TERM");
    const std::string_view colorterm = environment("COLORTERM");
    caps.linux_console = term == "linux";
    caps.truecolor = !caps.linux_console && (colorterm == "truecolor" || colorterm == "24bit");
    caps.palette256 = term.find("256color") != std::string_view::npos;
    caps.no_color = !environment("NO_COLOR").empty();
    return caps;
}

key_decoder::options decoder_options_from_environment(const charset& text) {
    key_decoder::options opts;
    opts.inside_tmux = !environment("TMUX").empty();
    opts.text_charset = &text;
    return opts;
}

// A pipe or socket: its reader can go away while the program waits for a key.
bool reader_may_go(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

constexpr int answers_wait_ms = 200;

int milliseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

} // namespace

bool terminal::cannot_place_cursor() {
    if (environment("TERM") != "dumb") {
        return false;
    }
    if (::isatty(STDOUT_FILENO) == 1) {
        return true;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return false;
    }
    ::close(tty);
    return true;
}

terminal::terminal(screen& model)
    : model_(model), charset_(charset::from_locale()), renderer_(caps_from_environment(), charset_),
      decoder_(decoder_options_from_environment(charset_)) {
    input_is_tty_ = ::isatty(STDIN_FILENO) == 1;
    output_is_tty_ = ::isatty(STDOUT_FILENO) == 1;
    if (output_is_tty_) {
        draw_fd_ = STDOUT_FILENO;
    } else {
        draw_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        own_draw_fd_ = draw_fd_ >= 0;
        watch_output_ = reader_may_go(STDOUT_FILENO);
    }
    draw_is_input_ = draw_fd_ >= 0 && input_is_tty_ && same_terminal(draw_fd_, input_fd_);

    int wake_pipe[2];
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        record.wake_read = wake_pipe[0];
        record.wake_write = wake_pipe[1];
    }

    take_raw_mode();
    query_size();
    // Only a terminal whose answers the program reads is asked; never the Linux console.
    asking_ = draw_is_input_ && input_mode_taken_ && !renderer_.caps().linux_console;

    const std::string start = draw_fd_ >= 0 ? renderer_.start_sequences() : std::string();
    record.start_length = std::min(start.size(), sizeof record.start);
    std::memcpy(record.start, start.data(), record.start_length);
    record.input_fd = input_fd_;
    record.draw_fd = draw_fd_;
    record.active.store(true);

    list_fatal_signals();
    for (std::size_t i = 0; i < fatal_signal_count; ++i) {
        installed_fatal[i] =
            install_unless_ignored(fatal_signals[i], on_fatal_signal, &saved_fatal[i]);
    }
    install(SIGWINCH, on_resize_signal, &saved_winch);
    installed_tstp = install_unless_ignored(SIGTSTP, on_stop_signal, &saved_tstp);
    install(SIGCONT, on_continue_signal, &saved_cont);

    // Sent with the first frame, in the same write: no wait at start, the answers come in with
    // the keys. The queries go first, so that the answers say how the terminal was found, not
    // what the start has just set.
    if (draw_fd_ >= 0) {
        if (asking_) {
            pending_start_ = terminal_modes::queries();
        }
        pending_start_ += start;
        pending_start_ += renderer_.scrollback_sequence();
    }
}

terminal::~terminal() {
    hand_back();
    for (std::size_t i = 0; i < fatal_signal_count; ++i) {
        if (installed_fatal[i]) {
            ::sigaction(fatal_signals[i], &saved_fatal[i], nullptr);
        }
    }
    ::sigaction(SIGWINCH, &saved_winch, nullptr);
    if (installed_tstp) {
        ::sigaction(SIGTSTP, &saved_tstp, nullptr);
    }
    ::sigaction(SIGCONT, &saved_cont, nullptr);
    if (record.wake_read >= 0) {
        ::close(record.wake_read);
        ::close(record.wake_write);
        record.wake_read = record.wake_write = -1;
    }
}

void terminal::take_raw_mode() {
    // The keyboard: every key reaches the program as typed. No echo and no line buffering; no
    // signals from keys, so Ctrl-C is the character 3; no flow control, so Ctrl-S and Ctrl-Q are
    // keys; no CR-to-NL mapping, so Enter is 13; no output processing, so a LF only moves down.
    if (input_is_tty_ && ::tcgetattr(input_fd_, &input_saved_) == 0) {
        termios raw = input_saved_;
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(input_fd_, TCSADRAIN, &raw) == 0) {
            input_mode_taken_ = true;
            record.input_saved = input_saved_;
            record.input_raw = raw;
            record.input_taken = true;
        }
    }
    // A drawing terminal that is not the keyboard: no output processing and no echo of what is
    // typed at it, but its Ctrl-C still ends the program.
    if (draw_fd_ >= 0 && !draw_is_input_ && ::tcgetattr(draw_fd_, &draw_saved_) == 0) {
        termios quiet = draw_saved_;
        quiet.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        if (::tcsetattr(draw_fd_, TCSADRAIN, &quiet) == 0) {
            draw_mode_taken_ = true;
            record.draw_saved = draw_saved_;
            record.draw_raw = quiet;
            record.draw_taken = true;
        }
    }
}

void terminal::query_size() {
    if (draw_fd_ < 0) {
        return;
    }
    winsize size{};
    if (::ioctl(draw_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        renderer_.resize(size.ws_row, size.ws_col);
    } else {
        renderer_.resize(screen_rows, screen_columns);
    }
}

void terminal::write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            handle_wakeups();
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        // The terminal has gone (hung up) or the output cannot take more: stop drawing there;
        // a hang-up ends the program through the keyboard. Redirected standard output that
        // fails (its reader gone, EIO) ends the run the way a hang-up does.
        if (fd == draw_fd_) {
            draw_lost_ = true;
        } else if (fd == STDOUT_FILENO) {
            output_failed_ = true;
        }
        return;
    }
}

// The bytes a signal handler sends to hand the terminal back, for the model and the answers as
// they are now.
void terminal::publish_restore() {
    if (model_.generation() == presented_generation_ && modes_.version() == presented_modes_) {
        return;
    }
    presented_generation_ = model_.generation();
    presented_modes_ = modes_.version();
    const std::string restore = renderer_.restore_sequences(model_, modes_);
    const int next = 1 - record.current.load();
    record.restore_length[next] = std::min(restore.size(), sizeof record.restore[next]);
    std::memcpy(record.restore[next], restore.data(), record.restore_length[next]);
    record.current.store(next);
}

void terminal::present() {
    if (draw_fd_ >= 0 && !draw_lost_ && !handed_back_) {
        std::string bytes = renderer_.frame(model_);
        if (!pending_start_.empty()) {
            bytes.insert(0, pending_start_);
            pending_start_.clear();
            if (asking_) {
                asked_ = true;
                decoder_.expect_answers();
            }
        }
        if (!bytes.empty()) {
            write_all(draw_fd_, bytes);
        }
        publish_restore();
    }
    const std::string out = model_.take_output();
    if (!out.empty() && !output_failed_) {
        write_all(STDOUT_FILENO, out);
    }
}

void terminal::feed(std::string_view bytes) {
    decoder_.feed(bytes);
    take_reports();
}

void terminal::take_reports() {
    while (const auto answer = decoder_.next_report()) {
        modes_.take(*answer);
    }
}

// Reads the terminal until the sentinel's answer has come, for up to 200 ms; the keys read
// meanwhile are thrown away (the run is over).
void terminal::await_answers() {
    if (!asked_ || input_ended_ || draw_lost_) {
        return;
    }
    take_reports();
    const auto start = std::chrono::steady_clock::now();
    while (!modes_.sentinel_seen() && !input_ended_) {
        const int left = answers_wait_ms - milliseconds_since(start);
        if (left <= 0) {
            return;
        }
        read_available(left);
        while (decoder_.next()) {
        }
    }
}

void terminal::hand_back() {
    if (handed_back_) {
        return;
    }
    present();
    await_answers();
    handed_back_ = true;
    record.active.store(false);
    if (draw_fd_ >= 0 && !draw_lost_) {
        write_all(draw_fd_, renderer_.restore_sequences(model_, modes_));
    }
    if (input_mode_taken_) {
        ::tcsetattr(input_fd_, TCSADRAIN, &input_saved_);
        input_mode_taken_ = false;
    }
    if (draw_mode_taken_) {
        ::tcsetattr(draw_fd_, TCSADRAIN, &draw_saved_);
        draw_mode_taken_ = false;
    }
    record.input_taken = record.draw_taken = false;
    if (own_draw_fd_) {
        ::close(draw_fd_);
        own_draw_fd_ = false;
    }
    draw_fd_ = -1;
    record.draw_fd = -1;
}

int terminal::wake_fd() const {
    return record.wake_read;
}

void terminal::handle_wakeups() {
    if (record.wake_read < 0) {
        return;
    }
    char why[32];
    bool resized = false;
    bool resumed = false;
    for (;;) {
        const ssize_t n = ::read(record.wake_read, why, sizeof why);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            resized = resized || why[i] == 'W';
            resumed = resumed || why[i] == 'C';
        }
    }
    if (resized || resumed) {
        // After a resize or a stop the terminal may show anything: draw the whole screen once.
        query_size();
        renderer_.invalidate();
        present();
    }
}

// Waits up to timeout_ms (-1: without limit) for input or a wake-up, then takes what input there
// is into the decoder.
void terminal::read_available(int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    // Redirected standard output whose reader may go is watched too (for no event: only its
    // error), so that a reader gone ends a run that waits for a key.
    pollfd fds[3] = {{input_fd_, POLLIN, 0}};
    nfds_t count = 1;
    int wake = -1;
    int output = -1;
    if (record.wake_read >= 0) {
        wake = static_cast<int>(count);
        fds[count++] = {record.wake_read, POLLIN, 0};
    }
    if (watch_output_ && !output_failed_) {
        output = static_cast<int>(count);
        fds[count++] = {STDOUT_FILENO, 0, 0};
    }
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno != EINTR) {
        input_ended_ = true;
        return;
    }
    if (ready > 0 && output >= 0 && (fds[output].revents & (POLLERR | POLLHUP)) != 0) {
        output_failed_ = true;
    }
    if (ready > 0 && wake >= 0 && (fds[wake].revents & POLLIN) != 0) {
        handle_wakeups();
    }
    if (decoder_.has_partial()) {
        decoder_.elapse(milliseconds_since(start));
        take_reports();
    }
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char bytes[4096];
        const ssize_t n = ::read(input_fd_, bytes, sizeof bytes);
        if (n > 0) {
            feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of file or EIO: the terminal has hung up.
            input_ended_ = true;
        }
    }
}

bool terminal::have_key() {
    while (const auto k = decoder_.next()) {
        ready_.push_back(*k);
    }
    return !ready_.empty();
}

bool terminal::key_waiting() {
    if (!input_is_tty_) {
        return true;
    }
    if (have_key() || ended()) {
        return true;
    }
    read_available(0);
    // A sequence that has begun is settled before answering: a typed-ahead Esc counts as
    // waiting. That takes at most the lone-ESC time, and the screen is not drawn meanwhile: the
    // caller is in the middle of an operation (the line editor has hidden the cursor mark).
    while (!have_key() && decoder_.has_partial() && !ended()) {
        read_available(std::max(decoder_.ms_until_timeout(), 0));
    }
    return have_key() || ended();
}

key terminal::take_key() {
    if (!input_is_tty_) {
        // Redirected input: every byte is a key with that code, read one at a time so that what
        // the program does not read stays for whatever reads it next.
        for (;;) {
            present();
            if (output_failed_) {
                return key::end_of_input();
            }
            unsigned char byte = 0;
            const ssize_t n = ::read(input_fd_, &byte, 1);
            if (n == 1) {
                return key::character(byte);
            }
            if (n < 0 && errno == EINTR) {
                handle_wakeups();
                continue;
            }
            return key::end_of_input();
        }
    }
    for (;;) {
        if (have_key()) {
            const key k = ready_.front();
            ready_.pop_front();
            return k;
        }
        if (ended()) {
            return key::end_of_input();
        }
        present();
        if (ended()) {
            return key::end_of_input();
        }
        read_available(decoder_.has_partial() ? std::max(decoder_.ms_until_timeout(), 0) : -1);
    }
}

void terminal::wait_for_input() {
    while (!key_waiting()) {
        present();
        read_available(-1);
    }
}

} // namespace console
