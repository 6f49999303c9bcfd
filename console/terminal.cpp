#include "console/terminal.h"

#include "common/process_ends.h"
#include "common/system_calls.h"
#include "console/cp437.h"
#include "console/terminfo.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace console {

namespace {

// What the terminal's undo needs to hand it back, prepared in advance so that it only calls
// write and tcsetattr: it runs in a signal handler at an ending signal or a stop, as well as on
// the normal way out. The bytes are kept in two buffers: present() fills the one not in use and
// then publishes it, so a handler never sees half a buffer (it interrupts the program, which
// changes only the other). They take the heap's room for what they hold, no more.
struct hand_back_record {
    int input_fd = -1;
    termios input_saved{};
    bool input_taken = false;
    int draw_fd = -1;
    termios draw_saved{};
    bool draw_taken = false;
    std::string restore[2];
    // The same for an end by a signal: the cursor on a fresh line below the typed text, where
    // the shell's word about the signal ("Terminated") goes.
    std::string signal_restore[2];
    std::atomic<int> current{0};
    // The terminal has been asked and its Device Attributes answer has not come: a stop or an
    // ending signal reads the answers before it hands back, so that none is left for the shell.
    // What it read (answers and keys alike) is given to the decoder after a stop.
    std::atomic<bool> answers_due{false};
    char held[4096]{};
    std::size_t held_length = 0;

    // What the terminal had said when the bytes were made, and where in them its put-back
    // stands (npos: nowhere), so that the hand-back can put back what it says since: the
    // answers that came after, read by the signal path or not yet decided on by the key decoder.
    terminal_modes modes[2];
    std::size_t modes_at[2] = {std::string::npos, std::string::npos};
    std::size_t signal_modes_at[2] = {std::string::npos, std::string::npos};
    bool linux_console = false;
    bool utf8 = true;
    // The input as the decoder was given it since the queries went out (in input_log), until
    // the bytes published say what the sentinel's answer closed: the answers in it stand whole
    // there whatever the decoder holds.
    std::atomic<std::size_t> log_length{0};
};

hand_back_record record;

// The record's rooms that only the answers' time or a signal touches, apart from it so that
// they take no memory until then.
constexpr std::size_t input_log_size = 4096;
char input_log[input_log_size];
// The signal path's own: the log and the held bytes together, their C1 introducers in 7-bit
// form, and the bytes with the put-back as the answers say.
char said_bytes[input_log_size + sizeof record.held];
char said_7bit[2 * sizeof said_bytes];
char restore_out[renderer::restore_limit + 2 * terminal_modes::put_back_most];

// No restore bytes to send: before the first frame, and where the terminal is gone or the shell's.
void forget_restore() {
    for (int i = 0; i < 2; ++i) {
        record.restore[i].clear();
        record.signal_restore[i].clear();
    }
}

// What the terminal says by the answers that stand whole in the input since the queries (the
// log) and what the signal path has read itself, over what base knew already. Signal-safe.
terminal_modes said_since_queries(const terminal_modes& base) {
    const std::size_t logged = std::min(record.log_length.load(), input_log_size);
    terminal_modes said = base;
    if (logged + record.held_length > 0) {
        std::memcpy(said_bytes, input_log, logged);
        std::memcpy(said_bytes + logged, record.held, record.held_length);
        said.take_answers_in(std::string_view(said_bytes, logged + record.held_length), record.utf8,
                             said_7bit, sizeof said_7bit);
    }
    return said;
}

// Reads the terminal for the answers still due, as the normal end waits for them: for up to
// 200 ms, or up to 2 s while bytes are still arriving (one within the last second), so that a
// slow link leaves none for the shell; signal-safe (poll, read and the clock only).
void read_answers_due() {
    if (!record.answers_due.load() || !record.input_taken) {
        return;
    }
    constexpr int wait_ms = 200;
    constexpr int arriving_wait_ms = 2000;
    constexpr int arriving_gap_ms = 1000;
    const auto ms_since = [](const timespec& from) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
    };
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    timespec last_byte{};
    bool any_byte = false;
    while (record.held_length < sizeof record.held && !said_since_queries({}).sentinel_seen()) {
        const long passed = ms_since(start);
        const long since = any_byte ? ms_since(last_byte) : -1;
        const bool arriving = since >= 0 && since < arriving_gap_ms;
        const long left = arriving
                              ? std::min<long>(arriving_wait_ms - passed, arriving_gap_ms - since)
                              : wait_ms - passed;
        if (left <= 0) {
            break;
        }
        pollfd p{record.input_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue; // a signal, or the time is up (seen above)
        }
        const ssize_t n = ::read(record.input_fd, record.held + record.held_length,
                                 sizeof record.held - record.held_length);
        if (n <= 0) {
            break;
        }
        record.held_length += static_cast<std::size_t>(n);
        ::clock_gettime(CLOCK_MONOTONIC, &last_byte);
        any_byte = true;
    }
    record.answers_due.store(false);
}

