/*
 * Runs a program on a pseudo-terminal, shows its output on a libvterm screen, and lets a test
 * type, resize, signal, wait and inspect. pump() moves data without waiting: it reads the terminal
 * and the piped output, drains the printer, sends due answers and keys, and looks for the child's
 * end, while wait_for_activity() sleeps in poll() between rounds. Terminal bytes pass through
 * feed(), which keeps the raw stream, updates the screen and scans for modes and queries. Replies
 * and typed keys gather in to_child_, which flush_to_child() writes. Screen and exit state are as
 * fresh as the last pump, so the wait functions pump before each check.
 */
#include "e2e/harness.h"

#include "console/cp437.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

// start() copies these entries and edits the copy, so the test process's own environment stays as
// it was.
extern char** environ;

namespace e2e {

namespace {

using clock = std::chrono::steady_clock;

// Reads errno, so call it straight after the failing call; start() puts a child's error number
// back into errno for this reason.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Keeps the descriptor from surviving execve. The copies that dup2 makes on 0, 1 and 2 in the
// child do not inherit the flag, so the program still gets its standard streams.
void set_cloexec(int fd) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        fail("fcntl(F_SETFD)");
    }
}

// Adds the flag to those already set. It belongs to the open file description, so setting it on a
// pty master leaves the slave, and with it the program's own reads and writes, blocking.
void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        fail("fcntl(F_SETFL)");
    }
}

// Writes -1 back through the reference. Elsewhere a value of 0 or more means "open", so a second
// close is harmless and later tests see that the descriptor is gone.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Whole milliseconds for poll(), rounded up so that a short remainder does not turn into a series
// of zero time-outs.
int poll_ms(duration d) {
    // A deadline already past gives a negative duration, and a negative time-out would make poll()
    // wait without end.
    if (d <= duration::zero()) {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    // poll() takes an int, so a very long wait is cut to INT_MAX milliseconds; the callers loop on
    // their own deadlines anyway. For a short one, 300 microseconds becomes 1 ms.
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Each branch puts the top bits in the lead byte and six bits in each following byte. U+2551 takes
// the three-byte branch: 0xE0|2, 0x80|0x15, 0x80|0x11, which is E2 95 91.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// The VGA text palette, by PC colour number: what the program sends as 24-bit colour.
constexpr std::uint32_t vga_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// ANSI colour index to PC colour number: the two orders differ in the red/blue bits
// (ANSI 1 red is PC 4, ANSI 4 blue is PC 1, ANSI 3 yellow is PC 6 brown ...).
constexpr int ansi_to_pc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The colour of the 256-colour palette nearest to each PC colour's VGA value (the 6x6x6 cube
// and the grey ramp; brown is 130): what the program sends where TERM names 256 colours.
constexpr int palette256_of_pc[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                      240, 63, 83, 87, 203, 207, 227, 231};

// Brings the three ways a program can name a colour (16 ANSI, 256-colour index, 24-bit) to one PC
// number from 0 to 15. The result is -1 for the terminal's default colour and for a colour that
// matches no table entry.
int pc_colour(const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        if (c.indexed.idx < 16) {
            return ansi_to_pc[c.indexed.idx];
        }
        // From 16 up the index must match the table exactly: 130 gives 6, while its neighbour 131
        // gives -1.
        for (int pc = 0; pc < 16; ++pc) {
            if (palette256_of_pc[pc] == c.indexed.idx) {
                return pc;
            }
        }
        return -1;
    }
    // Packed as red, green, blue to compare with vga_palette: AA, 55, 00 becomes 0xAA5500, which
    // is entry 6. A near miss gives -1, so a slightly wrong colour shows up in a test.
    std::uint32_t rgb = (std::uint32_t{c.rgb.red} << 16) | (std::uint32_t{c.rgb.green} << 8) |
                        std::uint32_t{c.rgb.blue};
    for (int i = 0; i < 16; ++i) {
        if (vga_palette[i] == rgb) {
            return i;
        }
    }
    return -1;
}

// Variables that describe the test's own terminal or printer and must not leak into the child.
constexpr const char* removed_variables[] = {"TERM", "COLORTERM", "LPT1",    "TMUX",   "TMUX_PANE",
                                             "STY",  "LINES",     "COLUMNS", "TERMCAP"};

// The '=' must follow the name directly, so that "TERM" does not match an entry "TERMCAP=...". The
// size test comes first and keeps the index inside the string.
bool is_variable(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

// Drops every earlier entry of that name before adding the new one, so the last call for a name
// wins and the child never sees duplicates of it.
void set_variable(std::vector<std::string>& env, const std::string& name,
                  const std::string& value) {
    std::erase_if(env, [&](const std::string& e) { return is_variable(e, name); });
    env.push_back(name + "=" + value);
}

} // namespace

// Does the PATH search in the parent: execve does not search, and the child may not allocate or
// call getenv between fork and execve. A name with a slash is used as it is.
std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The test is <= so that an empty last element counts too. With "a:" the second round starts
    // at 2, equal to the size, finds an empty element and tries the current directory; start then
    // becomes 3 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return name; // execve reports it
}

// The build can set a path through the macro. Otherwise the bare name goes through the PATH search
// in resolve_program().
const char* program_path() {
#ifdef OSTREVANKALIS_BINARY
    return OSTREVANKALIS_BINARY;
#else
    return "ostrevankalis";
#endif
}

// --- exit_info

bool exit_info::exited() const {
    return WIFEXITED(wait_status);
}
// Means something only when exited() is true; likewise signal() needs signaled().
int exit_info::code() const {
    return WEXITSTATUS(wait_status);
}
bool exit_info::signaled() const {
    return WIFSIGNALED(wait_status);
}
int exit_info::signal() const {
    return WTERMSIG(wait_status);
}

// Text for failure messages, such as "ended by signal 11 (SIGSEGV)". sigabbrev_np gives null for a
// number without a name, which then shows as "SIG?".
std::string exit_info::describe() const {
    if (exited()) {
        return "exited with status " + std::to_string(code());
    }
    if (signaled()) {
        const char* name = sigabbrev_np(signal());
        return "ended by signal " + std::to_string(signal()) + " (SIG" +
               (name != nullptr ? name : "?") + ")";
    }
    return "wait status " + std::to_string(wait_status);
}

// --- key names

