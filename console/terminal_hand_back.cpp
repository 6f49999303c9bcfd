#include "console/terminal_hand_back.h"

#include "common/process_ends.h"
#include "common/system_calls.h"
#include "console/cp437.h"
#include "console/terminal_answers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace console {

namespace {

// The hand-back's state, prepared in advance so that the undo only polls, reads, writes and sets
// the line settings. The restore bytes are kept in two buffers: publish() fills the one not in
// use and then makes it current, so a handler never sees half a buffer (it interrupts the
// program, which changes only the other). They take the heap's room for what they hold, no more.
struct hand_back_record {
    int input_fd = -1;
    termios input_found{};
    bool input_taken = false;
    int draw_fd = -1;
    termios draw_found{};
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
    // The input is logged since the queries went out (logging, into input_log) until the bytes
    // published say what the sentinel's answer closed: the answers in it stand whole there
    // whatever the decoder holds.
    bool logging = false;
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

int ms_since(const timespec& from) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - from.tv_sec) * 1000 +
                            (now.tv_nsec - from.tv_nsec) / 1000000);
}

// Reads the terminal for the answers still due, as the normal end waits for them; signal-safe
// (poll, read and the clock only).
void read_answers_due() {
    if (!record.answers_due.load() || !record.input_taken) {
        return;
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    timespec last_byte{};
    bool any_byte = false;
    while (record.held_length < sizeof record.held && !said_since_queries({}).sentinel_seen()) {
        const int left =
            answers_end_wait_left_ms(ms_since(start), any_byte ? ms_since(last_byte) : -1);
        if (left <= 0) {
            break;
        }
        pollfd p{record.input_fd, POLLIN, 0};
        if (common::calls().poll(&p, 1, left) <= 0) {
            continue; // a signal, or the time is up (seen above)
        }
        const ssize_t n = common::calls().read(record.input_fd, record.held + record.held_length,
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

void signal_safe_write(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = common::calls().write(fd, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            common::calls().poll(&p, 1, 1000);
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
        const std::size_t rest = length - std::min(length, modes_at + before_length);
        if (changed && modes_at + before_length <= length &&
            modes_at + now_length + rest <= sizeof restore_out) {
            std::memcpy(restore_out, bytes, modes_at);
            std::memcpy(restore_out + modes_at, now, now_length);
            std::memcpy(restore_out + modes_at + now_length, bytes + modes_at + before_length,
                        rest);
            bytes = restore_out;
            length = modes_at + now_length + rest;
        }
    }
    signal_safe_write(record.draw_fd, bytes, length);
}

// The terminal's undo: the last screen's restore bytes, then the line settings as found; in the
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
        common::calls().tcsetattr(record.input_fd, TCSADRAIN, &record.input_found);
    }
    if (record.draw_taken && draw_ours) {
        common::calls().tcsetattr(record.draw_fd, TCSADRAIN, &record.draw_found);
    }
    errno = saved_errno;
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

// Records what a descriptor's line settings were, then changes them; taken stays true only where
// the change held.
bool take_mode(int fd, termios& recorded, bool& taken, const termios& found,
               const termios& wanted) {
    recorded = found;
    taken = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    taken = set_line_settings(fd, wanted);
    return taken;
}

} // namespace

bool set_line_settings(int fd, const termios& settings) {
    return common::again_if_interrupted(
               [&] { return common::calls().tcsetattr(fd, TCSADRAIN, &settings); }) == 0;
}

bool in_foreground(int fd) {
    const pid_t group = common::calls().tcgetpgrp(fd);
    return group < 0 || group == ::getpgrp();
}

terminal_hand_back::terminal_hand_back(int input_fd, int draw_fd, bool utf8, bool linux_console) {
    record.input_taken = record.draw_taken = false;
    record.answers_due.store(false);
    record.held_length = 0;
    forget_restore();
    record.input_fd = input_fd;
    record.draw_fd = draw_fd;
    record.logging = false;
    record.log_length.store(0);
    record.utf8 = utf8;
    record.linux_console = linux_console;
    for (int i = 0; i < 2; ++i) {
        record.modes_at[i] = record.signal_modes_at[i] = std::string::npos;
    }
    undo_ = common::process_ends::add_undo(hand_back_terminal, &record,
                                           common::process_ends::when::end_and_stop);
}

terminal_hand_back::~terminal_hand_back() {
    run();
}

int terminal_hand_back::input_fd() const {
    return record.input_fd;
}

int terminal_hand_back::draw_fd() const {
    return record.draw_fd;
}

bool terminal_hand_back::take_input_mode(const termios& found, const termios& wanted) {
    return take_mode(record.input_fd, record.input_found, record.input_taken, found, wanted);
}

bool terminal_hand_back::take_draw_mode(const termios& found, const termios& wanted) {
    return take_mode(record.draw_fd, record.draw_found, record.draw_taken, found, wanted);
}

bool terminal_hand_back::input_taken() const {
    return record.input_taken;
}

bool terminal_hand_back::draw_taken() const {
    return record.draw_taken;
}

void terminal_hand_back::answers_asked() {
    record.logging = true;
    record.log_length.store(0);
    record.answers_due.store(true);
}

void terminal_hand_back::log_input(std::string_view bytes) {
    if (!record.logging) {
        return;
    }
    // Copied before its length says so: a signal meanwhile sees the log as it was.
    const std::size_t at = record.log_length.load();
    const std::size_t n = std::min(bytes.size(), input_log_size - at);
    std::memcpy(input_log + at, bytes.data(), n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    record.log_length.store(at + n);
}

bool terminal_hand_back::logging() const {
    return record.logging;
}

void terminal_hand_back::answers_came() {
    record.answers_due.store(false);
}

std::string terminal_hand_back::read_at_stop() const {
    return {record.held, record.held_length};
}

void terminal_hand_back::read_at_stop_taken() {
    // A stop does not read twice: the first one has waited for the answers.
    record.held_length = 0;
}

void terminal_hand_back::publish(const renderer& drawing, const screen& model,
                                 const terminal_modes& modes, bool close_log) {
    const int next = 1 - record.current.load();
    const std::string put_back = modes.put_back(drawing.caps().linux_console);
    record.restore[next] = drawing.restore_sequences(model, modes);
    record.signal_restore[next] = drawing.restore_sequences(at_signal_end(model), modes);
    record.modes[next] = modes;
    record.modes_at[next] = put_back_offset(record.restore[next], put_back);
    record.signal_modes_at[next] = put_back_offset(record.signal_restore[next], put_back);
    record.current.store(next);
    if (close_log && record.logging) {
        record.logging = false;
        record.log_length.store(0);
    }
}

void terminal_hand_back::forget_restore() {
    for (int i = 0; i < 2; ++i) {
        record.restore[i].clear();
        record.signal_restore[i].clear();
    }
}

void terminal_hand_back::forget_modes() {
    record.input_taken = record.draw_taken = false;
}

void terminal_hand_back::run() {
    if (undo_ < 0) {
        return;
    }
    common::process_ends::run_undo(std::exchange(undo_, -1));
    record.input_taken = record.draw_taken = false;
}

void terminal_hand_back::draw_closed() {
    record.draw_fd = -1;
}

} // namespace console
