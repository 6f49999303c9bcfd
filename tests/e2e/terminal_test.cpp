// The terminal the program meets: asked at the start for the modes it changes and given them back
// at the end as it answered, on every way out (signals and a closed output pipe included); its
// colours, charset and size; what it showed before the start kept in its scrollback.

#include "e2e/program_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace e2e {
namespace {

const std::string banner_row_3 = "     Ostrevankalis" + std::string(49, ' ') + "v 2.0";

class terminal_as_found : public program_test {
protected:
    // A letter typed and erased at the entry line: the line holds it alone, so no answer of the
    // terminal was typed.
    void type_and_erase_a_letter() {
        s().type("A");
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 2}; })) << s().dump();
        EXPECT_EQ(trimmed(s(), 13), "A") << "no answer is typed";
        s().key("Backspace");
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; })) << s().dump();
    }

    // The run ends at once from the entry screen: an empty text.
    void end_from_the_entry() {
        s().key("Enter");
        expect_ended_cleanly();
        EXPECT_EQ(s().unread_input(), "") << "no answer is left for the shell";
    }
};

// The modes and cursor style the terminal gets back, against what it answered.
TEST_F(terminal_as_found, gets_back_what_it_answered) {
    struct answered_case {
        const char* name;
        terminal_answers answers;
        std::optional<bool> autowrap, alt_sends_escape, blink;
        int style;
    };
    terminal_answers libvterm;
    libvterm.status_strings = true;
    terminal_answers configured; // a steady block, no autowrap, Alt-sends-Escape on
    configured.from = terminal_answers::source::harness;
    configured.modes = {{7, 2}, {1036, 1}, {12, 2}};
    configured.cursor_style = 2;
    terminal_answers slow_link = configured; // late and in pieces of three bytes
    slow_link.delay = 30ms;
    slow_link.piece = 3;
    slow_link.gap = 2ms;
    slow_link.cursor_style = 6;
    terminal_answers deaf;
    deaf.from = terminal_answers::source::nobody;
    const answered_case cases[] = {
        // Nothing answered: the usual defaults, the blink left alone.
        {"no answers", deaf, true, false, std::nullopt, 0},
        {"libvterm", libvterm, true, false, true, 1},
        {"configured xterm", configured, false, true, false, 2},
        {"slow link", slow_link, false, true, false, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        session_options options;
        options.answers = k.answers;
        start(options);
        EXPECT_EQ(s().mode_queries(), 3);
        EXPECT_EQ(s().status_queries(), 1);
        EXPECT_EQ(s().attribute_queries(), 1);
        // The answers have come before the entry screen's wait for a key ends.
        ASSERT_NO_FATAL_FAILURE(type_and_erase_a_letter());
        end_from_the_entry();
        EXPECT_EQ(s().private_mode(7), k.autowrap);
        EXPECT_EQ(s().private_mode(1036), k.alt_sends_escape);
        EXPECT_EQ(s().private_mode(12), k.blink);
        EXPECT_EQ(s().cursor_style(), k.style);
    }
}

// Answers that have not come by the end are waited for (up to 200 ms), so they do not reach
// the shell.
TEST_F(terminal_as_found, late_answers_are_awaited_at_the_end) {
    session_options options;
    options.answers.from = terminal_answers::source::harness;
    options.answers.modes = {{7, 2}};
    options.answers.cursor_style = 4;
    options.answers.delay = 120ms;
    options.answers.piece = 5;
    start(options);
    s().key("Enter");
    expect_ended_cleanly();
    EXPECT_EQ(s().unread_input(), "");
    EXPECT_EQ(s().private_mode(7), false);
    EXPECT_EQ(s().cursor_style(), 4);
}

// A link that holds every answer up mid-way for longer than the program waits for an answer's
// next byte: the rest, when it comes, is still the answer, never typed.
TEST_F(terminal_as_found, answers_held_up_mid_way_are_not_typed) {
    session_options options;
    options.answers.from = terminal_answers::source::harness;
    options.answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
    options.answers.cursor_style = 2;
    options.answers.piece = 8; // CSI ? 7 ; 2 $ | y, ... DCS 1 $ r 2 SP q | ST
    options.answers.gap = 600ms;
    start(options);
    ASSERT_TRUE(s().wait_until([&] { return !s().answers_pending(); }, 20s)) << s().dump();
    ASSERT_NO_FATAL_FAILURE(type_and_erase_a_letter());
    end_from_the_entry();
    EXPECT_EQ(s().private_mode(7), false);
    EXPECT_EQ(s().private_mode(1036), true);
    EXPECT_EQ(s().private_mode(12), false);
    EXPECT_EQ(s().cursor_style(), 2);
}

// The Linux console and a terminal that is only drawn on are not asked.
TEST_F(terminal_as_found, is_not_asked_where_it_cannot_be_or_is_not_read) {
    {
        session_options options;
        options.term = "linux";
        start(options);
        end_from_the_entry();
        EXPECT_EQ(s().mode_queries() + s().status_queries() + s().attribute_queries(), 0);
        EXPECT_EQ(s().private_mode(7), true);
    }
    {
        temporary_file script("\r");
        session_options options;
        options.stdin_file = script.path();
        session = std::make_unique<terminal_session>(options);
        expect_ended_cleanly();
        EXPECT_EQ(s().mode_queries() + s().status_queries() + s().attribute_queries(), 0);
    }
}

// Every signal whose default ends the program hands the terminal back first; one that was
// ignored at the start stays ignored.
TEST_F(terminal_as_found, every_ending_signal_restores_it) {
    for (const int sig :
         {SIGTERM, SIGHUP,    SIGINT, SIGQUIT, SIGSEGV,  SIGBUS,       SIGFPE,    SIGILL,
          SIGABRT, SIGTRAP,   SIGSYS, SIGXCPU, SIGUSR1,  SIGUSR2,      SIGVTALRM, SIGPROF,
          SIGALRM, SIGSTKFLT, SIGPWR, SIGIO,   SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
        SCOPED_TRACE(sig >= SIGRTMIN ? "SIGRTMIN+" + std::to_string(sig - SIGRTMIN)
                                     : std::string(sigabbrev_np(sig)));
        session_options options;
        options.answers.from = terminal_answers::source::nobody;
        start(options);
        s().type("AB");
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; }));
        s().signal(sig);
        ASSERT_NO_FATAL_FAILURE(expect_ended_by_signal(sig));
        EXPECT_EQ(s().private_mode(7), true);
        EXPECT_EQ(s().private_mode(1036), false);
    }

    {
        // While the printer is open, SIGALRM times its bytes; one from outside still ends the
        // run with the terminal handed back.
        SCOPED_TRACE("SIGALRM with the printer open");
        temporary_file paper;
        session_options options;
        options.lpt1 = paper.path();
        start(options);
        print_a_label("A");
        ASSERT_TRUE(s().wait_for_row(16, again_prompt)) << s().dump();
        s().signal(SIGALRM);
        ASSERT_NO_FATAL_FAILURE(expect_ended_by_signal(SIGALRM));
    }

    session_options options;
    options.argv = {"/bin/sh", "-c", "trap '' USR1 ALRM; exec \"$0\"", program_path()};
    start(options);
    s().signal(SIGUSR1);
    s().signal(SIGALRM);
    s().type("C");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 2}; })) << s().dump();
    EXPECT_TRUE(s().running());
    s().key("Backspace");
    end_from_the_entry();
}