std::string key_bytes(std::string_view name) {
    // Kept for the error message, because the loop below cuts the modifier prefixes off name.
    const std::string whole(name);
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    for (;;) {
        // A prefix is taken off only if something is left after it, so "Ctrl--" means Ctrl with
        // the minus key, and "Ctrl-" alone stays whole and is refused later. Prefixes may come in
        // any order; unlike key names, they are case-sensitive.
        auto strip = [&](std::string_view prefix) {
            if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
                name.remove_prefix(prefix.size());
                return true;
            }
            return false;
        };
        if (strip("Shift-")) {
            shift = true;
        } else if (strip("Ctrl-")) {
            ctrl = true;
        } else if (strip("Alt-")) {
            alt = true;
        } else {
            break;
        }
    }
    // xterm's modifier parameter is 1 plus a bit for each modifier: Ctrl-Shift gives 1+1+4 = 6,
    // and Ctrl-Up becomes ESC [1;5A. A value of 1 means no modifier and selects the short forms.
    const int modifier = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    const std::string esc = "\x1b";
    // Compares without regard to case. The sizes are compared first because std::equal reads as
    // many characters from name as n has.
    auto is = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
            return n.size() == name.size() &&
                   std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                   });
        });
    };
    // Declared to return a string, though it always throws, so that it can stand in a return
    // statement of this function.
    auto unknown = [&]() -> std::string {
        throw std::invalid_argument("no such key for xterm: " + whole);
    };

    // Cursor and editing keys: CSI X, or CSI 1;m X with modifiers (xterm's PC-style keys).
    struct cursor_key {
        std::string_view name;
        char final;
    };
    static constexpr cursor_key cursor_keys[] = {
        {"Up", 'A'}, {"Down", 'B'}, {"Right", 'C'}, {"Left", 'D'}, {"Home", 'H'}, {"End", 'F'},
    };
    for (const auto& k : cursor_keys) {
        if (is({k.name})) {
            return modifier == 1 ? esc + "[" + k.final
                                 : esc + "[1;" + std::to_string(modifier) + k.final;
        }
    }
    // Keys of the form CSI n ~ (CSI n;m ~ with modifiers).
    struct tilde_key {
        std::string_view name, alias;
        // Kept in a table because the numbers have gaps: F5 is 15 but F6 is 17, and F10 is 21 but
        // F11 is 23.
        int number;
    };
    static constexpr tilde_key tilde_keys[] = {
        {"Ins", "Insert", 2}, {"Del", "Delete", 3}, {"PgUp", "PageUp", 5}, {"PgDn", "PageDown", 6},
        {"F5", "F5", 15},     {"F6", "F6", 17},     {"F7", "F7", 18},      {"F8", "F8", 19},
        {"F9", "F9", 20},     {"F10", "F10", 21},   {"F11", "F11", 23},    {"F12", "F12", 24},
    };
    for (const auto& k : tilde_keys) {
        if (is({k.name, k.alias})) {
            std::string seq = esc + "[" + std::to_string(k.number);
            if (modifier != 1) {
                seq += ";" + std::to_string(modifier);
            }
            return seq + "~";
        }
    }
    // F1-F4: SS3 P..S, or CSI 1;m P..S with modifiers.
    static constexpr std::string_view f1_to_f4[] = {"F1", "F2", "F3", "F4"};
    // The final letter counts up from P, so F3 gives R: ESC O R when plain, ESC [1;5R with Ctrl.
    for (int i = 0; i < 4; ++i) {
        if (is({f1_to_f4[i]})) {
            const char final = static_cast<char>('P' + i);
            return modifier == 1 ? esc + "O" + final
                                 : esc + "[1;" + std::to_string(modifier) + final;
        }
    }
    // The keys above carry Alt inside the modifier number and have returned by now. Those below
    // have no such number, so Alt becomes an ESC in front.
    const std::string alt_prefix = alt ? esc : "";
    if (is({"Enter", "Return"})) {
        return alt_prefix + "\r";
    }
    if (is({"Backspace"})) {
        return alt_prefix + (ctrl ? "\x08" : "\x7f");
    }
    if (is({"Esc", "Escape"})) {
        return alt_prefix + esc;
    }
    if (is({"Tab"})) {
        // No alt_prefix here, since the modifier number already holds Alt: Ctrl-Tab is ESC
        // [27;5;9~ and Ctrl-Alt-Tab is ESC [27;7;9~.
        if (ctrl) {
            return esc + "[27;" + std::to_string(modifier) + ";9~"; // xterm's modifyOtherKeys
        }
        return shift ? alt_prefix + esc + "[Z" : alt_prefix + "\t";
    }
    if (is({"Space"})) {
        // Built with an explicit length: a "\0" literal would turn into an empty string and
        // nothing would be sent.
        return alt_prefix + (ctrl ? std::string(1, '\0') : std::string(" "));
    }
    // Happens only for an empty argument, as strip() leaves at least one character.
    if (name.empty()) {
        return unknown();
    }
    if (name.size() > 1) {
        // One UTF-8 character, sent as it is typed.
        const auto lead = static_cast<unsigned char>(name[0]);
        // The lead byte tells how long the character must be. An ASCII or continuation byte gives
        // 0, which cannot equal the size, so a misspelt name such as "Foo" is refused here, while
        // a two-byte character with lead C3 passes.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length != name.size() || ctrl) {
            return unknown();
        }
        return alt_prefix + std::string(name);
    }
    char c = name[0];
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
        return unknown();
    }
    // Shift changes letters only. Shift-1 stays "1", so for other keys name the shifted character
    // itself.
    if (shift && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    if (ctrl) {
        // xterm's Ctrl forms of the printable keys.
        if ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_')) {
            // Keeps the low five bits, so both 'c' (0x63) and 'C' (0x43) give 3, and '[' gives 27.
            // Upper-casing for Shift therefore makes no difference here.
            c = static_cast<char>(c & 0x1f);
        } else if (c == ' ' || c == '2') {
            c = 0;
        } else if (c == '3') {
            c = 27;
        } else if (c == '4') {
            c = 28;
        } else if (c == '5') {
            c = 29;
        } else if (c == '6' || c == '~') {
            c = 30;
        } else if (c == '7' || c == '-' || c == '/') {
            c = 31;
        } else if (c == '8' || c == '?') {
            c = 0x7f;
        } else {
            return unknown();
        }
    }
    return alt_prefix + std::string(1, c);
}

