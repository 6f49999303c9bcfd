#pragma once

// End-to-end harness: runs a program under a pseudo-terminal of its own, reads everything it writes
// into a terminal emulator (libvterm) and lets a test read the screen back as rows, PC colours and
// a cursor, type keys by name, resize, signal, and watch a printer stand-in. Every wait blocks in
// poll() on the terminal, the printer and the child until something happens or a deadline passes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using namespace std::chrono_literals;
using duration = std::chrono::steady_clock::duration;

// Generous, for a loaded two-core machine: a wait that succeeds returns as soon as it can.
inline constexpr duration default_timeout = 10s;

// The path of the program under test.
const char* program_path();

// The file a program name stands for: a name with a slash as it is, any other looked up in PATH;
// the name itself when no directory of PATH has it.
std::string resolve_program(const std::string& name);

// A pseudo-terminal standing in for the printer: give path() to the program as LPT1. Bytes the
// program sends are collected while a terminal_session that knows this printer waits, or by
// received(). The stand-in holds the line open itself, so the program may open and close it at
// will, and the line keeps the settings the program gave it (see line_settings()).
class printer_stand_in {
public:
    printer_stand_in();
    ~printer_stand_in();
    printer_stand_in(const printer_stand_in&) = delete;
    printer_stand_in& operator=(const printer_stand_in&) = delete;

    const std::string& path() const { return path_; }

    // Every byte the printer has taken so far (reads what is waiting first, unless held).
    const std::string& received();

    // The printer takes nothing more: the line is stopped (flow control on the line itself), so a
    // blocking write by the program blocks in the kernel and a non-blocking one fails with EAGAIN.
    void hold();
    // Takes bytes again; the program's blocked write completes.
    void release();
    bool held() const { return held_; }

    // The cable is pulled once k bytes have arrived (at once if they already have): received()
    // keeps exactly the first k bytes, and every later write by the program fails (EIO). The line
    // is stopped the moment bytes arrive, until they are counted, so that the program is still
    // writing when the cable goes; a program that writes a short text faster than the harness can
    // read may still have put a few bytes past k into the line, which are lost with it.
    void close_after(std::size_t k);
    // The cable is pulled now.
    void unplug();
    bool unplugged() const { return master_ < 0; }

    // The settings of the printer's line, as the program left them (cfmakeraw expected).
    termios line_settings() const;

    // For terminal_session: the descriptor to wait on (-1 while nothing can arrive), and taking
    // what has arrived.
    int watch_fd() const;
    void drain();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string received_;
    bool held_ = false;
    std::optional<std::size_t> limit_;
};

// How the terminal answers the program's queries: DECRQM (CSI ? n $ p), DECRQSS (DCS $ q ... ST)
// and Device Attributes (CSI c).
struct terminal_answers {
    enum class source {
        emulator, // libvterm answers, as it would anywhere: DA1, DECRQM (?1036 as not recognised)
        harness,  // the harness answers itself, with the values below, late and split if told
        nobody,   // a terminal that ignores every query, DA1 too
    };
    source from = source::emulator;
    // With the emulator: whether its DECRQSS answer goes back too. Off unless a test asks, so that
    // a test about something else does not depend on it.
    bool status_strings = false;
    // With the harness: the DECRPM value of each mode (0 not recognised, 1 set, 2 reset, 3 and 4
    // permanently set and reset); a mode not listed is not recognised. The cursor style (DECSCUSR
    // number) for DECRQSS; none: the request is refused (DCS 0 $ r ST).
    std::vector<std::pair<int, int>> modes;
    std::optional<int> cursor_style;
    duration delay{};      // from the query to the first byte of its answer
    std::size_t piece = 0; // answers go out this many bytes at a time (0: whole)
    duration gap{};        // between two pieces
    // With the harness: the answers in 8-bit form, CSI, DCS and ST as the C1 bytes 0x9B, 0x90
    // and 0x9C, as a terminal set to 8-bit controls sends them; utf8_c1: as their UTF-8
    // encodings (C2 9B ...).
    bool eight_bit = false;
    bool utf8_c1 = false;
};

struct session_options {
    // The program and its arguments; empty: the program under test with no arguments. A name
    // without a slash is looked up in PATH.
    std::vector<std::string> argv;
    int rows = 25;
    int cols = 80;

    // The environment is the test's own, less the terminal's and the printer's variables (TERM,
    // COLORTERM, LPT1, TMUX, TMUX_PANE, STY, LINES, COLUMNS, TERMCAP), plus these.
    std::string term = "xterm-256color"; // empty: TERM unset
    std::optional<std::string> colorterm;
    std::optional<std::string> lpt1;
    // A printer stand-in: its path becomes LPT1 (unless lpt1 is given) and the session's waits
    // collect what it receives. It must outlive the session.
    printer_stand_in* printer = nullptr;
    std::vector<std::pair<std::string, std::string>> env; // further variables, set last