// `ostrevankalis | true`: the reader of standard output gone, before the start or while the
// program waits for a key, ends the run with the terminal restored; the run failed (status 1),
// and standard error says why.
TEST_F(terminal_as_found, a_closed_output_pipe_ends_the_run_restored) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "closed before the start" : "closed while waiting");
        session_options options;
        options.stdout_pipe = !before;
        options.closed_stdout_reader = before;
        options.printer = &printer;
        session = std::make_unique<terminal_session>(options);
        if (!before) {
            ASSERT_TRUE(s().wait_until([&] {
                return s().cursor_visible() && s().cursor() == position{13, 1} &&
                       s().piped_output().find(entry_prompt) != std::string::npos;
            })) << s().dump();
            s().close_stdout_reader();
        }
        expect_ended_cleanly(1);
        EXPECT_TRUE(s().contains("ostrevankalis: standard output: Broken pipe")) << s().dump();
        EXPECT_EQ(s().unread_input(), "");
    }
}

// A printer file past the size limit is out of paper; the program is not ended by SIGXFSZ.
TEST_F(terminal_as_found, a_file_size_limit_is_out_of_paper) {
    temporary_file paper;
    session_options options;
    options.lpt1 = paper.path();
    options.file_size_limit = 20;
    session = std::make_unique<terminal_session>(options);
    ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
    print_a_label("PUMP 3");
    ASSERT_TRUE(s().wait_for_row(20, hit_any_key)) << s().dump();
    EXPECT_TRUE(std::regex_match(trimmed(s(), 18), std::regex(report_pattern("Out of paper"))))
        << trimmed(s(), 18);
    EXPECT_EQ(paper.contents(), label_bytes("PUMP 3").substr(0, 20));
    ASSERT_TRUE(s().wait_quiet(300ms));
    s().key("x");
    expect_ended_cleanly(1);
    EXPECT_EQ(trimmed(s(), 21), "ostrevankalis: " + paper.path() + ": File too large");
}