// Lists what differs between two line settings; an empty result means none of the compared fields
// changed, so a test can check for empty and print the text otherwise. Flag words are shown in
// octal with their changed bits.
std::string termios_difference(const termios& before, const termios& after) {
    std::string out;
    auto flag = [&](const char* what, tcflag_t a, tcflag_t b) {
        if (a != b) {
            char line[96];
            std::snprintf(line, sizeof line, "%s %#o -> %#o (changed %#o); ", what,
                          static_cast<unsigned>(a), static_cast<unsigned>(b),
                          static_cast<unsigned>(a ^ b));
            out += line;
        }
    };
    flag("c_iflag", before.c_iflag, after.c_iflag);
    flag("c_oflag", before.c_oflag, after.c_oflag);
    flag("c_cflag", before.c_cflag, after.c_cflag);
    flag("c_lflag", before.c_lflag, after.c_lflag);
    for (int i = 0; i < NCCS; ++i) {
        if (before.c_cc[i] != after.c_cc[i]) {
            out += "c_cc[" + std::to_string(i) + "] " + std::to_string(before.c_cc[i]) + " -> " +
                   std::to_string(after.c_cc[i]) + "; ";
        }
    }
    if (cfgetispeed(&before) != cfgetispeed(&after) ||
        cfgetospeed(&before) != cfgetospeed(&after)) {
        out += "speed; ";
    }
    return out;
}

// --- printer_stand_in

printer_stand_in::printer_stand_in() {
    // The slave end stays open here as well as in the program. Otherwise a read of the master
    // would fail with EIO whenever the program had not yet opened the line or had closed it.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0) {
        fail("openpty for the printer");
    }
    set_cloexec(master_);
    set_cloexec(slave_);
    set_nonblocking(master_);
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        // The destructor does not run for a constructor that throws, so both ends are closed here.
        unplug();
        fail("ptsname_r");
    }
    path_ = name;
}

printer_stand_in::~printer_stand_in() {
    unplug();
}

// Takes in what has arrived before returning it. While the printer is held, drain() does nothing
// and the result stays as it was.
const std::string& printer_stand_in::received() {
    drain();
    return received_;
}

// Stops both sides: drain() and watch_fd() go by held_, and TCOOFF suspends output on the line, so
// the program's writes wait instead of filling the pty further.
void printer_stand_in::hold() {
    held_ = true;
    if (slave_ >= 0 && ::tcflow(slave_, TCOOFF) < 0) {
        fail("tcflow(TCOOFF) on the printer line");
    }
}

// Restarts the line but reads nothing itself; the bytes come in with the next drain(), from pump()
// or received().
void printer_stand_in::release() {
    held_ = false;
    if (slave_ >= 0 && ::tcflow(slave_, TCOON) < 0) {
        fail("tcflow(TCOON) on the printer line");
    }
}

// k counts from the first byte ever received, not from this call. If more had been taken before,
// the surplus is cut off: with 25 bytes in hand and k = 10, received() ends up with the first 10.
// Otherwise the limit stays set and a later drain() pulls the cable.
void printer_stand_in::close_after(std::size_t k) {
    limit_ = k;
    drain();
    if (received_.size() >= k) {
        received_.resize(k);
        unplug();
    }
}

// With the master closed, the program's next write to the line fails. What was received stays
// readable, and calling this again does nothing.
void printer_stand_in::unplug() {
    close_fd(master_);
    close_fd(slave_);
}

termios printer_stand_in::line_settings() const {
    termios t{};
    if (slave_ < 0) {
        throw std::logic_error("the printer is unplugged");
    }
    if (::tcgetattr(slave_, &t) < 0) {
        fail("tcgetattr on the printer line");
    }
    return t;
}

// Gives -1 while held: waiting bytes would make poll() return at once each time, yet drain() would
// not read them. It is also -1 once unplugged.
int printer_stand_in::watch_fd() const {
    return held_ ? -1 : master_;
}