    // Standard input: the terminal by default; or this file; or a pipe fed by write_stdin().
    std::optional<std::string> stdin_file;
    bool stdin_pipe = false;
    // Standard output: the terminal by default, or this file (created or truncated).
    std::optional<std::string> stdout_file;
    // false: the program runs in a session of its own with no controlling terminal (its standard
    // streams still go to the pseudo-terminal unless redirected).
    bool controlling_terminal = true;
    // Standard output a pipe of the test's (read by the waits), whose reader the test can close
    // (close_stdout_reader), as `program | true` does; closed_stdout_reader: closed before the
    // start.
    bool stdout_pipe = false;
    bool closed_stdout_reader = false;
    // How the terminal answers queries.
    terminal_answers answers;
    // What the terminal shows before the start (as a shell would have left it), fed to the
    // emulator before the program runs.
    std::string shown_before;
    // A limit on the size of the files the program writes (RLIMIT_FSIZE), with SIGXFSZ ignored:
    // a write past it fails with EFBIG, so a regular file as the printer takes exactly this many
    // bytes and then fails.
    std::optional<rlim_t> file_size_limit;
    // The terminal as found has the kernel's signal keys (ISIG). Off, a Ctrl-C that reaches the
    // terminal after the program has handed it back is a mere character: with them on, the
    // kernel would flush the output the harness has not read yet (the hand-back's own bytes)
    // and signal the program in its last instants.
    bool signal_keys = true;
    // Standard input a pipe whose reading end does not block (O_NONBLOCK), as a writer that
    // shares it may set it.
    bool stdin_nonblocking = false;
};

// One screen cell as the terminal shows it.
struct cell {
    std::string text;   // the glyph as UTF-8; a space for an empty cell
    char32_t glyph = 0; // its first code point (' ' for an empty cell)
    // PC colour numbers 0-15, from either the 24-bit VGA values or the 16 ANSI indexes; -1 for the
    // terminal's own default colour or any other colour.
    int fg = -1;
    int bg = -1;
    bool blink = false;
    bool bold = false;
    bool underline = false;
    bool reverse = false; // fg and bg stay as sent, not swapped
};

enum class cursor_shape { block, underline, bar };

struct position {
    int row = 0; // 1-based
    int col = 0;
    friend bool operator==(position, position) = default;
};

struct exit_info {
    int wait_status = 0;
    bool exited() const;
    int code() const; // the exit status, when exited()
    bool signaled() const;
    int signal() const; // the signal that ended it, when signaled()
    std::string describe() const;
};

// The bytes xterm sends for a key named like "Enter", "Backspace", "Esc", "Tab", "Space", "Up",
// "Down", "Left", "Right", "Home", "End", "Ins", "Del", "PgUp", "PgDn", "F1".."F12", a single
// character ("a", "é", "-"), with any of the prefixes "Shift-", "Ctrl-", "Alt-" ("Ctrl-Left",
// "Alt-q", "Ctrl-c", "Shift-F3", "Ctrl-Alt-Del"). Throws std::invalid_argument for a key xterm
// cannot send.
std::string key_bytes(std::string_view name);

// Empty when the two settings are the same (flags, control characters, speeds), otherwise what
// differs, for a test's failure message.
std::string termios_difference(const termios& before, const termios& after);