// Standard input a pipe whose reading end does not block, with nothing written yet: the first
// read finds nothing (EAGAIN), which is not the end of the input; the dialogue waits for its keys
// as with a blocking pipe, and only the writer's end closes the input.
TEST_F(terminal_as_found, input_from_a_pipe_without_blocking_is_waited_for) {
    session_options o;
    o.stdin_pipe = true;
    o.stdin_nonblocking = true;
    o.printer = &printer;
    session = std::make_unique<terminal_session>(std::move(o));
    ASSERT_TRUE(s().wait_for_row(16, entry_prompt)) << s().dump();
    EXPECT_TRUE(s().wait_quiet(std::chrono::milliseconds(300)));
    EXPECT_TRUE(s().running()) << "ended while its input was still open";
    s().write_stdin("PUMP 3\r");
    EXPECT_TRUE(s().wait_quiet(std::chrono::milliseconds(100)));
    EXPECT_TRUE(s().running());
    s().close_stdin();
    expect_ended_cleanly();
    EXPECT_EQ(printer.received(), "");
}

TEST(terminal_dumb, fails_the_start) {
    session_options options;
    options.term = "dumb";
    terminal_session s(options);
    ASSERT_TRUE(s.wait_for_exit());
    ASSERT_TRUE(s.exit_status()->exited());
    EXPECT_EQ(s.exit_status()->code(), 1);
    // CR LF, the message and a line end, and nothing drawn; then the diagnostic line on
    // standard error, which is the terminal here too.
    const std::string message = "Requires a terminal that can place the cursor";
    EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << s.output();
    EXPECT_EQ(s.row(1), std::string(80, ' '));
    EXPECT_EQ(trimmed(s, 2), message);
    EXPECT_EQ(trimmed(s, 3), "ostrevankalis: TERM=dumb: " + message);
    EXPECT_EQ(s.cursor(), (position{4, 1}));
    EXPECT_EQ(termios_difference(s.initial_line_settings(), s.line_settings()), "");
}

TEST_F(terminal_as_found, a_small_terminal_shows_a_notice_until_it_grows) {
    session_options options;
    options.rows = 20;
    options.cols = 60;
    options.printer = &printer;
    session = std::make_unique<terminal_session>(options);
    ASSERT_TRUE(s().wait_for_text("this one is 60x20.")) << s().dump();
    EXPECT_TRUE(s().contains("80x24"));
    EXPECT_FALSE(s().contains("Ostrevankalis"));
    // The dialogue goes on meanwhile, the mark where the line is typed.
    s().type("PU");
    ASSERT_TRUE(s().wait_until([&] {
        return s().cursor_visible() && s().cursor().col == 3 &&
               s().text(s().cursor().row, 1, 2) == "PU";
    })) << s().dump();
    s().resize(25, 80);
    ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 3})) << s().dump();
    EXPECT_EQ(trimmed(s(), 3), banner_row_3);
    EXPECT_EQ(trimmed(s(), 13), "PU");
    s().resize(24, 70);
    ASSERT_TRUE(s().wait_for_text("this one is 70x24.")) << s().dump();
    s().resize(24, 80);
    ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 3})) << s().dump();
    s().key("Backspace");
    s().key("Backspace");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; })) << s().dump();
    s().key("Enter");
    expect_ended_cleanly();
}