void printer_stand_in::drain() {
    if (master_ < 0 || held_) {
        return;
    }
    // Counting towards a pulled cable: stop the line first, so that the program cannot run far
    // past the limit while the bytes are being counted.
    const bool counting = limit_.has_value();
    if (counting) {
        ::tcflow(slave_, TCOOFF);
    }
    char buf[4096];
    for (;;) {
        std::size_t want = sizeof buf;
        if (limit_) {
            // Asks for no more than is still allowed: with a limit of 10 and 7 bytes in hand it
            // reads at most 3. A limit of 0 reads nothing and goes straight to the unplugging
            // below.
            want = std::min(want, *limit_ - received_.size());
            if (want == 0) {
                break;
            }
        }
        ssize_t n = ::read(master_, buf, want);
        if (n > 0) {
            received_.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // Once the limit is reached the line is not restarted but closed, so that nothing after byte
    // number limit_ gets through. Below the limit, the stop made at the top is undone.
    if (limit_ && received_.size() >= *limit_) {
        unplug();
        return;
    }
    if (counting) {
        ::tcflow(slave_, TCOON);
    }
}

// --- terminal_session: the emulator's callbacks

struct emulator_events {
    // libvterm takes plain function pointers with a user pointer, hence static members. user is
    // the session that start() registered, so the session must stay at its address as long as vt_
    // lives.
    static terminal_session& session(void* user) { return *static_cast<terminal_session*>(user); }

    // What the emulator answers (cursor position reports, device attributes, modes) goes back
    // to the program, as a real terminal's answers would; unless the harness answers instead.
    static void output(const char* s, std::size_t len, void* user) {
        auto& t = session(user);
        // With the harness as the source, the emulator's replies are dropped; answer() makes its
        // own from the scanned output, and the program would otherwise get two replies to one
        // query.
        if (t.answers_.from == terminal_answers::source::emulator) {
            t.emulator_answers_.append(s, len);
            t.take_emulator_answers();
        }
    }

    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto& t = session(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            t.cursor_visible_ = val->boolean != 0;
            break;
        case VTERM_PROP_CURSORBLINK:
            t.cursor_blink_ = val->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            // A shape that is neither underline nor left bar counts as a block.
            t.cursor_shape_ =
                val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? cursor_shape::underline
                : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? cursor_shape::bar
                                                                 : cursor_shape::block;
            break;
        case VTERM_PROP_ALTSCREEN:
            t.alt_screen_ = val->boolean != 0;
            break;
        default:
            break;
        }
        return 1;
    }

    static int bell(void* user) {
        ++session(user).bells_;
        return 1;
    }

    // Called for each line that leaves the top of the screen. Keeps its text without trailing
    // blanks and counts it, so tests can see output that has scrolled away.
    static int pushline(int cols, const VTermScreenCell* cells, void* user) {
        auto& t = session(user);
        ++t.scrolled_off_;
        std::string line;
        for (int c = 0; c < cols; ++c) {
            const std::uint32_t ch = cells[c].chars[0];
            // This value marks the right half of a double-width glyph, whose text the cell before
            // has already given.
            if (ch == static_cast<std::uint32_t>(-1)) {
                continue;
            }
            append_utf8(line, ch == 0 ? U' ' : static_cast<char32_t>(ch));
        }
        // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased as wanted.
        line.erase(line.find_last_not_of(' ') + 1);
        t.scrollback_.push_back(std::move(line));
        return 1;
    }
};

namespace {

// The entries go by position, so their order must follow libvterm's struct. libvterm keeps the
// pointer rather than a copy, which is why this has static storage.
const VTermScreenCallbacks screen_callbacks = {
    nullptr,                      // damage
    nullptr,                      // moverect
    nullptr,                      // movecursor
    emulator_events::settermprop, // settermprop
    emulator_events::bell,        // bell
    nullptr,                      // resize
    emulator_events::pushline,    // sb_pushline
    nullptr,                      // sb_popline
};

} // namespace

// --- terminal_session

terminal_session::terminal_session(const session_options& options) {
    // If start() throws, the destructor will not run, so whatever had been opened by then is
    // released here before the exception goes on.
    try {
        start(options);
    } catch (...) {
        close_all();
        throw;
    }
}

terminal_session::~terminal_session() {
    close_all();
}

void terminal_session::close_all() {
    // A set status_ means the child has been reaped; its pid may by then belong to another process
    // and must not be signalled.
    if (pid_ > 0 && !status_) {
        // The program leads a session and process group of its own: take anything it started too.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        status_ = exit_info{st};
    }
    close_fd(pidfd_);
    close_fd(stdin_pipe_);
    close_fd(stdout_pipe_);
    close_fd(master_);
    close_fd(slave_);
    if (vt_ != nullptr) {
        vterm_free(vt_);
        vt_ = nullptr;
        // The screen belongs to the VTerm and has gone with it, so the pointer is cleared without
        // a free of its own.
        screen_ = nullptr;
    }
}

// Order matters: environment, terminal and emulator first, then the redirections, then fork, and
// last a read that waits until the program has really been started. Anything thrown on the way
// leaves the members for close_all() to release.
void terminal_session::start(const session_options& o) {
    if (o.rows < 1 || o.cols < 1) {
        throw std::invalid_argument("terminal size");
    }
    rows_ = o.rows;
    cols_ = o.cols;
    printer_ = o.printer;
    answers_ = o.answers;
    // A closed pipe or a printer that went away must show up as EPIPE here, not end the test.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args = o.argv;
    if (args.empty()) {
        args.emplace_back(program_path());
    }
    // The resolved path is what gets executed; argv[0] stays as the caller gave it.
    const std::string path = resolve_program(args[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool keep = std::none_of(std::begin(removed_variables), std::end(removed_variables),
                                 [&](const char* name) { return is_variable(entry, name); });
        if (keep) {
            env.push_back(std::move(entry));
        }
    }
    // An empty term leaves TERM out of the child's environment, because the inherited one was
    // removed above.
    if (!o.term.empty()) {
        set_variable(env, "TERM", o.term);
    }
    if (o.colorterm) {
        set_variable(env, "COLORTERM", *o.colorterm);
    }
    if (o.lpt1) {
        set_variable(env, "LPT1", *o.lpt1);
    } else if (o.printer != nullptr) {
        set_variable(env, "LPT1", o.printer->path());
    }
    // Applied last, so these override everything above and can also bring back a removed variable.
    for (const auto& [name, value] : o.env) {
        set_variable(env, name, value);
    }

    // The terminal: the kernel's default settings, with IUTF8 as a UTF-8 xterm has them.
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) < 0) {
        fail("openpty");
    }
    set_cloexec(master_);
    set_cloexec(slave_);
    set_nonblocking(master_);
    termios t{};
    if (::tcgetattr(slave_, &t) < 0) {
        fail("tcgetattr");
    }
    t.c_iflag |= IUTF8;
    // Without ISIG, Ctrl-C reaches the program as the byte 3 instead of raising SIGINT.
    if (!o.signal_keys) {
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    // Read back after setting, so that initial_termios_ holds what the kernel really kept and can
    // be compared with the settings the program leaves behind.
    if (::tcsetattr(slave_, TCSANOW, &t) < 0 || ::tcgetattr(slave_, &initial_termios_) < 0) {
        fail("tcsetattr");
    }

    vt_ = vterm_new(rows_, cols_);
    if (vt_ == nullptr) {
        throw std::runtime_error("vterm_new");
    }
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, emulator_events::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    // Goes straight into the emulator and not through feed(), so it shows on the screen but is not
    // counted as output of the program.
    if (!o.shown_before.empty()) {
        vterm_input_write(vt_, o.shown_before.data(), o.shown_before.size());
    }

    int stdin_fd = -1;
    int stdin_write = -1;
    int stdout_fd = -1;
    int status_pipe[2] = {-1, -1};
    // Closes the descriptors that no member owns. The test's ends of the two pipes go into
    // stdin_pipe_ and stdout_pipe_, which close_all() looks after.
    auto close_setup = [&] {
        close_fd(stdin_fd);
        close_fd(stdout_fd);
        close_fd(status_pipe[0]);
        close_fd(status_pipe[1]);
    };
    try {
        if (o.stdin_file) {
            stdin_fd = ::open(o.stdin_file->c_str(), O_RDONLY | O_CLOEXEC);
            if (stdin_fd < 0) {
                fail("open " + *o.stdin_file);
            }
        } else if (o.stdin_pipe) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) < 0) {
                fail("pipe2");
            }
            if (o.stdin_nonblocking && ::fcntl(p[0], F_SETFL, O_NONBLOCK) < 0) {
                fail("fcntl O_NONBLOCK");
            }
            stdin_fd = p[0];
            stdin_write = p[1];
            stdin_pipe_ = stdin_write;
        }
        if (o.stdout_file) {
            stdout_fd =
                ::open(o.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (stdout_fd < 0) {
                fail("open " + *o.stdout_file);
            }
        } else if (o.stdout_pipe || o.closed_stdout_reader) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) < 0) {
                fail("pipe2");
            }
            // The program gets the write end. The read end must not block, because pump() reads it
            // until nothing is left.
            stdout_fd = p[1];
            stdout_pipe_ = p[0];
            set_nonblocking(stdout_pipe_);
            if (o.closed_stdout_reader) {
                // Before the start: the program never has a reader.
                close_fd(stdout_pipe_);
            }
        }
        // Tells a good start from a failed one. Both ends close on execve, so success shows as end
        // of file in the parent, while a child that fails writes its errno first.
        if (::pipe2(status_pipe, O_CLOEXEC) < 0) {
            fail("pipe2");
        }
    } catch (...) {
        close_setup();
        throw;
    }

    // Built before fork, as the child may not allocate memory. The pointers lead into args and
    // env, which must not change from here on.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const bool ctty = o.controlling_terminal;
    const std::optional<rlim_t> file_size_limit = o.file_size_limit;
    const int slave = slave_;

    pid_ = ::fork();
    if (pid_ < 0) {
        close_setup();
        fail("fork");
    }
    if (pid_ == 0) {
        // The child: only async-signal-safe calls until execve.
        const int report = status_pipe[1];
        // Sends the error number to the parent. _exit is used so that the test process's exit
        // handlers and buffered output do not run a second time in the child.
        auto die = [report](int err) {
            (void)!::write(report, &err, sizeof err);
            ::_exit(127);
        };
        // The new session makes the child a group leader whose group number is its pid, which
        // close_all() relies on for its kill. Only a session leader can then take the slave as
        // controlling terminal.
        if (::setsid() < 0) {
            die(errno);
        }
        if (ctty && ::ioctl(slave, TIOCSCTTY, 0) < 0) {
            die(errno);
        }
        // A stream without a redirection gets the terminal; standard error always does.
        if (::dup2(stdin_fd >= 0 ? stdin_fd : slave, 0) < 0 ||
            ::dup2(stdout_fd >= 0 ? stdout_fd : slave, 1) < 0 || ::dup2(slave, 2) < 0) {
            die(errno);
        }
        // Dispositions the test process ignores (SIGPIPE) would survive execve.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // Covers each signal number; the calls for SIGKILL and SIGSTOP fail and their result is
        // ignored.
        for (int s = 1; s < NSIG; ++s) {
            ::sigaction(s, &dfl, nullptr);
        }
        sigset_t none;
        // A blocked-signal mask survives execve too, so it is emptied as well.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A signal that dumps the program (the tests send SIGSEGV, SIGABRT ...) leaves no core.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (file_size_limit) {
            // An ignored disposition survives execve, so the write past the limit fails (EFBIG)
            // instead of ending the program.
            const rlimit limit{*file_size_limit, *file_size_limit};
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            if (::setrlimit(RLIMIT_FSIZE, &limit) < 0 ||
                ::sigaction(SIGXFSZ, &ignore, nullptr) < 0) {
                die(errno);
            }
        }
        // Nothing of the test process (its other terminals, the printer's master) may stay open
        // in the program, or a pulled cable would not be seen.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve failed, since on success it does not return.
        die(errno);
    }

    close_fd(stdin_fd);
    close_fd(stdout_fd);
    // The parent's own copy of the write end must go first, or the read below would never see end
    // of file.
    close_fd(status_pipe[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(status_pipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close_fd(status_pipe[0]);
    // Some bytes mean that the child reported an error; zero bytes mean that execve closed the
    // pipe. The failed child is reaped here and status_ set, so close_all() will not signal its
    // pid.
    if (n > 0) {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        status_ = exit_info{st};
        // waitpid may have changed errno, and fail() builds its text from it.
        errno = err;
        fail("cannot start " + path);
    }
    pidfd_ = static_cast<int>(
        ::syscall(SYS_pidfd_open, pid_, 0)); // without it, exits are noticed by a periodic check
    if (pidfd_ >= 0) {
        set_cloexec(pidfd_);
    }
}

// --- the screen

void terminal_session::screen_check(int r, int c) const {
    // Rows and columns count from 1 here; libvterm counts from 0, and at() and cursor() convert.
    if (r < 1 || r > rows_ || c < 1 || c > cols_) {
        throw std::out_of_range("cell " + std::to_string(r) + "," + std::to_string(c) +
                                " is off the screen");
    }
}

cell terminal_session::at(int r, int c) const {
    screen_check(r, c);
    VTermScreenCell vc{};
    VTermPos pos{r - 1, c - 1};
    vterm_screen_get_cell(screen_, pos, &vc);
    cell out;
    if (vc.chars[0] == static_cast<std::uint32_t>(-1)) {
        // The right half of a double-width glyph: its text belongs to the cell before.
        out.glyph = 0;
    } else if (vc.chars[0] == 0) {
        // A cell never written to reads as a space, so a row keeps its columns.
        out.text = " ";
        out.glyph = U' ';
    } else {
        out.glyph = vc.chars[0];
        // One cell can hold a base character followed by combining ones: text gets all of them,
        // glyph just the first.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i) {
            append_utf8(out.text, vc.chars[i]);
        }
    }
    out.fg = pc_colour(vc.fg);
    out.bg = pc_colour(vc.bg);
    out.blink = vc.attrs.blink != 0;
    out.bold = vc.attrs.bold != 0;
    out.underline = vc.attrs.underline != 0;
    out.reverse = vc.attrs.reverse != 0;
    return out;
}

// n counts columns, not bytes, and stops at the right edge: on 80 columns, text(r, 78, 5) gives
// columns 78 to 80. The right half of a wide glyph adds nothing.
std::string terminal_session::text(int r, int c, int n) const {
    std::string out;
    for (int i = 0; i < n && c + i <= cols_; ++i) {
        out += at(r, c + i).text;
    }
    return out;
}

std::string terminal_session::row(int r) const {
    return text(r, 1, cols_);
}

// Gives exactly one byte for each column, so index c - 1 is column c. A cell with no code page
// equivalent, with combining characters, or holding the right half of a wide glyph throws rather
// than shifting the rest.
std::string terminal_session::row_cp437(int r) const {
    std::string out;
    for (int c = 1; c <= cols_; ++c) {
        cell x = at(r, c);
        std::optional<std::uint8_t> code;
        if (x.glyph == U' ') {
            code = 0x20;
        } else if (x.glyph != 0 && x.text == utf8_of(x.glyph)) { // one code point
            code = console::unicode_to_cp437(x.glyph);
        }
        if (!code) {
            throw std::runtime_error("cell " + std::to_string(r) + "," + std::to_string(c) +
                                     " shows \"" + x.text + "\", which is not in code page 437");
        }
        out += static_cast<char>(*code);
    }
    return out;
}

std::optional<position> terminal_session::find(std::string_view utf8) const {
    if (utf8.empty()) {
        return position{1, 1};
    }
    for (int r = 1; r <= rows_; ++r) {
        std::string line;
        // Holds the screen column of each byte of line, since one cell may give several bytes or
        // none and a byte offset is not a column.
        std::vector<int> column_of_byte;
        for (int c = 1; c <= cols_; ++c) {
            std::string t = at(r, c).text;
            column_of_byte.insert(column_of_byte.end(), t.size(), c);
            line += t;
        }
        // Searches on from the next byte after a rejected match. If a cell holds C3 A9 and the
        // search text begins with A9, byte 1 matches but shares its column with byte 0, so it is
        // passed over. Text that runs on into the next row is not found.
        for (std::size_t at_byte = line.find(utf8); at_byte != std::string::npos;
             at_byte = line.find(utf8, at_byte + 1)) {
            // Only a match that starts at the first byte of a cell counts.
            if (at_byte == 0 || column_of_byte[at_byte - 1] != column_of_byte[at_byte]) {
                return position{r, column_of_byte[at_byte]};
            }
        }
    }
    return std::nullopt;
}

// The whole screen with row numbers and without trailing blanks, for failure messages.
std::string terminal_session::dump() const {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
        std::string line = row(r);
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        char number[16];
        std::snprintf(number, sizeof number, "%2d|", r);
        out += number + line + "\n";
    }
    return out;
}