class terminal_session {
public:
    explicit terminal_session(const session_options& options = {});
    ~terminal_session(); // kills and reaps the child, closes every descriptor
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    pid_t pid() const { return pid_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // --- The screen, as the terminal shows it now (call a wait first to take in new output).
    // Row r (1-based), every column of the terminal, as UTF-8.
    std::string row(int r) const;
    // n cells of row r from column c, as UTF-8.
    std::string text(int r, int c, int n) const;
    // Row r as code page 437 bytes, one per cell; throws std::runtime_error naming the cell when a
    // glyph has no code page 437 code.
    std::string row_cp437(int r) const;
    cell at(int r, int c) const;
    // Where a UTF-8 text first stands on one row, if anywhere.
    std::optional<position> find(std::string_view utf8) const;
    bool contains(std::string_view utf8) const { return find(utf8).has_value(); }
    // Every row, right-trimmed, one per line: for failure messages.
    std::string dump() const;

    position cursor() const;
    bool cursor_visible() const { return cursor_visible_; }
    cursor_shape shape() const { return cursor_shape_; }
    bool cursor_blinking() const { return cursor_blink_; }
    bool alternate_screen() const { return alt_screen_; }
    int bells() const { return bells_; }
    // Rows scrolled off the top of the screen so far, and their text (right-trimmed), oldest
    // first.
    int rows_scrolled_off() const { return scrolled_off_; }
    const std::vector<std::string>& scrollback() const { return scrollback_; }

    // --- What the program set on the terminal, as the last sequence it sent for it says (none
    // when it sent none): a private mode (CSI ? n h / l), the cursor style (DECSCUSR).
    std::optional<bool> private_mode(int n) const;
    std::optional<int> cursor_style() const { return cursor_style_; }
    // How many queries of each kind the program sent: DECRQM, DECRQSS, DA1.
    int mode_queries() const { return mode_queries_; }
    int status_queries() const { return status_queries_; }
    int attribute_queries() const { return attribute_queries_; }
    // Whether answers of the harness's own (or typed bytes) are still to reach the program.
    bool answers_pending() const {
        return !timed_answers_.empty() || !timed_keys_.empty() || !to_child_.empty();
    }
    // What the program left unread on its terminal: after the end, what the shell would read
    // next. (Takes in and sends what is waiting first.)
    std::string unread_input();
    // What the program wrote to a standard output pipe.
    const std::string& piped_output() const { return piped_output_; }

    // --- The raw output.
    const std::string& output() const { return output_; }
    std::size_t bytes_received() const { return output_.size(); }
    std::string output_since(std::size_t mark) const { return output_.substr(mark); }

    // --- The child.
    bool running() const { return !status_.has_value(); }
    // Set once the child has ended and has been reaped (by a wait).
    const std::optional<exit_info>& exit_status() const { return status_; }
    // The settings of the program's terminal now (read through the master, which on Linux gives
    // the slave's), and as they were when the program started.
    termios line_settings() const;
    const termios& initial_line_settings() const { return initial_termios_; }

    // --- Actions.
    void send(std::string_view bytes);
    void key(std::string_view name) { send(key_bytes(name)); }
    // Bytes typed `after` from now, as a terminal sends them on a link that carries its answers
    // too: between two answers, never inside one (an answer going out when they are typed goes
    // out whole first). The waits send them when they are due.
    void type_later(duration after, std::string bytes);
    void keys(std::initializer_list<std::string_view> names);
    void type(std::string_view utf8) { send(utf8); }
    // A new size for the terminal: the emulator follows, and the kernel sends SIGWINCH.
    void resize(int rows, int cols);
    void signal(int sig);
    // The terminal goes away: the master is closed, the program sees a hang-up (SIGHUP, then EIO
    // or end of file on reads). The screen stays readable.
    void hang_up();
    // Standard input as a pipe (stdin_pipe).
    void write_stdin(std::string_view bytes);
    void close_stdin();
    // The reader of a standard output pipe goes away.
    void close_stdout_reader();

    // --- Waits. Each takes in output as it arrives and reaps the child when it ends.
    // Until pred() holds (true) or the time-out passes (false).
    bool wait_until(const std::function<bool()>& pred, duration timeout = default_timeout);
    bool wait_for_text(std::string_view utf8, duration timeout = default_timeout);
    bool wait_for_row(int r, std::string_view prefix, duration timeout = default_timeout);
    // Until the child ends; everything it wrote is taken in.
    bool wait_for_exit(duration timeout = default_timeout);
    // Until no output has arrived for `quiet` (true), or the time-out passes while output keeps
    // coming (false). For checks that nothing more happens.
    bool wait_quiet(duration quiet, duration timeout = default_timeout);
    // Takes in whatever has arrived, without waiting.
    void pump();

    // --- A terminal that stops taking the program's output for a while (a slow link, output
    // held up): what the program writes waits in the line until the line is full, and then its
    // write blocks. Meanwhile the waits go on (the child, the printer, typed bytes) but the
    // screen stays as it was; resume_reading() takes in what has waited.
    void stop_reading() { reading_ = false; }
    void resume_reading();
    bool reading() const { return reading_; }
    // How many bytes of the program's output wait in the line, not taken in yet.
    std::size_t unread_output() const;

private:
    void start(const session_options& options);
    void close_all();
    void feed(const char* bytes, std::size_t n);
    void flush_to_child();
    void read_terminal();
    void check_child();
    // One poll() on everything that can change, for at most `timeout`.
    void wait_for_activity(duration timeout);
    void screen_check(int r, int c) const;
    void track_output();
    void answer(std::string bytes);
    void take_emulator_answers();
    void send_due_answers();

    friend struct emulator_events;

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1; // held open so the line stays up whatever the program does with its own
    int pidfd_ = -1;
    int stdin_pipe_ = -1;
    int stdout_pipe_ = -1;
    std::string piped_output_;
    printer_stand_in* printer_ = nullptr;
    terminal_answers answers_;
    std::string emulator_answers_; // libvterm's answers, until whole
    std::size_t tracked_ = 0;      // output_ up to here is tracked
    std::vector<std::pair<int, bool>> private_modes_;
    std::optional<int> cursor_style_;
    int mode_queries_ = 0;
    int status_queries_ = 0;
    int attribute_queries_ = 0;
    struct timed_bytes {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
        bool ends_answer = false; // the last piece of an answer
    };
    std::vector<timed_bytes> timed_answers_;
    std::vector<timed_bytes> timed_keys_; // typed later, in the order typed
    bool mid_answer_ = false;             // part of an answer has gone, not its last piece
    int rows_ = 0;
    int cols_ = 0;
    termios initial_termios_{};
    std::optional<exit_info> status_;

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string output_;
    std::string to_child_; // bytes for the program not yet taken by the terminal
    bool cursor_visible_ = true;
    bool cursor_blink_ = true;
    cursor_shape cursor_shape_ = cursor_shape::block;
    bool alt_screen_ = false;
    int bells_ = 0;
    bool reading_ = true; // taking in the program's output (see stop_reading())
    int scrolled_off_ = 0;
    std::vector<std::string> scrollback_;
};

} // namespace e2e