// A terminal that answers no query. Esc as the first key, the answer window still open, then
// letters typed after it: Esc, then the letters. Keys do not close the window: an Esc in the
// first second waits for it to pass (about a second after the queries); after it, Esc is Esc at
// the usual time.
TEST_F(terminal_as_found, a_silent_terminal_takes_esc_and_the_text_after_it) {
    session_options options;
    options.answers.from = terminal_answers::source::nobody;
    start(options);
    ASSERT_TRUE(s().wait_until([&] { return s().attribute_queries() == 1; })) << s().dump();
    const auto asked = std::chrono::steady_clock::now();
    s().key("Esc");
    ASSERT_TRUE(s().wait_quiet(100ms));
    s().type("PUMP 3");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 7}; })) << s().dump();
    EXPECT_EQ(trimmed(s(), 13), "PUMP 3");
    EXPECT_EQ(s().bells(), 0);
    s().key("Esc");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; })) << s().dump();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1600ms) << "Esc waited past the window";

    s().type("AB");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; })) << s().dump();
    s().key("Esc");
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; })) << s().dump();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 600ms) << "Esc waited for answers";
    EXPECT_EQ(trimmed(s(), 13), "");
    end_from_the_entry();
}

// A terminal set to 8-bit controls answers with C1 introducers (as bytes, or in UTF-8): they
// are answers, never typed, and what they say is put back.
TEST_F(terminal_as_found, answers_in_8_bit_form_are_answers) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 C1" : "C1 bytes");
        session_options options;
        options.answers.from = terminal_answers::source::harness;
        options.answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
        options.answers.cursor_style = 2;
        options.answers.eight_bit = !utf8;
        options.answers.utf8_c1 = utf8;
        start(options);
        ASSERT_TRUE(s().wait_until([&] { return !s().answers_pending(); })) << s().dump();
        ASSERT_NO_FATAL_FAILURE(type_and_erase_a_letter());
        EXPECT_EQ(s().bells(), 0);
        end_from_the_entry();
        EXPECT_EQ(s().private_mode(7), false);
        EXPECT_EQ(s().private_mode(1036), true);
        EXPECT_EQ(s().private_mode(12), false);
        EXPECT_EQ(s().cursor_style(), 2);
    }
}

// A terminal that is not asked (standard input redirected) keeps its Alt-sends-Escape and its
// cursor style, whatever they are: only autowrap and the cursor mark are touched.
TEST_F(terminal_as_found, a_terminal_not_asked_keeps_what_drawing_does_not_need) {
    temporary_file script("PUMP 3\r");
    session_options options;
    options.stdin_file = script.path();
    options.answers.from = terminal_answers::source::harness;
    options.answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
    options.answers.cursor_style = 2;
    session = std::make_unique<terminal_session>(options);
    expect_ended_cleanly();
    EXPECT_EQ(s().mode_queries() + s().status_queries() + s().attribute_queries(), 0);
    EXPECT_EQ(s().private_mode(7), true);
    EXPECT_EQ(s().private_mode(1036), std::nullopt);
    EXPECT_EQ(s().private_mode(12), std::nullopt);
    EXPECT_EQ(s().cursor_style(), std::nullopt);
}

// Terminals whose description has no colours, and a terminal line with no TERM: the form
// without colour, light backgrounds in reverse video, and the terminal's own cursor shape.
TEST_F(terminal_as_found, a_terminal_without_colours_gets_none) {
    for (const char* term : {"vt100", "vt220", ""}) {
        SCOPED_TRACE(*term != '\0' ? term : "no TERM");
        session_options options;
        options.term = term;
        start(options);
        EXPECT_TRUE(s().at(3, 6).reverse);
        s().type("A");
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 2}; }));
        s().key("Backspace");
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; }));
        end_from_the_entry();
        EXPECT_EQ(s().output().find("38;"), std::string::npos);
        EXPECT_EQ(s().output().find("48;"), std::string::npos);
        EXPECT_EQ(s().output().find("\x1b[3"), std::string::npos) << "no ANSI colour";
        EXPECT_EQ(s().cursor_style(), std::nullopt);
        EXPECT_EQ(s().private_mode(7), true);
    }
}