position terminal_session::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return position{pos.row + 1, pos.col + 1};
}

termios terminal_session::line_settings() const {
    termios t{};
    if (master_ < 0) {
        throw std::logic_error("the terminal has been hung up");
    }
    // On Linux the master reports the settings of the slave side, that is, what the program has
    // set.
    if (::tcgetattr(master_, &t) < 0) {
        fail("tcgetattr");
    }
    return t;
}

// --- actions

void terminal_session::send(std::string_view bytes) {
    if (master_ < 0) {
        throw std::logic_error("the terminal has been hung up");
    }
    // Returns once the line has taken the bytes, which does not mean that the program has read
    // them; use a wait function for its reaction. Pumping in the loop keeps output moving, so a
    // program blocked on writing can get back to reading.
    to_child_.append(bytes);
    const auto deadline = clock::now() + default_timeout;
    for (;;) {
        pump();
        if (to_child_.empty()) {
            return;
        }
        if (!running()) {
            // The program has ended: nothing will ever take the rest.
            to_child_.clear();
            return;
        }
        const auto now = clock::now();
        if (now >= deadline) {
            throw std::runtime_error("the program takes no input");
        }
        wait_for_activity(deadline - now);
    }
}

// Translates all the names before sending, so an unknown one throws with nothing sent.
void terminal_session::keys(std::initializer_list<std::string_view> names) {
    std::string bytes;
    for (auto n : names) {
        bytes += key_bytes(n);
    }
    send(bytes);
}

