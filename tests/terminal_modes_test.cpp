// What the terminal gets back at the end, from what it answered at the start.

#include "console/terminal_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::terminal_modes;
using console::terminal_report;
using kind = terminal_report::kind;

terminal_report mode(int number, int value) {
    return {kind::mode, number, value};
}
terminal_report style(int value) {
    return {kind::cursor_style, 0, value};
}

TEST(terminal_modes, puts_back_what_the_terminal_said_and_defaults_elsewhere) {
    const struct {
        const char* name;
        std::vector<terminal_report> answers;
        std::string put_back;
    } cases[] = {
        {"no answer", {}, "\x1b[0 q\x1b[?7h\x1b[?1036l"},
        {"only the sentinel", {{kind::device_attributes}}, "\x1b[0 q\x1b[?7h\x1b[?1036l"},
        // A steady bar with autowrap off and Alt-sends-Escape on, as an xterm user may keep it.
        {"xterm as configured",
         {mode(7, 2), mode(1036, 1), mode(12, 2), style(6), {kind::device_attributes}},
         "\x1b[6 q\x1b[?12l\x1b[?7l\x1b[?1036h"},
        {"blinking block", {mode(12, 1), style(1)}, "\x1b[1 q\x1b[?12h\x1b[?7h\x1b[?1036l"},
        // Not recognised: the defaults; permanent: left alone.
        {"libvterm",
         {mode(7, 1), mode(1036, 0), mode(12, 1)},
         "\x1b[0 q\x1b[?12h\x1b[?7h\x1b[?1036l"},
        {"permanent", {mode(7, 3), mode(1036, 4), mode(12, 4)}, "\x1b[0 q"},
        // Broken answers change nothing.
        {"out of range",
         {mode(7, 9), mode(1036, -1), style(7), mode(25, 1)},
         "\x1b[0 q\x1b[?7h\x1b[?1036l"},
        {"answered twice", {style(2), style(4)}, "\x1b[4 q\x1b[?7h\x1b[?1036l"},
    };
    for (const auto& k : cases) {
        terminal_modes modes;
        for (const auto& a : k.answers) {
            modes.take(a);
        }
        EXPECT_EQ(modes.put_back(false), k.put_back) << k.name;
        EXPECT_EQ(modes.put_back(true), "\x1b[?7h\x1b[?1036l\x1b[?0c")
            << k.name << ": Linux console";
    }
}

TEST(terminal_modes, the_device_attributes_answer_is_the_sentinel) {
    terminal_modes modes;
    EXPECT_FALSE(modes.sentinel_seen());
    modes.take(mode(7, 2));
    modes.take(style(2));
    EXPECT_FALSE(modes.sentinel_seen());
    modes.take({kind::device_attributes});
    EXPECT_TRUE(modes.sentinel_seen());
    EXPECT_EQ(terminal_modes::queries(), "\x1b[?7$p\x1b[?1036$p\x1b[?12$p\x1bP$q q\x1b\\\x1b[c");
}

// What the program does not change it does not put back: a terminal it reads no keys from keeps
// its Alt-sends-Escape and its cursor style, one without cursor styles keeps its own.
TEST(terminal_modes, changes_and_puts_back_only_what_it_changes) {
    const std::vector<terminal_report> answers = {mode(7, 2), mode(1036, 1), mode(12, 2), style(6)};
    const struct {
        const char* name;
        terminal_modes::changes what;
        std::string start, put_back, linux_put_back;
    } cases[] = {
        {"read from",
         {},
         "\x1b[?7l\x1b[?1036h",
         "\x1b[6 q\x1b[?12l\x1b[?7l\x1b[?1036h",
         "\x1b[?7h\x1b[?1036l\x1b[?0c"},
        {"not asked",
         {.alt_sends_escape = false, .cursor_style = false},
         "\x1b[?7l",
         "\x1b[?7l",
         "\x1b[?7h"},
        {"no cursor styles",
         {.alt_sends_escape = true, .cursor_style = false},
         "\x1b[?7l\x1b[?1036h",
         "\x1b[?7l\x1b[?1036h",
         "\x1b[?7h\x1b[?1036l"},
    };
    for (const auto& k : cases) {
        terminal_modes modes(k.what);
        for (const auto& a : answers) {
            modes.take(a);
        }
        EXPECT_EQ(modes.start_sequences(), k.start) << k.name;
        EXPECT_EQ(modes.put_back(false), k.put_back) << k.name;
        EXPECT_EQ(modes.put_back(true), k.linux_put_back) << k.name;
    }
}

// What a hand-back at a signal or a stop reads itself: the answers as the terminal sent them,
// in any of their forms, among keys, whole or not.
TEST(terminal_modes, takes_the_answers_that_stand_whole_in_raw_input) {
    const std::string xterm_as_configured = "\x1b[6 q\x1b[?12l\x1b[?7l\x1b[?1036h";
    const std::string defaults = "\x1b[0 q\x1b[?7h\x1b[?1036l";
    const struct {
        const char* name;
        std::string bytes;
        bool utf8;
        std::string put_back;
    } cases[] = {
        {"7-bit", "\x1b[?7;2$y\x1b[?1036;1$y\x1b[?12;2$y\x1bP1$r6 q\x1b\\\x1b[?64;1;2c", true,
         xterm_as_configured},
        {"8-bit",
         "\x9b?7;2$y\x9b?1036;1$y\x9b?12;2$y\x90"
         "1$r6 q\x9c\x9b?64c",
         false, xterm_as_configured},
        {"UTF-8 C1",
         "\xc2\x9b?7;2$y\xc2\x9b?1036;1$y\xc2\x9b?12;2$y\xc2\x90"
         "1$r6 q\xc2\x9c\xc2\x9b?64c",
         true, xterm_as_configured},
        {"keys between them",
         "ab\x1b[?7;2$y\x1b[A\x1b[?1036;1$yx\x1b\x1b[?12;2$y\r\x1bP1$r6 q\x1b\\", true,
         xterm_as_configured},
        {"the last one cut short", "\x1b[?7;2$y\x1b[?1036;1$y\x1b[?12;2$y\x1bP1$r6 q", true,
         "\x1b[0 q\x1b[?12l\x1b[?7l\x1b[?1036h"},
        {"a broken one before a whole one", "\x1b[?7;2\x1b[?1036;1$y", true,
         "\x1b[0 q\x1b[?7h\x1b[?1036h"},
        {"keys only", "PUMP 3\r\x1b[D\x1bOP", true, defaults},
        {"nothing", "", true, defaults},
    };
    for (const auto& k : cases) {
        terminal_modes modes;
        char scratch[512];
        modes.take_answers_in(k.bytes, k.utf8, scratch, sizeof scratch);
        EXPECT_EQ(modes.put_back(false), k.put_back) << k.name;
    }
    // What does not fit the room is not looked at.
    terminal_modes modes;
    char scratch[16];
    modes.take_answers_in("\x1b[?7;2$y\x1b[?1036;1$y", true, scratch, sizeof scratch);
    EXPECT_EQ(modes.put_back(false), "\x1b[0 q\x1b[?7l\x1b[?1036l");
}

} // namespace