// A terminfo entry that is not a file (a FIFO no one writes, a link to the terminal itself) is
// no entry: the start does not wait on it, nor read the operator's keys through it, and the
// terminal is taken by its name (vt100: no colours), whichever of the places holds it.
TEST_F(terminal_as_found, a_terminfo_entry_that_is_no_file_is_passed_over) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("ostrevankalis_terminfo_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "v");
    ASSERT_EQ(::mkfifo((dir / "v" / "vt100").c_str(), 0600), 0);
    fs::create_directories(dir / "home" / ".terminfo" / "v");
    fs::create_symlink("/dev/tty", dir / "home" / ".terminfo" / "v" / "vt100");
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"TERMINFO", dir.string()},
                                                          {"HOME", (dir / "home").string()},
                                                          {"TERMINFO_DIRS", dir.string()}}) {
        SCOPED_TRACE(name);
        session_options options;
        options.term = "vt100";
        options.env = {{name, value}};
        ASSERT_NO_FATAL_FAILURE(start(options)) << "the start does not wait on the entry";
        EXPECT_TRUE(s().at(3, 6).reverse) << "no colours for vt100";
        type_and_erase_a_letter();
        end_from_the_entry();
    }
    fs::remove_all(dir);
}

// TERM=dumb with standard output redirected: the message is in the file, with its line end,
// and standard error says it on the terminal.
TEST(terminal_dumb, says_why_on_standard_error) {
    temporary_file out;
    session_options options;
    options.term = "dumb";
    options.stdout_file = out.path();
    terminal_session s(options);
    ASSERT_TRUE(s.wait_for_exit());
    ASSERT_TRUE(s.exit_status()->exited());
    EXPECT_EQ(s.exit_status()->code(), 1);
    const std::string message = "Requires a terminal that can place the cursor";
    EXPECT_EQ(out.contents(), "\r\n" + message + "\r\n");
    EXPECT_TRUE(s.contains("ostrevankalis: TERM=dumb: " + message)) << s.dump();
}

// Standard output on a full disk: the run ends at once, fails, and says why; the terminal is
// handed back as found.
TEST_F(terminal_as_found, a_full_standard_output_fails_the_run) {
    session_options options;
    options.stdout_file.emplace("/dev/full");
    options.printer = &printer;
    session = std::make_unique<terminal_session>(options);
    expect_ended_cleanly(1);
    EXPECT_TRUE(s().contains("ostrevankalis: standard output: No space left on device"))
        << s().dump();
    EXPECT_EQ(s().unread_input(), "");
}

// A 60x20 terminal through a printer's report and the return prompt: under the size notice
// stand the question asked, then the report and the prompt waited at, so the run can be ended.
TEST_F(terminal_as_found, a_small_terminal_shows_the_report_and_the_prompt) {
    session_options options;
    options.rows = 20;
    options.cols = 60;
    options.lpt1.emplace("/nonexistent/printer");
    session = std::make_unique<terminal_session>(options);
    ASSERT_TRUE(s().wait_for_text("this one is 60x20.")) << s().dump();
    s().type("PUMP 3");
    s().key("Enter");
    ASSERT_TRUE(s().wait_for_text(shown(confirm_prompt))) << s().dump();
    EXPECT_TRUE(s().contains("PUMP 3"));
    s().type("y");
    s().key("Enter");
    ASSERT_TRUE(s().wait_for_text(paper_hint)) << s().dump();
    s().key("Enter");
    ASSERT_TRUE(s().wait_for_text(hit_any_key)) << s().dump();
    EXPECT_TRUE(s().contains("Device unavailable in module KESTRA")) << s().dump();
    EXPECT_TRUE(s().contains("80x24"));
    ASSERT_TRUE(s().wait_quiet(300ms));
    s().key("x");
    expect_ended_cleanly(1);
    // Under them, at column 1, the diagnostic (wrapped at the terminal's edge).
    EXPECT_EQ(s().find("ostrevankalis: /nonexistent/printer"), (position{8, 1})) << s().dump();
}