void terminal_session::resize(int rows, int cols) {
    if (rows < 1 || cols < 1) {
        throw std::invalid_argument("terminal size");
    }
    pump(); // what was written for the old size lands on the old screen
    // The emulator changes size before the kernel is told: TIOCSWINSZ raises SIGWINCH, and what
    // the program then draws must meet a screen of the new size.
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    if (master_ >= 0) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (::ioctl(master_, TIOCSWINSZ, &ws) < 0) {
            fail("TIOCSWINSZ");
        }
    }
}

// Goes to the program alone, not to its group, and does nothing once its end has been noticed.
void terminal_session::signal(int sig) {
    if (running() && ::kill(pid_, sig) < 0) {
        fail("kill");
    }
}

// Takes in the last output, then closes both ends so that the program sees a hang-up. From then on
// send() and line_settings() throw.
void terminal_session::hang_up() {
    pump();
    to_child_.clear();
    close_fd(master_);
    close_fd(slave_);
}

void terminal_session::write_stdin(std::string_view bytes) {
    if (stdin_pipe_ < 0) {
        throw std::logic_error("standard input is not a pipe of the test");
    }
    // A write may take only part, so it goes on with the rest. This pipe end blocks: more than the
    // pipe can hold waits until the program reads. With SIGPIPE ignored, a closed reader ends in
    // the exception below.
    while (!bytes.empty()) {
        ssize_t n = ::write(stdin_pipe_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write to standard input");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void terminal_session::close_stdin() {
    close_fd(stdin_pipe_);
}

void terminal_session::close_stdout_reader() {
    // Collects what is already in the pipe, which would be lost with the close.
    pump();
    close_fd(stdout_pipe_);
}

// --- waits

void terminal_session::feed(const char* bytes, std::size_t n) {
    // The raw bytes are kept whole, so that track_output() can return to a sequence that was split
    // between two reads.
    output_.append(bytes, n);
    vterm_input_write(vt_, bytes, n);
    track_output();
}

// --- what the program set and asked

namespace {

// These three byte classes follow one another in a CSI sequence: parameters, then intermediates,
// then one final byte. In ESC [ 2 SP q they are "2", " " and "q".
bool is_csi_parameter(unsigned char b) {
    return b >= 0x30 && b <= 0x3F;
}
bool is_csi_intermediate(unsigned char b) {
    return b >= 0x20 && b <= 0x2F;
}
bool is_csi_final(unsigned char b) {
    return b >= 0x40 && b <= 0x7E;
}

// The numbers of a parameter string such as "?7;25" (its marker left out).
std::vector<int> numbers_of(std::string_view p) {
    // Holds at least one number at the end, so callers may take element 0 without a check. A
    // missing number counts as 0: "1;;3" gives 1, 0, 3 and an empty string gives 0.
    std::vector<int> out;
    if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '<' || p[0] == '=')) {
        p.remove_prefix(1);
    }
    int value = 0;
    bool any = false;
    for (char c : p) {
        if (c >= '0' && c <= '9') {
            // The cap keeps a long run of digits from overflowing int; the largest value before
            // the cut is 1000009.
            value = std::min(value * 10 + (c - '0'), 100000);
            any = true;
        } else {
            out.push_back(any ? value : 0);
            value = 0;
            any = false;
        }
    }
    out.push_back(any ? value : 0);
    return out;
}

} // namespace

