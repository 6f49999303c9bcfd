// The harness itself, against small shell programs: what they write must land in the right cells
// with the right PC colours, keys must arrive as xterm sends them, and the waits, the printer
// stand-in and the clean-up must do what the program's own tests rely on.

#include "e2e/harness.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace e2e {
namespace {

// A shell that writes `payload` (any bytes but NUL) to the terminal as it stands, then runs `then`.
session_options shell_writing(const std::string& payload, const std::string& then = "") {
    session_options o;
    // The payload travels as the positional parameter $1 ("sh" fills $0) and is printed through
    // '%s', so neither the shell nor printf interprets quotes, percent signs or backslashes in it.
    // An argument ends at its first NUL, hence the limit on the bytes.
    o.argv = {"/bin/sh", "-c", "printf '%s' \"$1\"; " + then, "sh", payload};
    return o;
}

// Unlike shell_writing(), the script itself is parsed by the shell, so escapes such as \033 or \\r
// in it are left for the shell's own printf to turn into bytes.
session_options shell(const std::string& script) {
    session_options o;
    o.argv = {"/bin/sh", "-c", script};
    return o;
}

std::string esc(const std::string& s) {
    return "\x1b" + s;
}

// Owns a file under /tmp for the length of a scope. A session that uses the path should be
// declared after it, so that the file is unlinked only once the program has gone.
class temporary_file {
public:
    explicit temporary_file(const std::string& contents = "") {
        // mkstemp() writes the unique name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/e2e_harness_XXXXXX";
        int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
        // The unnamed stream is flushed and closed at the end of this statement, so a program
        // started next finds the whole text.
        std::ofstream(path_) << contents;
    }
    ~temporary_file() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    // Opens the file afresh on each call, so it returns what the program has written since the
    // constructor ran.
    std::string contents() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

TEST(Harness, ColouredUtf8TextLandsInItsCells) {
    // é (130) and ☺ (1) in 24-bit brown on blue, then red on bright blue in ANSI colours, blinking.
    const std::string payload = esc("[2J") + esc("[2;5H") + esc("[38;2;170;85;0;48;2;0;0;170m") +
                                "é☺" + esc("[0;5;31;104m") + "R" + esc("[0m") + "z";
    terminal_session s(shell_writing(payload));
    // The cells are read only after this wait, which takes in everything the program wrote before
    // it ended.
    ASSERT_TRUE(s.wait_for_exit()) << s.dump();
    ASSERT_TRUE(s.exit_status()->exited());

    // Columns 1 to 4 are blank, the four glyphs fill 5 to 8, and 72 spaces complete the 80
    // columns.
    EXPECT_EQ(s.row(2), "    é☺Rz" + std::string(72, ' '));
    EXPECT_EQ(s.text(2, 5, 3), "é☺R");
    EXPECT_EQ(s.row_cp437(2), "    \x82\x01Rz" + std::string(72, ' '));
    // The position counts cells, not bytes: é takes two bytes in UTF-8 but one column, so ☺ stands
    // in column 6.
    EXPECT_EQ(s.find("☺R"), (position{2, 6}));
    EXPECT_FALSE(s.find("zz"));

    cell e = s.at(2, 5);
    EXPECT_EQ(e.glyph, U'é');
    // 170;85;0 is 0xAA5500, PC colour 6, and 0;0;170 is 0x0000AA, PC colour 1.
    EXPECT_EQ(e.fg, 6);
    EXPECT_EQ(e.bg, 1);
    EXPECT_FALSE(e.blink);
    cell r = s.at(2, 7);
    // ANSI and PC numbering swap red and blue: SGR 31 is ANSI 1 and reads back as PC 4, and SGR
    // 104 is ANSI 12 and reads back as PC 9.
    EXPECT_EQ(r.fg, 4);
    EXPECT_EQ(r.bg, 9);
    EXPECT_TRUE(r.blink);
    // After SGR 0 the terminal's own colours, which are no PC colour.
    cell z = s.at(2, 8);
    EXPECT_EQ(z.fg, -1);
    EXPECT_EQ(z.bg, -1);
    EXPECT_FALSE(z.blink);
    EXPECT_EQ(s.at(1, 1).text, " ");
    // The default screen has 25 rows, so 26 is the first row outside it.
    EXPECT_THROW(s.at(26, 1), std::out_of_range);
}

TEST(Harness, EveryPcColourReadsBackFromBothForms) {
    static constexpr unsigned vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                         0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                         0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // Indexed by PC colour. Red and blue trade places as the lowest and highest of the three
    // colour bits, so PC 1 is ANSI 4 and PC 6 is ANSI 3, while 0, 2, 5 and 7 stay as they are.
    static constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Row 1: 24-bit foregrounds; row 2: 24-bit backgrounds; rows 3 and 4: the ANSI forms.
    std::string payload;
    for (int pc = 0; pc < 16; ++pc) {
        const std::string col = std::to_string(pc + 1);
        const std::string rgb = std::to_string(vga[pc] >> 16) + ";" +
                                std::to_string((vga[pc] >> 8) & 0xFF) + ";" +
                                std::to_string(vga[pc] & 0xFF);
        // Bright colours lie 60 above the plain SGR codes. PC 12 gives ansi_of_pc[4] + 60 = 61,
        // and so 91 as a foreground and 101 as a background below.
        const int ansi = ansi_of_pc[pc % 8] + (pc >= 8 ? 60 : 0);
        payload += esc("[1;" + col + "H") + esc("[38;2;" + rgb + "m") + "f";
        // The foreground from row 1 is still in force here, which does no harm as only the
        // background of this cell is checked; the reset then keeps both out of rows 3 and 4.
        payload += esc("[2;" + col + "H") + esc("[48;2;" + rgb + "m") + "b" + esc("[0m");
        payload += esc("[3;" + col + "H") + esc("[" + std::to_string(30 + ansi) + "m") + "f";
        payload += esc("[4;" + col + "H") + esc("[" + std::to_string(40 + ansi) + "m") + "b";
        payload += esc("[0m");
    }
    terminal_session s(shell_writing(payload));
    ASSERT_TRUE(s.wait_for_exit()) << s.dump();
    for (int pc = 0; pc < 16; ++pc) {
        SCOPED_TRACE("PC colour " + std::to_string(pc));
        EXPECT_EQ(s.at(1, pc + 1).fg, pc);
        EXPECT_EQ(s.at(2, pc + 1).bg, pc);
        EXPECT_EQ(s.at(3, pc + 1).fg, pc);
        EXPECT_EQ(s.at(4, pc + 1).bg, pc);
    }
}

TEST(Harness, CursorPositionVisibilityShapeBellsAndScreens) {
    // Each line typed lets the shell go one step further.
    terminal_session s(shell(R"(printf '\033[5;10H\033[?25l\033[3 q\a'; read x;
printf '\033[?25h\033[1 q\a\a'; read x;
printf '\033[2 q\033[?1049h'; read x)"));
    // The bell is the last thing each of the first two steps prints, so once it is counted the
    // cursor sequences before it have been taken in as well.
    ASSERT_TRUE(s.wait_until([&] { return s.bells() == 1; })) << s.dump();
    EXPECT_EQ(s.cursor(), (position{5, 10}));
    EXPECT_FALSE(s.cursor_visible());
    // DECSCUSR 3 is a blinking underline; the later steps use 1, a blinking block, and 2, a steady
    // block.
    EXPECT_EQ(s.shape(), cursor_shape::underline);
    EXPECT_TRUE(s.cursor_blinking());

    // Enter sends CR, which the line, still in its ordinary mode, turns into the NL that ends the
    // shell's read.
    s.key("Enter");
    ASSERT_TRUE(s.wait_until([&] { return s.bells() == 3; }));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_EQ(s.shape(), cursor_shape::block);
    EXPECT_TRUE(s.cursor_blinking());
    EXPECT_FALSE(s.alternate_screen());

    s.key("Enter");
    // This step rings no bell. The switch of screens follows the cursor style in the output, so
    // waiting for it covers the style too.
    ASSERT_TRUE(s.wait_until([&] { return s.alternate_screen(); }));
    EXPECT_EQ(s.shape(), cursor_shape::block);
    EXPECT_FALSE(s.cursor_blinking());

    s.key("Enter");
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.bells(), 3);
}

TEST(Harness, RowsScrolledOffTheTopAreCounted) {
    // From the bottom row each newline scrolls the screen by one, so two of them carry "last" from
    // row 25 to row 23.
    terminal_session s(shell_writing(esc("[25;1H") + "last\n\n"));
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.rows_scrolled_off(), 2);
    EXPECT_EQ(s.text(23, 1, 4), "last");
}

TEST(Harness, KeyNamesGiveXtermBytes) {
    const struct {
        const char* name;
        // A std::string rather than a char pointer, because Ctrl-Space and Ctrl-2 are a single
        // NUL, which a C string could not tell from empty.
        std::string bytes;
    } cases[] = {
        {"Enter", "\r"},
        {"Backspace", "\x7f"},
        {"Ctrl-Backspace", "\x08"},
        {"Esc", "\x1b"},
        {"Tab", "\t"},
        {"Shift-Tab", "\x1b[Z"},
        {"Space", " "},
        {"Ctrl-Space", std::string(1, '\0')},
        {"Up", "\x1b[A"},
        {"Down", "\x1b[B"},
        {"Right", "\x1b[C"},
        {"Left", "\x1b[D"},
        {"Home", "\x1b[H"},
        {"End", "\x1b[F"},
        {"Ins", "\x1b[2~"},
        {"Del", "\x1b[3~"},
        {"PgUp", "\x1b[5~"},
        {"PgDn", "\x1b[6~"},
        {"F1", "\x1bOP"},
        {"F4", "\x1bOS"},
        {"F5", "\x1b[15~"},
        {"F10", "\x1b[21~"},
        {"F11", "\x1b[23~"},
        {"F12", "\x1b[24~"},
        {"Ctrl-Left", "\x1b[1;5D"},
        {"Ctrl-Right", "\x1b[1;5C"},
        {"Ctrl-Up", "\x1b[1;5A"},
        {"Alt-Down", "\x1b[1;3B"},
        {"Shift-Left", "\x1b[1;2D"},
        {"Ctrl-Home", "\x1b[1;5H"},
        {"Ctrl-PgDn", "\x1b[6;5~"},
        {"Ctrl-Del", "\x1b[3;5~"},
        {"Shift-F1", "\x1b[1;2P"},
        {"Ctrl-F1", "\x1b[1;5P"},
        {"Alt-F1", "\x1b[1;3P"},
        {"Ctrl-F10", "\x1b[21;5~"},
        {"Alt-q", "\x1bq"},
        {"Alt-1", "\x1b"
                  "1"},
        {"Alt--", "\x1b-"},
        {"Ctrl-a", "\x01"},
        {"Ctrl-c", "\x03"},
        {"Ctrl-C", "\x03"},
        {"Ctrl-j", "\n"},
        {"Ctrl-[", "\x1b"},
        {"Ctrl-\\", "\x1c"},
        {"Ctrl-]", "\x1d"},
        {"Ctrl-6", "\x1e"},
        {"Ctrl--", "\x1f"},
        {"Ctrl-2", std::string(1, '\0')},
        {"Alt-Enter", "\x1b\r"},
        {"Alt-Backspace", "\x1b\x7f"},
        {"Ctrl-Tab", "\x1b[27;5;9~"},
        {"Shift-a", "A"},
        {"a", "a"},
        {"-", "-"},
        {"é", "é"},
        {"Alt-é", "\x1bé"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(key_bytes(cases[i].name), cases[i].bytes) << "case " << i << " " << cases[i].name;
    }
    // In turn: no name, a function key past F12, Ctrl with a non-ASCII letter, an unknown word
    // after a prefix, a prefix with no key, and a bare control character.
    for (const char* bad : {"", "F13", "Ctrl-é", "Ctrl-Fish", "Shift-", "\x01"}) {
        EXPECT_THROW(key_bytes(bad), std::invalid_argument) << bad;
    }
}

TEST(Harness, KeysReachARawModeProgramUnchanged) {
    terminal_session s(shell(
        "stty raw -echo; printf ready; head -c 10 | od -An -tx1 | tr -s ' \\n' '  '; stty sane"));
    // "ready" is printed after stty, so the keys meet a raw line without echo. Sent sooner, Ctrl-c
    // could become SIGINT instead of a byte.
    ASSERT_TRUE(s.wait_for_text("ready"));
    const std::size_t mark = s.bytes_received();
    s.keys({"Ctrl-c", "Backspace", "Ctrl-Left"});
    s.type("é");
    // head stops after exactly ten bytes: one for Ctrl-c, one for Backspace, six for Ctrl-Left and
    // two for é. A change to the keys needs a matching change to its count.
    ASSERT_TRUE(s.wait_for_text("03 7f 1b 5b 31 3b 35 44 c3 a9")) << s.dump();
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.output_since(mark).find("ready"), std::string::npos);
    EXPECT_EQ(s.output().find("ready"), 0u);
    EXPECT_TRUE(s.exit_status()->exited());
}

TEST(Harness, ResizeReachesTheProgramAndTheScreen) {
    // The trap runs as soon as the signal interrupts `wait`.
    terminal_session s(shell("trap 'kill $!; stty size; exit 0' WINCH; echo ready; while :; do "
                             "sleep 30 & wait $!; done"));
    // The trap is set before "ready" appears, so the resize cannot arrive while SIGWINCH would
    // still be ignored.
    ASSERT_TRUE(s.wait_for_text("ready"));
    EXPECT_EQ(s.rows(), 25);
    s.resize(30, 100);
    EXPECT_EQ(s.rows(), 30);
    EXPECT_EQ(s.cols(), 100);
    ASSERT_TRUE(s.wait_for_text("30 100")) << s.dump();
    ASSERT_TRUE(s.wait_for_exit());
    // size() counts bytes, which equals the columns here only because the row holds nothing but
    // ASCII.
    EXPECT_EQ(s.row(30).size(), 100u);
    EXPECT_NO_THROW(s.at(30, 100));
}

TEST(Harness, LineSettingsAreTheProgramsAndCanBeComparedAfterTheEnd) {
    terminal_session s(shell(
        "saved=$(stty -g); stty raw -echo; printf raw; read x; stty \"$saved\"; printf done"));
    const termios before = s.initial_line_settings();
    EXPECT_TRUE(before.c_lflag & ICANON);
    EXPECT_TRUE(before.c_lflag & ECHO);
    EXPECT_TRUE(before.c_iflag & IUTF8);
    ASSERT_TRUE(s.wait_for_text("raw"));
    // The master shows the program's own (slave) settings.
    const termios during = s.line_settings();
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_NE(termios_difference(before, during), "");
    s.send("\n"); // raw mode: no CR-to-NL mapping, so the shell's read wants a real NL
    ASSERT_TRUE(s.wait_for_exit());
    // With echo off the newline sent above leaves no mark on the screen, so the two words stand
    // side by side.
    EXPECT_TRUE(s.contains("rawdone")) << s.dump();
    // The line can still be queried after the program has ended because the session holds the
    // slave side open itself.
    EXPECT_EQ(termios_difference(before, s.line_settings()), "");
}

TEST(Harness, ExitStatusAndSignals) {
    {
        terminal_session s(shell("exit 3"));
        ASSERT_TRUE(s.wait_for_exit());
        ASSERT_TRUE(s.exit_status()->exited());
        EXPECT_EQ(s.exit_status()->code(), 3);
    }
    {
        // exec puts sleep in the shell's place under the same pid, so the signal goes straight to
        // it and the status reaped is its own.
        terminal_session s(shell("echo ready; exec sleep 60"));
        ASSERT_TRUE(s.wait_for_text("ready"));
        EXPECT_TRUE(s.running());
        // A wait that times out leaves the child alone, so the same session can be signalled and
        // waited for again.
        EXPECT_FALSE(s.wait_for_exit(100ms));
        s.signal(SIGTERM);
        ASSERT_TRUE(s.wait_for_exit());
        ASSERT_TRUE(s.exit_status()->signaled()) << s.exit_status()->describe();
        EXPECT_EQ(s.exit_status()->signal(), SIGTERM);
    }
    {
        // The terminal going away hangs the program up.
        terminal_session s(shell("echo ready; read x; echo read $?"));
        ASSERT_TRUE(s.wait_for_text("ready"));
        s.hang_up();
        ASSERT_TRUE(s.wait_for_exit());
        ASSERT_TRUE(s.exit_status()->signaled()) << s.exit_status()->describe();
        EXPECT_EQ(s.exit_status()->signal(), SIGHUP);
        EXPECT_TRUE(s.contains("ready"));
    }
    session_options missing;
    missing.argv = {"/nonexistent/program"};
    // Braces are needed: with parentheses the statement would declare a new variable called
    // missing instead of building a session from the options.
    EXPECT_THROW(terminal_session{missing}, std::runtime_error);
}

TEST(Harness, TheDestructorEndsTheProgramAndWhatItStarted) {
    temporary_file pid_file;
    int sleeper = -1;
    {
        terminal_session s(shell("sleep 60 & echo $! > " + pid_file.path() + "; echo ready; wait"));
        ASSERT_TRUE(s.wait_for_text("ready"));
        // The pid file is complete because "ready" is echoed after it is written. The pidfd is
        // taken while the sleep runs, so it keeps referring to that process even if the number is
        // used again.
        sleeper = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid_file.contents()), 0));
        ASSERT_GE(sleeper, 0);
    }
    // The background sleep was in the program's process group: it ends too (its pidfd becomes
    // readable when it does, though it is not the test's child).
    pollfd p{sleeper, POLLIN, 0};
    // Ten seconds is well short of the sleep's sixty, so a readable pidfd means it was ended, not
    // that it ran out.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    ::close(sleeper);
}