// Whether the process may use the terminal now: in the background (after `bg`, or once the
// shell has taken the terminal back) the screen and the line settings are the shell's, and a
// change of the modes from there would stop the program (SIGTTOU). A terminal that is not the
// program's controlling one has no foreground: it counts as the program's.
bool in_foreground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group < 0 || group == ::getpgrp();
}

void signal_safe_write(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The restore bytes chosen, with the put-back as the terminal's answers say now, in one write:
// the prepared bytes as they stand where the answers say nothing new.
void write_restore(const std::string& prepared, std::size_t modes_at, const terminal_modes& base) {
    const char* bytes = prepared.data();
    std::size_t length = prepared.size();
    if (modes_at != std::string::npos) {
        const terminal_modes said = said_since_queries(base);
        char before[terminal_modes::put_back_most];
        char now[terminal_modes::put_back_most];
        const std::size_t before_length = base.put_back_into(before, record.linux_console);
        const std::size_t now_length = said.put_back_into(now, record.linux_console);
        const bool changed =
            now_length != before_length || std::memcmp(now, before, now_length) != 0;
        if (changed && modes_at + before_length <= length) {
            const std::size_t rest = length - modes_at - before_length;
            if (modes_at + now_length + rest <= sizeof restore_out) {
                std::memcpy(restore_out, bytes, modes_at);
                std::memcpy(restore_out + modes_at, now, now_length);
                std::memcpy(restore_out + modes_at + now_length, bytes + modes_at + before_length,
                            rest);
                bytes = restore_out;
                length = modes_at + now_length + rest;
            }
        }
    }
    signal_safe_write(record.draw_fd, bytes, length);
}

// The terminal's undo: the last screen's restore bytes, then the modes as found; in the
// background, nothing: the terminal is the shell's.
void hand_back_terminal(void* /*record*/) {
    const int saved_errno = errno;
    const int i = record.current.load();
    const bool by_signal = common::process_ends::ending_signal() != 0;
    const bool input_ours = record.input_taken && in_foreground(record.input_fd);
    const bool draw_ours = record.draw_fd >= 0 && in_foreground(record.draw_fd);
    if (input_ours) {
        read_answers_due();
    }
    const std::string& chosen = by_signal ? record.signal_restore[i] : record.restore[i];
    if (draw_ours && !chosen.empty()) {
        write_restore(chosen, by_signal ? record.signal_modes_at[i] : record.modes_at[i],
                      record.modes[i]);
    }
    if (input_ours) {
        ::tcsetattr(record.input_fd, TCSADRAIN, &record.input_saved);
    }
    if (record.draw_taken && draw_ours) {
        ::tcsetattr(record.draw_fd, TCSADRAIN, &record.draw_saved);
    }
    errno = saved_errno;
}

// Sets a mode that a signal may interrupt (a stop, then a continue, in the middle of it).
bool set_mode(int fd, const termios& mode) {
    return common::again_if_interrupted(
               [&] { return common::calls().tcsetattr(fd, TCSADRAIN, &mode); }) == 0;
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

// What the terminal TERM names can show. One whose description has no colours (a VT100, a
// VT220), or no TERM at all, gets the form without colour and keeps its own cursor shape.
terminal_caps caps_from_environment(bool drawn) {
    terminal_caps caps;
    const std::string_view term = environment("TERM");
    const std::string_view colorterm = environment("COLORTERM");
    caps.linux_console = term == "linux";
    caps.truecolor = !caps.linux_console && (colorterm == "truecolor" || colorterm == "24bit");
    caps.palette256 = term.find("256color") != std::string_view::npos;
    caps.no_color = !environment("NO_COLOR").empty();
    caps.bce =
        erases_in_background(term, !environment("TMUX").empty(), !environment("STY").empty());
    if (drawn && !caps.linux_console && !terminal_has_colours(term)) {
        caps.no_color = true;
        caps.cursor_style = false;
    }
    return caps;
}

bool blank_cell(const screen& model, int row, int column) {
    return shows_blank(model.at(row, column).code);
}

// Whether no character of a model row shows anything.
bool blank_row(const screen& model, int row) {
    for (int c = 1; c <= screen_columns; ++c) {
        if (!blank_cell(model, row, c)) {
            return false;
        }
    }
    return true;
}

// The model as an end by a signal leaves it: the cursor past the end of the row where the typed
// text ends (a full row, which the hand-back ends with CR LF), so that what the shell writes
// next starts at column 1 of a fresh line below it. A cursor at column 1 of an empty row is on a
// fresh line already. Text that runs on over column 80 into the next row counts as the same line.
screen at_signal_end(const screen& model) {
    screen out = model;
    const screen_state& st = model.state();
    int row = st.cursor_row;
    if (st.cursor_column == 1 && blank_row(model, row)) {
        return out;
    }
    while (row < screen_rows && !blank_cell(model, row, screen_columns) &&
           !blank_cell(model, row + 1, 1)) {
        ++row;
    }
    out.place_cursor(row, screen_columns + 1);
    return out;
}

// Where in restore bytes the terminal's put-back stands: right after the colours' reset that
// follows the last cell (the renderer's order); npos where it is not there.
std::size_t put_back_offset(const std::string& restore, const std::string& put_back) {
    constexpr std::string_view reset = "\x1b[0m";
    const std::size_t at = restore.rfind(reset);
    if (at == std::string::npos ||
        restore.compare(at + reset.size(), put_back.size(), put_back) != 0) {
        return std::string::npos;
    }
    return at + reset.size();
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

// The end waits this long for answers still due; while their bytes are still arriving (one has
// come within the last second), up to the longer time, so that none is left for the shell.
constexpr int lone_esc_ms = key_decoder::options{}.escape_timeout_ms;
constexpr int answers_wait_ms = 200;
constexpr int answers_arriving_wait_ms = 2000;
constexpr int answers_arriving_gap_ms = 1000;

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
    : model_(model), charset_(charset::from_locale()),
      renderer_(caps_from_environment(false), charset_),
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
    // Everything that can block or fail comes before the terminal is changed: the locale (the
    // charset, above), the terminfo entry here (read without waiting), the wake-up descriptor
    // (the frame's, made before the terminal is taken).
    terminal_caps caps = caps_from_environment(draw_fd_ >= 0);

    record.input_taken = record.draw_taken = false;
    record.answers_due.store(false);
    record.held_length = 0;
    forget_restore();
    record.input_fd = input_fd_;
    record.draw_fd = draw_fd_;
    record.log_length.store(0);
    record.utf8 = charset_.is_utf8();
    record.linux_console = caps.linux_console;
    for (int i = 0; i < 2; ++i) {
        record.modes_at[i] = record.signal_modes_at[i] = std::string::npos;
    }
    // The hand-back is registered before the first change it undoes: a signal or a stop from
    // here on finds it, with only what has been changed by then to put back.
    undo_ = common::process_ends::add_undo(hand_back_terminal, &record,
                                           common::process_ends::when::end_and_stop);
    take_raw_mode();
    // What the terminal can show; a terminal the program reads no keys from keeps its
    // Alt-sends-Escape and its cursor style: only what drawing needs is changed there.
    const bool keys_from_screen = draw_is_input_ && input_mode_taken_;
    caps.cursor_style = caps.cursor_style && keys_from_screen;
    renderer_ = renderer(caps, charset_);
    modes_ =
        terminal_modes({.alt_sends_escape = keys_from_screen, .cursor_style = caps.cursor_style});
    query_size();
    // Only a terminal whose answers the program reads is asked; never the Linux console.
    asking_ = keys_from_screen && !caps.linux_console;

    // Sent with the first frame, in the same write: no wait at start, the answers come in with
    // the keys. The queries go first, so that the answers say how the terminal was found, not
    // what the start has just set.
    if (draw_fd_ >= 0) {
        if (asking_) {
            pending_start_ = terminal_modes::queries();
        }
        pending_start_ += modes_.start_sequences();
        pending_start_ += renderer_.scrollback_sequence();
    }
}

terminal::~terminal() {
    hand_back();
}

void terminal::take_raw_mode() {
    // The keyboard: every key reaches the program as typed. No echo and no line buffering; no
    // signals from keys, so Ctrl-C is the character 3; no flow control, so Ctrl-S and Ctrl-Q are
    // keys; no CR-to-NL mapping, so Enter is 13; no output processing, so a LF only moves down.
    if (input_is_tty_ && ::tcgetattr(input_fd_, &input_saved_) == 0) {
        input_raw_ = input_saved_;
        ::cfmakeraw(&input_raw_);
        input_raw_.c_cc[VMIN] = 1;
        input_raw_.c_cc[VTIME] = 0;
        // What the hand-back puts back is in place before the change: putting back modes not
        // yet changed is harmless, a change not yet undoable is not.
        record.input_saved = input_saved_;
        record.input_taken = true;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        input_mode_taken_ = set_mode(input_fd_, input_raw_);
        record.input_taken = input_mode_taken_;
    }
    // A drawing terminal that is not the keyboard: no output processing and no echo of what is
    // typed at it, but its Ctrl-C still ends the program.
    if (draw_fd_ >= 0 && !draw_is_input_ && ::tcgetattr(draw_fd_, &draw_saved_) == 0) {
        draw_quiet_ = draw_saved_;
        draw_quiet_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        draw_quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        record.draw_saved = draw_saved_;
        record.draw_taken = true;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        draw_mode_taken_ = set_mode(draw_fd_, draw_quiet_);
        record.draw_taken = draw_mode_taken_;
    }
}

// After a stop the terminal has its modes as found (the stop handed it back): the program's are
// taken again. Continued in the background (`bg`), the change stops the program (SIGTTOU) until
// `fg` continues it, and is then made again, so the modes hold once the terminal is the
// program's. Where a change from the background would not stop it (SIGTTOU ignored), nothing
// is changed or drawn until the next continue.
bool terminal::retake_after_stop() {
    const int fd = input_mode_taken_ ? input_fd_ : draw_fd_;
    if (fd >= 0 && !in_foreground(fd) && common::process_ends::ignored(SIGTTOU)) {
        return false;
    }
    if (input_mode_taken_ && !set_mode(input_fd_, input_raw_)) {
        return false;
    }
    if (draw_mode_taken_ && !set_mode(draw_fd_, draw_quiet_)) {
        return false;
    }
    if (draw_fd_ >= 0) {
        pending_start_ += modes_.start_sequences();
    }
    return true;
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

// A whole frame goes out before anything else is done: a wake-up that interrupts the write is
// handled after it, by whoever waits next, so that the next frame is worked out from what the
// terminal was actually sent.
void terminal::write_all(int fd, std::string_view bytes) {
    if (common::write_all(fd, bytes)) {
        return;
    }
    // The terminal has gone (hung up) or the output cannot take more: stop drawing there; a
    // hang-up ends the program through the keyboard. Redirected standard output that fails (its
    // reader gone, EIO) ends the run the way a hang-up does.
    if (fd == draw_fd_) {
        draw_lost_ = true;
    } else if (fd == STDOUT_FILENO) {
        output_failed_ = true;
        output_errno_ = errno;
    }
}

// The bytes the terminal's undo sends to hand the terminal back, for the model and the answers
// as they are now.
void terminal::publish_restore() {
    // Once the bytes published say what the sentinel's answer closed, the log has nothing more
    // to tell.
    const bool close_log = logging_ && modes_.sentinel_seen();
    if (model_.generation() == presented_generation_ && modes_.version() == presented_modes_ &&
        !close_log) {
        return;
    }
    presented_generation_ = model_.generation();
    presented_modes_ = modes_.version();
    const int next = 1 - record.current.load();
    const std::string put_back = modes_.put_back(renderer_.caps().linux_console);
    record.restore[next] = renderer_.restore_sequences(model_, modes_);
    record.signal_restore[next] = renderer_.restore_sequences(at_signal_end(model_), modes_);
    record.modes[next] = modes_;
    record.modes_at[next] = put_back_offset(record.restore[next], put_back);
    record.signal_modes_at[next] = put_back_offset(record.signal_restore[next], put_back);
    record.current.store(next);
    if (close_log) {
        logging_ = false;
        record.log_length.store(0);
    }
}

void terminal::present() {
    if (draw_fd_ >= 0 && !draw_lost_ && !handed_back_ && !away_) {
        std::string bytes = renderer_.frame(model_);
        if (!pending_start_.empty()) {
            bytes.insert(0, pending_start_);
            pending_start_.clear();
            if (asking_ && !asked_) {
                asked_ = true;
                logging_ = true;
                record.log_length.store(0);
                record.answers_due.store(true);
                decoder_.expect_answers();
            }
        }
        // The hand-back for this frame is ready before the frame goes out: a signal that comes
        // once the terminal shows it hands back from it.
        publish_restore();
        if (!bytes.empty()) {
            write_all(draw_fd_, bytes);
        }
    }
    const std::string out = model_.take_output();
    if (!out.empty() && !output_failed_) {
        write_all(STDOUT_FILENO, out);
    }
}

void terminal::feed(std::string_view bytes) {
    if (logging_) {
        // Copied before its length says so: a signal meanwhile sees the log as it was.
        const std::size_t at = record.log_length.load();
        const std::size_t n = std::min(bytes.size(), input_log_size - at);
        std::memcpy(input_log + at, bytes.data(), n);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        record.log_length.store(at + n);
    }
    decoder_.feed(bytes);
    take_reports();
}

void terminal::take_reports() {
    while (const auto answer = decoder_.next_report()) {
        modes_.take(*answer);
    }
    if (modes_.sentinel_seen()) {
        record.answers_due.store(false);
    }
}

// Reads the terminal until the sentinel's answer has come, for up to 200 ms, or 2 s while answer
// bytes are still arriving; the keys read meanwhile are thrown away (the run is over).
void terminal::await_answers() {
    if (!asked_ || input_ended_ || draw_lost_ || away_) {
        return;
    }
    take_reports();
    const auto start = std::chrono::steady_clock::now();
    while (!modes_.sentinel_seen() && !input_ended_) {
        const int passed = milliseconds_since(start);
        const int since = decoder_.ms_since_answer_byte();
        const bool arriving = since >= 0 && since < answers_arriving_gap_ms;
        const int left = arriving ? std::min(answers_arriving_wait_ms - passed,
                                             std::max(answers_arriving_gap_ms - since, 1))
                                  : answers_wait_ms - passed;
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
    // The undo's one write draws what the last frame has not, unless nothing has gone out yet:
    // the start goes out with a first frame, as always.
    handed_back_ = pending_start_.empty();
    present();
    await_answers();
    handed_back_ = true;
    record.answers_due.store(false); // waited for just now, as long as they may take
    // The undo sends what the last frame and the answers say, once, then the modes as found.
    publish_restore();
    if (draw_lost_ || away_) {
        forget_restore();
    }
    if (away_) {
        // Stopped, then left in the background: the stop gave the terminal its modes back, and
        // it is the shell's now.
        record.input_taken = record.draw_taken = false;
    }
    common::process_ends::run_undo(undo_);
    input_mode_taken_ = false;
    draw_mode_taken_ = false;
    if (own_draw_fd_) {
        ::close(draw_fd_);
        own_draw_fd_ = false;
    }
    draw_fd_ = -1;
}

int terminal::wake_fd() const {
    return common::process_ends::wake_fd();
}

void terminal::handle_wakeups() {
    const auto woken = common::process_ends::take_wakeups();
    if (woken.continued && record.held_length > 0) {
        // What the stop read while it waited for the answers: the answers, and any key typed.
        // Kept for the hand-back until the decoder has them (in the log): a stop does not read
        // twice, the first one has waited for the answers.
        const std::string bytes(record.held, record.held_length);
        feed(bytes);
        record.held_length = 0;
    }
    if (woken.continued) {
        away_ = !retake_after_stop();
    }
    if ((woken.resized || woken.continued) && !away_ && !handed_back_) {
        // After a resize or a stop the terminal may show anything: draw the whole screen once,
        // at the size it has now (read after the wake-up was taken, so the last resize wins).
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
    if (common::process_ends::wake_fd() >= 0) {
        wake = static_cast<int>(count);
        fds[count++] = {common::process_ends::wake_fd(), POLLIN, 0};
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
        output_errno_ = EPIPE; // the reader has gone
    }
    if (ready > 0 && wake >= 0 && (fds[wake].revents & POLLIN) != 0) {
        handle_wakeups();
    }
    // All time counts, bytes held or not: the answer window is time since the queries.
    decoder_.elapse(milliseconds_since(start));
    take_reports();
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
    // caller is in the middle of an operation (the line editor has hidden the cursor mark). An
    // ESC that waits longer, for the terminal's answers, is no key yet.
    const auto start = std::chrono::steady_clock::now();
    while (!have_key() && decoder_.has_partial() && !ended()) {
        const int until = decoder_.ms_until_timeout();
        const int budget = lone_esc_ms - milliseconds_since(start);
        if (until > 0 && budget <= 0) {
            break;
        }
        read_available(std::max(std::min(until, budget), 0));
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