void terminal_session::track_output() {
    // tracked_ marks the first byte of output_ not yet dealt with. A sequence whose end has not
    // arrived leaves it at the ESC, so the next feed() scans that sequence again from its start; a
    // finished one moves it past the end, so no query is answered twice.
    const std::string_view out = output_;
    while (tracked_ < out.size()) {
        const std::size_t at = out.find('\x1b', tracked_);
        if (at == std::string_view::npos) {
            tracked_ = out.size();
            return;
        }
        if (at + 1 >= out.size()) {
            tracked_ = at;
            return;
        }
        if (out[at + 1] == 'P') {
            const std::size_t end = out.find("\x1b\\", at + 2);
            if (end == std::string_view::npos) {
                tracked_ = at;
                return;
            }
            // A DECRQSS request for the cursor style. The reply begins with 1 and carries the
            // style if the test set one, and begins with 0 for "not valid" if it did not. The
            // request is counted even when the emulator is the one to answer.
            if (out.substr(at + 2, end - at - 2) == "$q q") {
                ++status_queries_;
                answer(answers_.cursor_style
                           ? "\x1bP1$r" + std::to_string(*answers_.cursor_style) + " q\x1b\\"
                           : std::string("\x1bP0$r\x1b\\"));
            }
            tracked_ = end + 2;
            continue;
        }
        if (out[at + 1] != '[') {
            tracked_ = at + 2;
            continue;
        }
        std::size_t i = at + 2;
        while (i < out.size() && is_csi_parameter(static_cast<unsigned char>(out[i]))) {
            ++i;
        }
        const std::string_view parameters = out.substr(at + 2, i - at - 2);
        const std::size_t intermediates_at = i;
        while (i < out.size() && is_csi_intermediate(static_cast<unsigned char>(out[i]))) {
            ++i;
        }
        if (i >= out.size()) {
            tracked_ = at;
            return;
        }
        // Moved on before the final byte is checked, so a malformed sequence is skipped instead of
        // being met again forever.
        tracked_ = i + 1;
        if (!is_csi_final(static_cast<unsigned char>(out[i]))) {
            continue;
        }
        const std::string_view intermediates = out.substr(intermediates_at, i - intermediates_at);
        const char final = out[i];
        const bool private_marker = !parameters.empty() && parameters[0] == '?';
        if (private_marker && intermediates.empty() && (final == 'h' || final == 'l')) {
            for (int n : numbers_of(parameters)) {
                // The old entry goes first, so the list holds one entry for each mode with its
                // latest state. "?7;25h" sets both 7 and 25.
                std::erase_if(private_modes_, [n](const auto& m) { return m.first == n; });
                private_modes_.emplace_back(n, final == 'h');
            }
        } else if (!private_marker && intermediates == " " && final == 'q') {
            cursor_style_ = numbers_of(parameters)[0];
        } else if (private_marker && intermediates == "$" && final == 'p') {
            ++mode_queries_;
            const int n = numbers_of(parameters)[0];
            // Stays 0, which in this reply means "mode not recognized", unless the test listed a
            // value for the mode.
            int value = 0;
            for (const auto& [mode, v] : answers_.modes) {
                if (mode == n) {
                    value = v;
                }
            }
            answer("\x1b[?" + std::to_string(n) + ";" + std::to_string(value) + "$y");
        } else if (intermediates.empty() && final == 'c' &&
                   (parameters.empty() || parameters == "0")) {
            ++attribute_queries_;
            answer("\x1b[?1;2c");
        }
    }
}

// An answer of the harness's own, sent as told: late, in pieces.
void terminal_session::answer(std::string bytes) {
    if (answers_.from != terminal_answers::source::harness) {
        return;
    }
    if (answers_.eight_bit || answers_.utf8_c1) {
        std::string c1;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char next = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
            const char code = bytes[i] != '\x1b' ? '\0'
                              : next == '['      ? '\x9b'
                              : next == 'P'      ? '\x90'
                              : next == '\\'     ? '\x9c'
                                                 : '\0';
            if (code == '\0') {
                c1 += bytes[i];
                continue;
            }
            if (answers_.utf8_c1) {
                c1 += '\xc2';
            }
            c1 += code;
            // Skips the second byte of the pair, which the C1 code has replaced.
            ++i;
        }
        bytes = c1;
    }
    auto due = clock::now() + answers_.delay;
    // A new answer starts no earlier than one gap after the last queued piece, so pieces of two
    // answers never mix.
    if (!timed_answers_.empty()) {
        due = std::max(due, timed_answers_.back().due + answers_.gap);
    }
    const std::size_t piece = answers_.piece == 0 ? bytes.size() : answers_.piece;
    // With 10 bytes and a piece of 4, this queues 4, 4 and 2 bytes one gap apart, and only the
    // last is marked as ending the answer. A piece size of 0 sends the whole at once.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        timed_answers_.push_back({due, bytes.substr(at, piece), at + piece >= bytes.size()});
        due += answers_.gap;
    }
}

void terminal_session::type_later(duration after, std::string bytes) {
    const auto due = clock::now() + after;
    // send_due_answers() looks only at the front of the queue, so an entry due earlier than the
    // one before it would be held up behind it.
    if (!timed_keys_.empty() && timed_keys_.back().due > due) {
        throw std::logic_error("keys typed later go in the order typed");
    }
    timed_keys_.push_back({due, std::move(bytes)});
}

// What is due goes to the program in the order of its times; a key typed while an answer is
// going out follows that answer's last piece.
void terminal_session::send_due_answers() {
    const auto now = clock::now();
    for (;;) {
        const bool answer = !timed_answers_.empty() && timed_answers_.front().due <= now;
        // Between the pieces of one answer no key may go out, as it would land in the middle of an
        // escape sequence. At equal times, outside an answer, the key goes first.
        const bool key = !timed_keys_.empty() && timed_keys_.front().due <= now && !mid_answer_;
        if (key && (!answer || timed_keys_.front().due <= timed_answers_.front().due)) {
            to_child_ += timed_keys_.front().bytes;
            timed_keys_.erase(timed_keys_.begin());
        } else if (answer) {
            to_child_ += timed_answers_.front().bytes;
            mid_answer_ = !timed_answers_.front().ends_answer;
            timed_answers_.erase(timed_answers_.begin());
        } else {
            return;
        }
    }
}

// libvterm's answers go back whole, its DECRQSS answers only when asked for.
void terminal_session::take_emulator_answers() {
    // Takes complete sequences off the front and leaves an unfinished one for the next call,
    // because the callback may deliver a reply in parts. Bytes outside a sequence pass one at a
    // time.
    std::string& in = emulator_answers_;
    while (!in.empty()) {
        std::size_t length = 1;
        bool pass = true;
        if (in.size() >= 2 && in[0] == '\x1b' && in[1] == 'P') {
            const std::size_t end = in.find("\x1b\\", 2);
            if (end == std::string::npos) {
                return;
            }
            length = end + 2;
            pass = answers_.status_strings;
        } else if (in[0] == '\x1b') {
            if (in.size() < 2) {
                return;
            }
            length = 2;
            if (in[1] == '[') {
                std::size_t i = 2;
                while (i < in.size() && !is_csi_final(static_cast<unsigned char>(in[i]))) {
                    ++i;
                }
                if (i == in.size()) {
                    return;
                }
                length = i + 1;
            }
        }
        if (pass) {
            to_child_.append(in, 0, length);
        }
        in.erase(0, length);
    }
}

// No value means that the program has not touched the mode, which differs from having switched it
// off.
std::optional<bool> terminal_session::private_mode(int n) const {
    for (const auto& [mode, set] : private_modes_) {
        if (mode == n) {
            return set;
        }
    }
    return std::nullopt;
}

