#include "console/terminal.h"

#include "common/process_ends.h"
#include "common/system_calls.h"
#include "console/cp437.h"
#include "console/terminal_answers.h"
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

// Whether two descriptors reach the same terminal. /dev/tty is a device of its own, so the
// device numbers of the files say nothing; the terminals' own numbers do.
bool same_terminal(int a, int b) {
    unsigned int device_a = 0;
    unsigned int device_b = 0;
    if (common::calls().ioctl(a, TIOCGDEV, &device_a) == 0 &&
        common::calls().ioctl(b, TIOCGDEV, &device_b) == 0) {
        return device_a == device_b;
    }
    struct stat sa {};
    struct stat sb {};
    return common::calls().fstat(a, &sa) == 0 && common::calls().fstat(b, &sb) == 0 &&
           S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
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

key_decoder::options decoder_options_from_environment(const charset& text) {
    key_decoder::options opts;
    opts.inside_tmux = !environment("TMUX").empty();
    opts.text_charset = &text;
    return opts;
}

// A pipe or socket: its reader can go away while the program waits for a key.
bool reader_may_go(int fd) {
    struct stat st {};
    return common::calls().fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

constexpr int lone_esc_ms = key_decoder::options{}.escape_timeout_ms;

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
    if (common::calls().isatty(STDOUT_FILENO) == 1) {
        return true;
    }
    const common::unique_fd tty(common::calls().open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return static_cast<bool>(tty);
}

terminal::terminal(screen& model)
    : model_(model), charset_(charset::from_locale()),
      renderer_(caps_from_environment(false), charset_),
      decoder_(decoder_options_from_environment(charset_)) {
    input_is_tty_ = common::calls().isatty(STDIN_FILENO) == 1;
    output_is_tty_ = common::calls().isatty(STDOUT_FILENO) == 1;
    int draw_fd = -1;
    if (output_is_tty_) {
        draw_fd = STDOUT_FILENO;
    } else {
        draw_fd = common::calls().open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        own_draw_fd_ = draw_fd >= 0;
        watch_output_ = reader_may_go(STDOUT_FILENO);
    }
    draw_is_input_ = draw_fd >= 0 && input_is_tty_ && same_terminal(draw_fd, STDIN_FILENO);
    // Everything that can block or fail comes before the terminal is changed: the locale (the
    // charset, above), the terminfo entry here (read without waiting), the wake-up descriptor
    // (the frame's, made before the terminal is taken).
    terminal_caps caps = caps_from_environment(draw_fd >= 0);
    hand_back_.emplace(STDIN_FILENO, draw_fd, charset_.is_utf8(), caps.linux_console);
    take_raw_mode();
    // What the terminal can show; a terminal the program reads no keys from keeps its
    // Alt-sends-Escape and its cursor style: only what drawing needs is changed there.
    const bool keys_from_screen = draw_is_input_ && hand_back_->input_taken();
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
    if (draw_fd >= 0) {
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

int terminal::input_fd() const {
    return hand_back_->input_fd();
}

int terminal::draw_fd() const {
    return hand_back_->draw_fd();
}

void terminal::take_raw_mode() {
    // The keyboard: every key reaches the program as typed. No echo and no line buffering; no
    // signals from keys, so Ctrl-C is the character 3; no flow control, so Ctrl-S and Ctrl-Q are
    // keys; no CR-to-NL mapping, so Enter is 13; no output processing, so a LF only moves down.
    termios found{};
    if (input_is_tty_ && common::calls().tcgetattr(input_fd(), &found) == 0) {
        input_raw_ = found;
        ::cfmakeraw(&input_raw_);
        input_raw_.c_cc[VMIN] = 1;
        input_raw_.c_cc[VTIME] = 0;
        hand_back_->take_input_mode(found, input_raw_);
    }
    // A drawing terminal that is not the keyboard: no output processing and no echo of what is
    // typed at it, but its Ctrl-C still ends the program.
    if (draw_fd() >= 0 && !draw_is_input_ && common::calls().tcgetattr(draw_fd(), &found) == 0) {
        draw_quiet_ = found;
        draw_quiet_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        draw_quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        hand_back_->take_draw_mode(found, draw_quiet_);
    }
}

// After a stop the terminal has its modes as found (the stop handed it back): the program's are
// taken again. Continued in the background (`bg`), the change stops the program (SIGTTOU) until
// `fg` continues it, and is then made again, so the modes hold once the terminal is the
// program's. Where a change from the background would not stop it (SIGTTOU ignored), nothing
// is changed or drawn until the next continue.
bool terminal::retake_after_stop() {
    const bool input_taken = hand_back_->input_taken();
    const bool draw_taken = hand_back_->draw_taken();
    const int fd = input_taken ? input_fd() : draw_fd();
    if (fd >= 0 && !in_foreground(fd) && common::process_ends::ignored(SIGTTOU)) {
        return false;
    }
    if (input_taken && !set_line_settings(input_fd(), input_raw_)) {
        return false;
    }
    if (draw_taken && !set_line_settings(draw_fd(), draw_quiet_)) {
        return false;
    }
    if (draw_fd() >= 0) {
        pending_start_ += modes_.start_sequences();
    }
    return true;
}

void terminal::query_size() {
    if (draw_fd() < 0) {
        return;
    }
    winsize size{};
    if (common::calls().ioctl(draw_fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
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
    if (fd == draw_fd()) {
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
    const bool close_log = hand_back_->logging() && modes_.sentinel_seen();
    if (model_.generation() == presented_generation_ && modes_.version() == presented_modes_ &&
        !close_log) {
        return;
    }
    presented_generation_ = model_.generation();
    presented_modes_ = modes_.version();
    hand_back_->publish(renderer_, model_, modes_, close_log);
}

void terminal::present() {
    if (draw_fd() >= 0 && !draw_lost_ && !handed_back_ && !away_) {
        std::string bytes = renderer_.frame(model_);
        if (!pending_start_.empty()) {
            bytes.insert(0, pending_start_);
            pending_start_.clear();
            if (asking_ && !asked_) {
                asked_ = true;
                hand_back_->answers_asked();
                decoder_.expect_answers();
            }
        }
        // The hand-back for this frame is ready before the frame goes out: a signal that comes
        // once the terminal shows it hands back from it.
        publish_restore();
        if (!bytes.empty()) {
            write_all(draw_fd(), bytes);
        }
    }
    const std::string out = model_.take_output();
    if (!out.empty() && !output_failed_) {
        write_all(STDOUT_FILENO, out);
    }
}

void terminal::feed(std::string_view bytes) {
    hand_back_->log_input(bytes);
    decoder_.feed(bytes);
    take_reports();
}

void terminal::take_reports() {
    while (const auto answer = decoder_.next_report()) {
        modes_.take(*answer);
    }
    if (modes_.sentinel_seen()) {
        hand_back_->answers_came();
    }
}

// Reads the terminal until the sentinel's answer has come, as long as an end waits for it
// (answers_end_wait_left_ms); the keys read meanwhile are thrown away (the run is over).
void terminal::await_answers() {
    if (!asked_ || input_ended_ || draw_lost_ || away_) {
        return;
    }
    take_reports();
    const auto start = std::chrono::steady_clock::now();
    while (!modes_.sentinel_seen() && !input_ended_) {
        const int left =
            answers_end_wait_left_ms(milliseconds_since(start), decoder_.ms_since_answer_byte());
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
    hand_back_->answers_came(); // waited for just now, as long as they may take
    // The undo sends what the last frame and the answers say, once, then the modes as found.
    publish_restore();
    if (draw_lost_ || away_) {
        hand_back_->forget_restore();
    }
    if (away_) {
        // Stopped, then left in the background: the stop gave the terminal its modes back, and
        // it is the shell's now.
        hand_back_->forget_modes();
    }
    hand_back_->run();
    if (own_draw_fd_) {
        common::calls().close(draw_fd());
        own_draw_fd_ = false;
    }
    hand_back_->draw_closed();
}

int terminal::wake_fd() const {
    return common::process_ends::wake_fd();
}

void terminal::handle_wakeups() {
    const auto woken = common::process_ends::take_wakeups();
    if (woken.continued) {
        // What the stop read while it waited for the answers: the answers, and any key typed.
        const std::string bytes = hand_back_->read_at_stop();
        if (!bytes.empty()) {
            feed(bytes);
            hand_back_->read_at_stop_taken();
        }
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
    pollfd fds[3] = {{input_fd(), POLLIN, 0}};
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
    const int ready = common::calls().poll(fds, count, timeout_ms);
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
        const ssize_t n = common::calls().read(input_fd(), bytes, sizeof bytes);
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

// Redirected input: every byte is a key with that code, read one at a time so that what the
// program does not read stays for whatever reads it next. A descriptor without blocking (a pipe
// whose writer set O_NONBLOCK, which the program shares) is waited on in poll until its next
// byte or its end, as a blocking one would be.
key terminal::take_redirected_key() {
    for (;;) {
        present();
        if (output_failed_) {
            return key::end_of_input();
        }
        unsigned char byte = 0;
        const ssize_t n = common::calls().read(input_fd(), &byte, 1);
        if (n == 1) {
            return key::character(byte);
        }
        if (n < 0 && errno == EINTR) {
            handle_wakeups();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_redirected_byte()) {
            continue;
        }
        return key::end_of_input();
    }
}

// Waits for a byte of redirected input without blocking, or its end; false when the wait
// itself failed.
bool terminal::wait_for_redirected_byte() {
    pollfd fds[2] = {{input_fd(), POLLIN, 0}};
    nfds_t count = 1;
    if (common::process_ends::wake_fd() >= 0) {
        fds[count++] = {common::process_ends::wake_fd(), POLLIN, 0};
    }
    const int ready = common::calls().poll(fds, count, -1);
    if (ready < 0) {
        return errno == EINTR;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        handle_wakeups();
    }
    return true;
}

key terminal::take_key() {
    if (!input_is_tty_) {
        return take_redirected_key();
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