TEST(Harness, EnvironmentIsControlled) {
    // ${NAME-unset} gives the word only when the variable does not exist; one that is set but
    // empty would print nothing.
    const char* report = R"(printf '<%s|%s|%s|%s|%s>' "$TERM" "${COLORTERM-unset}" )"
                         R"("${LPT1-unset}" "${TMUX-unset}" "${EXTRA-unset}")";
    ::setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    ::setenv("COLORTERM", "truecolor", 1);
    {
        terminal_session s(shell(report));
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_TRUE(s.contains("<xterm-256color|unset|unset|unset|unset>")) << s.dump();
    }
    {
        session_options o = shell(report);
        o.term = "linux";
        o.colorterm = "24bit";
        o.lpt1 = "/dev/null";
        o.env = {{"EXTRA", "x y"}};
        terminal_session s(o);
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_TRUE(s.contains("<linux|24bit|/dev/null|unset|x y>")) << s.dump();
    }
    ::unsetenv("TMUX");
    ::unsetenv("COLORTERM");
}

TEST(Harness, StandardStreamsCanBeRedirected) {
    {
        temporary_file in("from the file\n");
        session_options o = shell("cat");
        o.stdin_file = in.path();
        terminal_session s(o);
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_TRUE(s.contains("from the file")) << s.dump();
    }
    {
        session_options o = shell("cat; echo end");
        o.stdin_pipe = true;
        terminal_session s(o);
        s.write_stdin("piped\n");
        ASSERT_TRUE(s.wait_for_text("piped"));
        // cat has copied the line but its input is still open, so it goes on reading;
        // close_stdin() gives it the end of file that lets "end" be printed.
        EXPECT_TRUE(s.running());
        s.close_stdin();
        ASSERT_TRUE(s.wait_for_text("end"));
        ASSERT_TRUE(s.wait_for_exit());
    }
    {
        temporary_file out;
        // /dev/tty names the controlling terminal whatever standard output is, so the second echo
        // gets past the redirection.
        session_options o = shell("echo to the file; echo to the terminal > /dev/tty");
        o.stdout_file = out.path();
        terminal_session s(o);
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_TRUE(s.contains("to the terminal")) << s.dump();
        EXPECT_FALSE(s.contains("to the file"));
        EXPECT_EQ(out.contents(), "to the file\n");
    }
    {
        // The subshell contains the failed redirection, which on a special built-in such as ":"
        // may end a POSIX shell outright, and the outer 2>/dev/null hides its message.
        session_options o = shell("(: > /dev/tty) 2>/dev/null && echo has a tty || echo no tty");
        o.controlling_terminal = false;
        terminal_session s(o);
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_TRUE(s.contains("no tty")) << s.dump();
    }
}