std::string terminal_session::unread_input() {
    // Sends what is still queued first, then takes from the slave side what the program has not
    // read. The bytes are consumed, so the program will not see them afterwards.
    pump();
    if (slave_ < 0) {
        return {};
    }
    termios saved{};
    if (::tcgetattr(slave_, &saved) < 0) {
        fail("tcgetattr");
    }
    // Without a line discipline in the way, what waits is readable at once.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    // With both at 0 a read returns at once even when nothing waits, though the slave is a
    // blocking descriptor. TCSANOW below changes the settings without discarding pending input.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(slave_, TCSANOW, &raw) < 0) {
        fail("tcsetattr");
    }
    std::string out;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(slave_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::tcsetattr(slave_, TCSANOW, &saved);
    return out;
}

void terminal_session::read_terminal() {
    // While reading is stopped, output is left on the line, so the program can be brought to wait
    // on a full terminal.
    if (master_ < 0 || !reading_) {
        return;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            feed(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            // End of the line (EIO): the terminal cannot give more, and must not be polled again.
            close_fd(master_);
            close_fd(slave_);
            return;
        }
    }
}

void terminal_session::resume_reading() {
    reading_ = true;
    pump();
}

// Bytes waiting on the master, not yet taken in; 0 after a hang-up or if the request fails.
std::size_t terminal_session::unread_output() const {
    int n = 0;
    if (master_ < 0 || ::ioctl(master_, FIONREAD, &n) < 0) {
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void terminal_session::flush_to_child() {
    while (!to_child_.empty() && master_ >= 0) {
        ssize_t n = ::write(master_, to_child_.data(), to_child_.size());
        if (n > 0) {
            // The line may take only part. On EAGAIN the rest stays queued, and
            // wait_for_activity() then polls for room to write.
            to_child_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            fail("write to the terminal");
        }
    }
    // Nobody is left to take the bytes; an empty queue lets send() finish.
    if (master_ < 0) {
        to_child_.clear();
    }
}

void terminal_session::check_child() {
    // A child can be reaped once only, so nothing is asked again after its status is known.
    if (status_ || pid_ <= 0) {
        return;
    }
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = exit_info{st};
        close_fd(pidfd_);
    }
}

void terminal_session::pump() {
    // Reading comes before writing, so replies queued while output is taken in go out in this same
    // round, as far as they are due.
    read_terminal();
    while (stdout_pipe_ >= 0) {
        char buf[4096];
        const ssize_t n = ::read(stdout_pipe_, buf, sizeof buf);
        if (n > 0) {
            piped_output_.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (printer_ != nullptr) {
        printer_->drain();
    }
    send_due_answers();
    flush_to_child();
    check_child();
}

void terminal_session::wait_for_activity(duration timeout) {
    // Wakes in time for the next piece of an answer. One already due gives a negative time, which
    // poll_ms() turns into no wait.
    if (!timed_answers_.empty()) {
        timeout = std::min(timeout, std::chrono::duration_cast<duration>(
                                        timed_answers_.front().due - clock::now()));
    }
    // A key held back by an unfinished answer is left out: its time may already have passed, and
    // counting it would keep the loop from sleeping.
    if (!timed_keys_.empty() && !mid_answer_) {
        timeout = std::min(
            timeout, std::chrono::duration_cast<duration>(timed_keys_.front().due - clock::now()));
    }
    // Room for the four sources below: piped output, terminal, printer and child. Another source
    // needs a larger array.
    pollfd fds[4];
    nfds_t n = 0;
    if (stdout_pipe_ >= 0) {
        fds[n++] = pollfd{stdout_pipe_, POLLIN, 0};
    }
    // While reading has stopped, output waits on the master: polling for it would not wait.
    const auto terminal_events =
        static_cast<short>((reading_ ? POLLIN : 0) | (to_child_.empty() ? 0 : POLLOUT));
    // Left out entirely when no events are wanted, since poll() reports a hang-up even for an
    // empty set.
    if (master_ >= 0 && terminal_events != 0) {
        fds[n++] = pollfd{master_, terminal_events, 0};
    }
    if (printer_ != nullptr && printer_->watch_fd() >= 0) {
        fds[n++] = pollfd{printer_->watch_fd(), POLLIN, 0};
    }
    int ms = poll_ms(timeout);
    if (!status_) {
        if (pidfd_ >= 0) {
            fds[n++] = pollfd{pidfd_, POLLIN, 0};
        } else {
            ms = std::min(ms, 20); // no pidfd: look for the end of the child now and then
        }
    }
    // Which descriptor woke it is not looked at, as the callers pump all of them and test again.
    // An interruption by a signal counts as a wake-up.
    if (::poll(fds, n, ms) < 0 && errno != EINTR) {
        fail("poll");
    }
}

// Pumps before the check and checks before looking at the clock, so even a zero time-out tests the
// condition once on fresh state.
bool terminal_session::wait_until(const std::function<bool()>& pred, duration timeout) {
    const auto deadline = clock::now() + timeout;
    for (;;) {
        pump();
        if (pred()) {
            return true;
        }
        const auto now = clock::now();
        if (now >= deadline) {
            return false;
        }
        wait_for_activity(deadline - now);
    }
}

bool terminal_session::wait_for_text(std::string_view utf8, duration timeout) {
    return wait_until([&] { return contains(utf8); }, timeout);
}

bool terminal_session::wait_for_row(int r, std::string_view prefix, duration timeout) {
    // A row below the bottom counts as "not yet" instead of throwing from row().
    return wait_until([&] { return r <= rows_ && row(r).starts_with(prefix); }, timeout);
}

bool terminal_session::wait_for_exit(duration timeout) {
    if (!wait_until([&] { return !running(); }, timeout)) {
        return false;
    }
    pump(); // a read on the master first takes in whatever the line still carries
    return true;
}

// Quiet means that output_ has not grown for that long; piped output and printer bytes do not
// count. The time starts with the call, so a silent program still costs one full quiet period.
// With 50 ms asked and output noticed at 30 ms, it returns at about 80 ms.
bool terminal_session::wait_quiet(duration quiet, duration timeout) {
    const auto start = clock::now();
    const auto deadline = start + timeout;
    auto quiet_since = start;
    std::size_t seen = output_.size();
    for (;;) {
        pump();
        const auto now = clock::now();
        if (output_.size() != seen) {
            seen = output_.size();
            quiet_since = now;
        }
        if (now - quiet_since >= quiet) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        // Sleeps until the quiet period could be complete or the deadline comes, whichever is
        // first.
        wait_for_activity(std::min(quiet_since + quiet, deadline) - now);
    }
}

} // namespace e2e