// The banner is dark grey on brown: the nearest colours of the 256-colour palette where TERM
// names 256 colours, reverse video and no colour at all with NO_COLOR.
TEST_F(terminal_as_found, colours_follow_the_terminal_and_no_color) {
    start();
    EXPECT_EQ(s().at(1, 1).bg, 6);
    EXPECT_EQ(s().at(3, 6).fg, 8);
    EXPECT_NE(s().output().find("48;5;130"), std::string::npos) << "brown is 130";
    s().key("Enter");
    expect_ended_cleanly();

    session_options options;
    options.env = {{"NO_COLOR", "1"}};
    start(options);
    EXPECT_EQ(s().output().find("38;"), std::string::npos);
    EXPECT_EQ(s().output().find("48;"), std::string::npos);
    const cell banner = s().at(3, 6);
    EXPECT_EQ(banner.text, "O");
    EXPECT_TRUE(banner.reverse) << "dark text on a light background";
    EXPECT_EQ(banner.fg, -1);
    EXPECT_EQ(banner.bg, -1);
    EXPECT_FALSE(s().at(16, 1).reverse) << "light text on black";
    s().key("Enter");
    expect_ended_cleanly();
}

// In an 8-bit locale nothing sent is a C1 control (0x84 would move the cursor down); in the C
// locale nothing is above 127. A typed Ä (0xC4 in Latin-1) is echoed as that byte.
TEST_F(terminal_as_found, an_8_bit_locale_gets_no_c1_byte) {
    const std::string dir = ::testing::TempDir() + "ostrevankalis_locales";
    std::filesystem::create_directories(dir);
    const std::string latin1 = dir + "/en_US.ISO-8859-1";
    if (!std::filesystem::exists(latin1)) {
        const std::string command =
            "localedef -i en_US -f ISO-8859-1 '" + latin1 + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    struct locale_case {
        const char* name;
        std::string typed;
        unsigned char highest; // the highest byte allowed
    };
    for (const locale_case& k : {locale_case{"en_US.ISO-8859-1", "\xC4", 0xFF},
                                 locale_case{"C", "\xC3\x84\xC3\xA9", 0x7F}}) {
        SCOPED_TRACE(k.name);
        session_options options;
        options.env = {{"LOCPATH", dir}, {"LC_ALL", k.name}};
        start(options);
        s().type(k.typed);
        s().type("Z");
        ASSERT_TRUE(s().wait_until([&] { return s().output().find('Z') != std::string::npos; }));
        s().key("Ctrl-u");
        s().key("Enter");
        expect_ended_cleanly();
        const std::string& out = s().output();
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "byte " << i;
            ASSERT_LE(b, k.highest) << "byte " << i;
        }
        if (k.highest == 0xFF) {
            EXPECT_NE(out.find("\xC4Z"), std::string::npos) << "Ä echoed as its Latin-1 byte";
        }
    }
}

// What the terminal showed before the start goes into its scrollback; at the hand-back the screen
// is erased from the cursor to its end, and what stands above stays.
TEST_F(terminal_as_found, keeps_the_scrollback_and_erases_below_the_cursor_at_the_end) {
    session_options options;
    options.shown_before = "user$ ls\r\nnotes.txt\r\nuser$ ostrevankalis\r\n";
    start(options);
    const auto& pushed = s().scrollback();
    ASSERT_GE(pushed.size(), 3u);
    EXPECT_EQ(pushed[0], "user$ ls");
    EXPECT_EQ(pushed[1], "notes.txt");
    EXPECT_EQ(pushed[2], "user$ ostrevankalis");

    s().type("AB");
    s().key("Ctrl-c");
    ASSERT_TRUE(s().wait_for_row(14, hit_any_key)) << s().dump();
    ASSERT_TRUE(s().wait_quiet(300ms));
    s().key("x");
    expect_ended_cleanly();
    EXPECT_EQ(s().cursor(), (position{15, 1}));
    EXPECT_EQ(trimmed(s(), 3), banner_row_3);
    EXPECT_EQ(trimmed(s(), 13), "AB*Break*");
    for (int r = 15; r <= 25; ++r) {
        EXPECT_EQ(trimmed(s(), r), "") << "row " << r;
    }
}

} // namespace
} // namespace e2e