TEST(Harness, WaitQuietSeesTheEndOfOutput) {
    {
        terminal_session s(shell("printf a; sleep 0.3; printf b; exec sleep 60"));
        ASSERT_TRUE(s.wait_for_text("a"));
        // The "b" comes about 0.3 s in and starts the quiet second again, so the wait must return
        // with both letters on the screen.
        EXPECT_TRUE(s.wait_quiet(1s));
        EXPECT_TRUE(s.contains("ab"));
    }
    {
        terminal_session s(shell("while :; do printf x; sleep 0.05; done"));
        // The time-out is longer than the quiet asked for, so false means that output kept coming,
        // not that there was no time to see a silence.
        EXPECT_FALSE(s.wait_quiet(1s, 1500ms));
    }
}

TEST(Harness, PrinterReceivesTheLineAsTheProgramSetIt) {
    // The stand-in changes nothing: an unset line turns LF into CR LF, a raw one passes all bytes.
    const struct {
        const char* setup;
        std::string expected;
    } cases[] = {
        {"", "AB\r\r\n"},
        {"stty raw < \"$LPT1\"; ", "AB\r\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // Declared before the session, so it is destroyed after it, as the session's pointer to it
        // requires.
        printer_stand_in printer;
        session_options o = shell(std::string(cases[i].setup) + "printf 'AB\\r\\n' > \"$LPT1\"");
        o.printer = &printer;
        terminal_session s(o);
        // The bytes are collected while this wait runs. It asks for the full expected length, five
        // bytes for the unset line and four for the raw one, before the exact comparison below.
        ASSERT_TRUE(
            s.wait_until([&] { return printer.received().size() >= cases[i].expected.size(); }));
        ASSERT_TRUE(s.wait_for_exit());
        EXPECT_EQ(printer.received(), cases[i].expected);
        EXPECT_EQ((printer.line_settings().c_oflag & OPOST) == 0, i == 1);
    }
}

TEST(Harness, HeldPrinterBlocksAndAPulledCableFailsTheWrite) {
    printer_stand_in printer;
    printer.hold();
    session_options o = shell("stty raw < \"$LPT1\"; exec 3>\"$LPT1\"; printf X >&3 && echo one; "
                              "printf Y >&3 2>/dev/null && echo two || echo failed");
    o.printer = &printer;
    terminal_session s(o);
    // Quiet alone would also fit a program that had finished, so the next check matters: without
    // "one" on the screen the first printf has not returned.
    EXPECT_TRUE(s.wait_quiet(300ms));
    EXPECT_FALSE(s.contains("one"));
    EXPECT_EQ(printer.received(), "");

    printer.release();
    ASSERT_TRUE(s.wait_for_text("two")) << s.dump();
    // The byte written during the hold is delayed, not dropped, and comes out ahead of the second.
    EXPECT_EQ(printer.received(), "XY");
    ASSERT_TRUE(s.wait_for_exit());

    // Held, then pulled: the write that waits for the printer fails.
    printer_stand_in second;
    second.hold();
    o.printer = &second;
    terminal_session t(o);
    EXPECT_TRUE(t.wait_quiet(300ms));
    second.unplug();
    ASSERT_TRUE(t.wait_for_text("failed")) << t.dump();
    // The first printf was the one waiting, so its failure skips "one"; the second then finds the
    // line gone and prints "failed".
    EXPECT_FALSE(t.contains("one"));
    EXPECT_TRUE(second.unplugged());
    EXPECT_EQ(second.received(), "");
}

TEST(Harness, PrinterCableIsPulledAfterKBytes) {
    printer_stand_in printer;
    // Set before the program starts, so that the count covers its very first byte.
    printer.close_after(5);
    // Far more than the line holds, so the writer cannot finish before the harness counts.
    session_options o = shell("stty raw < \"$LPT1\"; exec 3>\"$LPT1\"; i=0; "
                              "while [ $i -lt 100000 ]; do printf x >&3 2>/dev/null || break; "
                              "i=$((i+1)); done; echo wrote $i");
    o.printer = &printer;
    terminal_session s(o);
    // The loop makes a separate write for each byte, which can be slow on a loaded machine, hence
    // more than the default time-out.
    ASSERT_TRUE(s.wait_for_text("wrote", 60s)) << s.dump();
    EXPECT_EQ(printer.received(), "xxxxx");
    EXPECT_TRUE(printer.unplugged());
    // The loop breaks at the first failed write, so a full count would mean that none failed. The
    // exact number is left open, as bytes past the fifth may have entered the line before it went.
    EXPECT_FALSE(s.contains("wrote 100000"));
}

} // namespace
} // namespace e2e
