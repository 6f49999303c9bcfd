// The ends of the process and its stops, against the real program: every signal that ends it
// gives back the printer's line as well as the terminal (dialogue and batch), a stop under a
// job-control shell takes raw mode again wherever it was continued, a storm of resizes and a
// redraw asked for inside a blocked write leave the screen as it should be, and too few
// descriptors end the run with a diagnostic of its own.

#include "e2e/batch_run.h"
#include "e2e/program_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

const std::string banner_row_3 = "     Ostrevankalis" + std::string(49, ' ') + "v 2.0";

std::string signal_name(int sig) {
    return std::string("SIG") + sigabbrev_np(sig);
}

// Until pred() holds, asked every 20 ms while the session takes in what arrives: for what no
// descriptor announces (a process's state, a line's settings).
bool poll_until(terminal_session& s, const std::function<bool()>& pred,
                duration timeout = default_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (s.wait_until(pred, 20ms)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

// The session takes in what arrives for this long: the pace of a storm, not a wait for a state.
void pace(terminal_session& s, duration d) {
    s.wait_until([] { return false; }, d);
}

// A field of /proc/<pid>/stat: 0 the state letter, 1 the parent's pid (after the name, which
// may hold anything); empty once the process has gone. Read as a line: a stream's read that
// fails (ESRCH, a process that ended between the open and the read) then ends the line, where
// a stream buffer's iterator would throw it.
std::string stat_field(pid_t pid, int n) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return {};
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    for (int i = 0; i <= n; ++i) {
        fields >> field;
    }
    return field;
}

// The system call a process waits in (its number), or -1 when it runs or cannot be told.
long waiting_in_call(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number)) {
        return -1;
    }
    return number;
}

// Whether a process is asleep in a call that waits for a descriptor: a write that has no room,
// a read, or one of the polls.
bool waits_for_a_descriptor(pid_t pid) {
    static const long calls[] = {
        SYS_write,      SYS_writev, SYS_read, SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
    };
    const long call = waiting_in_call(pid);
    return stat_field(pid, 0) == "S" &&
           std::find(std::begin(calls), std::end(calls), call) != std::end(calls);
}

// Every row's text and the colours of its cells (runs of fg/bg): what a full redraw must give
// back exactly.
std::vector<std::string> screen_picture(const terminal_session& s) {
    std::vector<std::string> rows;
    for (int r = 1; r <= s.rows(); ++r) {
        std::string colours;
        int run = 0;
        for (int c = 1; c <= s.cols(); ++c) {
            const cell k = s.at(r, c);
            ++run;
            if (c == s.cols() || s.at(r, c + 1).fg != k.fg || s.at(r, c + 1).bg != k.bg) {
                colours += " " + std::to_string(k.fg) + "/" + std::to_string(k.bg) + "x" +
                           std::to_string(run);
                run = 0;
            }
        }
        rows.push_back(s.row(r) + " |" + colours);
    }
    return rows;
}

void expect_same_screen(const terminal_session& s, const std::vector<std::string>& before) {
    const std::vector<std::string> now = screen_picture(s);
    ASSERT_EQ(now.size(), before.size());
    for (std::size_t r = 0; r < now.size(); ++r) {
        EXPECT_EQ(now[r], before[r]) << "row " << r + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// 1. The printer's line is given back at every end by a signal.

class printer_line_at_the_end : public program_test {
protected:
    // A stand-in of its own for each case, so that a line left raw by one case is not what the
    // next one finds.
    std::unique_ptr<printer_stand_in> line;
    termios line_before{};

    void TearDown() override { session.reset(); }

    // The settings the line has before the program opens it are what it must find again.
    void new_line(bool held = false) {
        session.reset();
        line = std::make_unique<printer_stand_in>();
        line_before = line->line_settings();
        if (held) {
            line->hold();
        }
    }

    void start_with_a_new_line(session_options options = {}) {
        new_line();
        options.printer = line.get();
        session = std::make_unique<terminal_session>(options);
    }

    bool line_is_taken() const {
        return !termios_difference(line_before, line->line_settings()).empty();
    }

    void expect_ended_by(int sig) {
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        ASSERT_TRUE(s().exit_status()->signaled()) << s().exit_status()->describe();
        EXPECT_EQ(s().exit_status()->signal(), sig);
        EXPECT_EQ(termios_difference(line_before, line->line_settings()), "")
            << "the printer's line has the settings it had before the program opened it";
    }

    void expect_terminal_handed_back() {
        EXPECT_EQ(termios_difference(s().initial_line_settings(), s().line_settings()), "");
        EXPECT_TRUE(s().cursor_visible());
        EXPECT_FALSE(s().alternate_screen());
    }

    // One label printed; the program asks whether to print it again, with the printer still
    // open (its line as the program set it).
    void reach_the_reprint_question() {
        start_with_a_new_line();
        ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
        print_a_label("PUMP 3");
        ASSERT_TRUE(s().wait_until([&] {
            return line->received() == label_bytes("PUMP 3") &&
                   s().row(16).starts_with(again_prompt) && s().cursor_visible() &&
                   s().cursor() == after(16, again_prompt);
        })) << s().dump();
    }

    void at_the_reprint_question(int sig) {
        ASSERT_NO_FATAL_FAILURE(reach_the_reprint_question());
        s().signal(sig);
        expect_ended_by(sig);
        expect_terminal_handed_back();
    }

    // The printer holds the first byte: the program waits in printing.
    void while_a_byte_waits(int sig) {
        start_with_a_new_line();
        ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
        confirm_label("PUMP 3");
        line->hold();
        s().key("Enter");
        ASSERT_TRUE(s().wait_for_row(16, printing_notice)) << s().dump();
        ASSERT_TRUE(poll_until(s(), [&] { return line_is_taken(); }))
            << "the printer's line is open before the signal";
        s().signal(sig);
        expect_ended_by(sig);
        expect_terminal_handed_back();
        line->release();
        EXPECT_EQ(line->received(), "") << "nothing went out";
    }

    // A batch of three labels whose first byte the printer holds, with standard error on the
    // terminal (so the progress line is shown).
    void in_a_batch(int sig) {
        new_line(true);
        session_options options;
        options.argv = {program_path(), "--print", "-P", line->path(), "A", "B", "C"};
        options.printer = line.get();
        session = std::make_unique<terminal_session>(options);
        ASSERT_TRUE(s().wait_for_text("label 1 of 3")) << s().dump();
        ASSERT_TRUE(poll_until(s(), [&] { return line_is_taken(); }))
            << "the printer's line is open before the signal";
        s().signal(sig);
        expect_ended_by(sig);
        EXPECT_EQ(termios_difference(s().initial_line_settings(), s().line_settings()), "");
        const std::string count =
            "ostrevankalis: stopped by " + signal_name(sig) + "; 0 of 3 labels printed";
        EXPECT_TRUE(s().contains(count)) << "expected: " << count << "\n" << s().dump();
        const std::regex progress("label [0-9]+ of 3");
        for (int r = 1; r <= s().rows(); ++r) {
            EXPECT_FALSE(std::regex_search(s().row(r), progress))
                << "a progress line is left standing on row " << r << "\n"
                << s().dump();
        }
        line->release();
        EXPECT_EQ(line->received(), "") << "nothing went out";
    }
};

TEST_F(printer_line_at_the_end, is_given_back_at_the_reprint_question) {
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_name(sig));
        at_the_reprint_question(sig);
    }
}

// The ends of the program's own, against which the ends by a signal are measured.
TEST_F(printer_line_at_the_end, is_given_back_at_the_programs_own_ends) {
    {
        SCOPED_TRACE("the last question answered");
        ASSERT_NO_FATAL_FAILURE(reach_the_reprint_question());
        ASSERT_NO_FATAL_FAILURE(finish_run());
        EXPECT_EQ(termios_difference(line_before, line->line_settings()), "");
    }
    {
        SCOPED_TRACE("a break at the question");
        ASSERT_NO_FATAL_FAILURE(reach_the_reprint_question());
        s().key("Ctrl-c");
        ASSERT_TRUE(s().wait_for_row(17, hit_any_key)) << s().dump();
        ASSERT_TRUE(s().wait_quiet(300ms)); // past the pause, in which a key is thrown away
        s().key("x");
        expect_ended_cleanly();
        EXPECT_EQ(termios_difference(line_before, line->line_settings()), "");
    }
}

TEST_F(printer_line_at_the_end, is_given_back_while_a_byte_waits) {
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_name(sig));
        while_a_byte_waits(sig);
    }
}

TEST_F(printer_line_at_the_end, is_given_back_by_a_batch_with_the_count) {
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal_name(sig));
        in_a_batch(sig);
    }
}

// ---------------------------------------------------------------------------------------------
// 2. Stopped and continued by a job-control shell.

class under_a_job_control_shell : public ::testing::Test {
protected:
    static constexpr std::string_view prompt = "jobs$ ";
    std::unique_ptr<printer_stand_in> printer; // a new one for each case: it counts from nothing
    std::unique_ptr<terminal_session> shell;
    pid_t program = -1;
    int program_fd = -1; // a pidfd: the program is the shell's child, not the test's

    terminal_session& s() { return *shell; }

    void TearDown() override { end_everything(); }

    // Whatever is left of the last case: the program (not the test's child, so not taken by
    // the session's end) and the shell.
    void end_everything() {
        if (program_fd >= 0) {
            ::syscall(SYS_pidfd_send_signal, program_fd, SIGKILL, nullptr, 0);
            ::close(program_fd);
        }
        program_fd = -1;
        program = -1;
        shell.reset();
        printer.reset();
    }

    // No answers to the program's queries unless a case asks: one still on its way when the
    // program is stopped would be read by the shell, as typed at its prompt.
    void start_shell(std::optional<terminal_answers> answers = std::nullopt) {
        printer = std::make_unique<printer_stand_in>();
        session_options options;
        options.answers.from = terminal_answers::source::nobody;
        if (answers) {
            options.answers = std::move(*answers);
        }
        options.argv = {"bash", "--norc", "--noprofile", "-i"};
        options.printer = printer.get();
        options.env = {{"PS1", std::string(prompt)},
                       {"PROMPT_COMMAND", ""},
                       {"HISTFILE", ""},
                       {"INPUTRC", "/dev/null"}};
        shell = std::make_unique<terminal_session>(options);
    }

    // Until the shell's prompt has come again since the mark.
    bool wait_for_shell_prompt(std::size_t mark) {
        return s().wait_until(
            [&] { return s().output_since(mark).find(prompt) != std::string::npos; });
    }

    bool program_ended() const {
        pollfd p{program_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    bool program_stopped() const { return stat_field(program, 0) == "T"; }

    // For a failure's message: the program's state and the call it waits in.
    std::string program_state() const {
        std::ifstream wchan("/proc/" + std::to_string(program) + "/wchan");
        std::string where;
        wchan >> where;
        return "state " + stat_field(program, 0) + ", call " +
               std::to_string(waiting_in_call(program)) + " in " + where;
    }

    bool raw_mode() { return (s().line_settings().c_lflag & (ICANON | ECHO | ISIG)) == 0; }

    // The program's entry screen, the cursor waiting at the text.
    bool entry_screen() {
        return s().row(16).starts_with(entry_prompt) && s().cursor_visible() &&
               s().cursor() == position{13, 1};
    }

    void start_program_from_the_shell() {
        ASSERT_TRUE(wait_for_shell_prompt(0)) << s().dump();
        s().type(program_path());
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] { return entry_screen(); })) << s().dump();
        // The shell's one child, now running the program.
        ASSERT_TRUE(poll_until(s(), [&] {
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                const std::string name = entry.path().filename();
                if (name.find_first_not_of("0123456789") != std::string::npos) {
                    continue;
                }
                const pid_t pid = std::stoi(name);
                if (stat_field(pid, 1) == std::to_string(s().pid())) {
                    program = pid;
                    return true;
                }
            }
            return false;
        })) << "the program runs as the shell's child";
        program_fd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
        ASSERT_GE(program_fd, 0) << std::strerror(errno);
        ASSERT_TRUE(poll_until(s(), [&] { return raw_mode(); })) << "raw mode at the start";
    }

    // Sends the program a signal by its pidfd.
    void signal_program(int sig) {
        ASSERT_EQ(::syscall(SYS_pidfd_send_signal, program_fd, sig, nullptr, 0), 0)
            << std::strerror(errno);
    }

    // Stops the program with `sig` and waits until the shell reports it stopped and prompts.
    void stop_with(int sig) {
        const std::size_t mark = s().bytes_received();
        ASSERT_NO_FATAL_FAILURE(signal_program(sig));
        ASSERT_TRUE(s().wait_until([&] {
            const std::string since = s().output_since(mark);
            const std::size_t stopped = since.find("Stopped");
            return stopped != std::string::npos && since.find(prompt, stopped) != std::string::npos;
        })) << "the shell has the terminal back\n"
            << s().dump();
    }

    // fg: a full redraw of the entry screen, and raw mode again.
    void bring_back_with_fg() {
        const std::size_t mark = s().bytes_received();
        s().type("fg");
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] {
            return s().output_since(mark).find("Ostrevankalis") != std::string::npos &&
                   entry_screen();
        })) << "a full redraw after fg; the program: "
            << program_state() << "\n"
            << s().dump();
        EXPECT_TRUE(poll_until(
            s(), [&] { return raw_mode(); }, 5s))
            << "raw mode again after fg: " << std::hex << s().line_settings().c_lflag;
    }

    void type_at_the_shell(std::string_view command) {
        const std::size_t mark = s().bytes_received();
        s().type(command);
        s().key("Enter");
        ASSERT_TRUE(wait_for_shell_prompt(mark)) << command << "\n" << s().dump();
    }
};

TEST_F(under_a_job_control_shell, a_stopped_program_takes_raw_mode_again_at_fg) {
    for (const bool in_the_background_first : {false, true}) {
        SCOPED_TRACE(in_the_background_first ? "stop, bg, fg" : "stop, fg");
        end_everything();
        start_shell();
        ASSERT_NO_FATAL_FAILURE(start_program_from_the_shell());

        ASSERT_NO_FATAL_FAILURE(stop_with(SIGTSTP));
        ASSERT_TRUE(program_stopped());

        if (in_the_background_first) {
            ASSERT_NO_FATAL_FAILURE(type_at_the_shell("bg"));
            // Continued where it cannot take the terminal: it may stop again (SIGTTOU) until
            // it is in the foreground. Given the time to get there, so that fg comes after.
            poll_until(
                s(), [&] { return program_stopped(); }, 3s);
        }

        ASSERT_NO_FATAL_FAILURE(bring_back_with_fg());

        s().type("PUMP 3");
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] {
            return s().row(16).starts_with(confirm_prompt) &&
                   s().cursor() == after(16, confirm_prompt);
        })) << s().dump();
        s().type("y");
        s().key("Enter");
        ASSERT_TRUE(s().wait_for_row(18, paper_hint)) << s().dump();
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] {
            return printer->received() == label_bytes("PUMP 3") &&
                   s().row(16).starts_with(again_prompt);
        })) << "the label came out: received "
            << printer->received().size() << " bytes\n"
            << s().dump();
        EXPECT_EQ(trimmed(s(), 13), "PUMP 3");

        s().send("n\r");
        ASSERT_TRUE(s().wait_for_row(16, another_prompt)) << s().dump();
        s().send("n\r");
        ASSERT_TRUE(s().wait_for_row(21, end_prompt)) << s().dump();
        s().key("Enter");
        ASSERT_TRUE(poll_until(s(), [&] { return program_ended(); })) << s().dump();
    }
}

// Every stop hands the terminal back before the program stops, whichever signal stops it: the
// operator's, or the terminal's own two (here sent with kill, as a program may). After fg the
// program is whole again.
TEST_F(under_a_job_control_shell, every_stop_hands_the_terminal_back_first) {
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(signal_name(sig));
        end_everything();
        start_shell();
        ASSERT_NO_FATAL_FAILURE(start_program_from_the_shell());
        ASSERT_NO_FATAL_FAILURE(stop_with(sig));
        ASSERT_TRUE(program_stopped()) << program_state();
        EXPECT_EQ(s().private_mode(7), true) << "autowrap back on";
        EXPECT_EQ(s().private_mode(1036), false);
        EXPECT_TRUE(s().cursor_visible());

        ASSERT_NO_FATAL_FAILURE(bring_back_with_fg());
        EXPECT_EQ(s().private_mode(7), false) << "autowrap off again for the run";
        s().key("Enter");
        ASSERT_TRUE(poll_until(s(), [&] { return program_ended(); })) << s().dump();
    }
}

// A stop before the terminal has answered reads the answers and puts back what they say, as an
// end does.
TEST_F(under_a_job_control_shell, a_stop_before_the_answers_puts_back_what_they_say) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        end_everything();
        terminal_answers answers;
        answers.from = terminal_answers::source::harness;
        answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
        answers.cursor_style = 6;
        answers.delay = 150ms;
        start_shell(answers);
        ASSERT_NO_FATAL_FAILURE(start_program_from_the_shell());
        if (!s().answers_pending()) {
            continue; // found too late: the answers have come
        }
        ASSERT_NO_FATAL_FAILURE(stop_with(SIGTSTP));
        EXPECT_EQ(s().private_mode(7), false);
        EXPECT_EQ(s().private_mode(1036), true);
        EXPECT_EQ(s().private_mode(12), false);
        EXPECT_EQ(s().cursor_style(), 6);
        EXPECT_FALSE(s().contains("$y") || s().contains("$r"))
            << "no answer typed at the shell's prompt\n"
            << s().dump();
        type_at_the_shell("kill %1");
        return;
    }
    GTEST_SKIP() << "the answers came before the stop could be sent";
}

// Stopped, then continued in the background where it does not stop again (SIGTTOU ignored, as
// `trap '' TTOU` leaves it): the terminal is the shell's. An end by a signal or another stop
// then leaves the shell's screen and its line editor's settings exactly as they are.
TEST_F(under_a_job_control_shell, in_the_background_the_terminal_is_left_to_the_shell) {
    for (const int sig : {SIGTERM, SIGHUP, SIGTSTP}) {
        SCOPED_TRACE(signal_name(sig));
        end_everything();
        start_shell();
        ASSERT_TRUE(wait_for_shell_prompt(0)) << s().dump();
        ASSERT_NO_FATAL_FAILURE(type_at_the_shell("trap '' TTOU"));
        ASSERT_NO_FATAL_FAILURE(start_program_from_the_shell());

        ASSERT_NO_FATAL_FAILURE(stop_with(SIGTSTP));
        ASSERT_NO_FATAL_FAILURE(type_at_the_shell("bg"));
        // Continued, and waiting again: it has seen that the terminal is not its own.
        ASSERT_TRUE(poll_until(s(), [&] { return waits_for_a_descriptor(program); }))
            << program_state();
        ASSERT_TRUE(s().wait_quiet(200ms));
        const std::vector<std::string> before = screen_picture(s());
        const std::string settings_before = termios_difference(termios{}, s().line_settings());

        ASSERT_NO_FATAL_FAILURE(signal_program(sig));
        if (sig == SIGTSTP) {
            ASSERT_TRUE(poll_until(s(), [&] { return program_stopped(); })) << program_state();
        } else {
            ASSERT_TRUE(poll_until(s(), [&] { return program_ended(); })) << program_state();
        }
        ASSERT_TRUE(s().wait_quiet(200ms));
        expect_same_screen(s(), before);
        EXPECT_EQ(termios_difference(termios{}, s().line_settings()), settings_before)
            << "the line editor's settings are the shell's";

        if (sig == SIGTSTP) {
            ASSERT_NO_FATAL_FAILURE(bring_back_with_fg());
            s().key("Enter");
            ASSERT_TRUE(poll_until(s(), [&] { return program_ended(); })) << s().dump();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// 3 and 4. Redraws: many at once, and one asked for while a write is blocked.

// An end by a signal before the terminal has answered the start's queries: the answers, late
// as over a slow link, are waited for as at the normal end, so that none is left for the shell.
class answers_at_a_signals_end : public program_test {};

TEST_F(answers_at_a_signals_end, are_not_left_for_the_shell) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(sig));
        session_options options;
        options.answers.from = terminal_answers::source::harness;
        options.answers.modes = {{7, 1}, {1036, 2}, {12, 1}};
        options.answers.cursor_style = 2;
        options.answers.delay = 120ms;
        start(options);
        ASSERT_TRUE(s().answers_pending()) << "the answers are still on their way";
        s().signal(sig);
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        ASSERT_TRUE(s().exit_status()->signaled()) << s().exit_status()->describe();
        EXPECT_EQ(s().exit_status()->signal(), sig);
        ASSERT_TRUE(s().wait_until([&] { return !s().answers_pending(); }));
        EXPECT_EQ(s().unread_input(), "") << "no answer is left for the shell";
    }
}

// The same end with answers that differ from the defaults: what the signal's end read itself is
// what the terminal gets back (autowrap off, Alt-sends-Escape on, a steady bar), not the
// defaults prepared before the answers came.
// Dribbled in pieces, an answer may stand half in what the program has read and half in what the
// end reads.
TEST_F(answers_at_a_signals_end, put_back_what_the_terminal_said) {
    const struct {
        const char* name;
        duration delay;
        std::size_t piece;
        duration gap;
    } timings[] = {
        {.name = "40 ms late", .delay = 40ms, .piece = 0, .gap = {}},
        {.name = "150 ms late", .delay = 150ms, .piece = 0, .gap = {}},
        {.name = "7 bytes every 20 ms", .delay = {}, .piece = 7, .gap = 20ms},
    };
    for (const auto& timing : timings) {
        for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(std::string(::sigabbrev_np(sig)) + ", answers " + timing.name);
            session_options options;
            options.answers.from = terminal_answers::source::harness;
            options.answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
            options.answers.cursor_style = 6;
            options.answers.delay = timing.delay;
            options.answers.piece = timing.piece;
            options.answers.gap = timing.gap;
            options.printer = &printer;
            session = std::make_unique<terminal_session>(options);
            ASSERT_TRUE(s().wait_until([&] { return s().attribute_queries() > 0; }));
            if (timing.piece > 0) {
                // The program has read a few pieces by the time nothing has come from it for
                // a while (it draws nothing meanwhile).
                ASSERT_TRUE(s().wait_quiet(50ms));
            }
            if (!s().answers_pending()) {
                continue; // the start took longer than the answers: nothing to tell here
            }
            s().signal(sig);
            ASSERT_TRUE(s().wait_for_exit()) << s().dump();
            ASSERT_TRUE(s().exit_status()->signaled()) << s().exit_status()->describe();
            EXPECT_EQ(s().exit_status()->signal(), sig);
            EXPECT_EQ(termios_difference(s().initial_line_settings(), s().line_settings()), "");
            EXPECT_EQ(s().private_mode(7), false);
            EXPECT_EQ(s().private_mode(1036), true);
            EXPECT_EQ(s().private_mode(12), false);
            EXPECT_EQ(s().cursor_style(), 6);
            EXPECT_TRUE(s().cursor_visible());
            EXPECT_EQ(s().unread_input(), "") << "no answer is left for the shell";
        }
    }
}

class redraws : public program_test {};

TEST_F(redraws, a_resize_storm_ends_on_the_whole_screen) {
    start();
    const std::vector<std::string> before = screen_picture(s());
    std::mt19937 sizes(20240611);
    for (int i = 0; i < 59; ++i) {
        const int rows = 20 + static_cast<int>(sizes() % 15); // 20 to 34
        const int cols = 60 + static_cast<int>(sizes() % 60); // 60 to 119
        s().resize(rows, cols);
        pace(s(), 5ms);
    }
    s().resize(25, 80);
    const auto whole_screen = [&] {
        return trimmed(s(), 3) == banner_row_3 && s().row(16).starts_with(entry_prompt) &&
               s().cursor_visible() && s().cursor() == position{13, 1} && !s().contains("80x24");
    };
    ASSERT_TRUE(s().wait_until(whole_screen)) << s().dump();
    ASSERT_TRUE(s().wait_quiet(300ms));
    EXPECT_TRUE(whole_screen()) << s().dump();
    expect_same_screen(s(), before);

    s().key("Enter");
    expect_ended_cleanly();
}

TEST_F(redraws, asked_for_inside_a_blocked_write_leave_the_screen_whole) {
    start();
    s().type("PUMP 3");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 7}; })) << s().dump();
    ASSERT_TRUE(s().wait_quiet(100ms));
    const std::vector<std::string> before = screen_picture(s());

    s().stop_reading();
    for (int i = 0; i < 60; ++i) {
        s().signal(SIGWINCH);
        pace(s(), 10ms);
    }
    // Until the program waits: here, in the write of a redraw, the line full of the ones before.
    ASSERT_TRUE(poll_until(s(), [&] { return waits_for_a_descriptor(s().pid()); }))
        << "the program goes on running";
    SCOPED_TRACE(waiting_in_call(s().pid()) == SYS_write ? "resumed inside a blocked write"
                                                         : "resumed with the program waiting");
    s().resume_reading();
    // Until the screen is as it was (or the time-out: what stands then is what stays), then
    // until nothing more comes.
    s().wait_until([&] { return screen_picture(s()) == before; });
    ASSERT_TRUE(s().wait_quiet(300ms, 30s));

    EXPECT_EQ(trimmed(s(), 13), "PUMP 3") << s().dump();
    EXPECT_EQ(trimmed(s(), 3), banner_row_3) << s().dump();
    for (int r = 1; r <= s().rows(); ++r) {
        if (r != 3) {
            EXPECT_EQ(s().row(r).find("Ostrevankalis"), std::string::npos)
                << "the banner's text on row " << r << "\n"
                << s().dump();
        }
    }
    EXPECT_EQ(trimmed(s(), 15), "") << s().dump();
    EXPECT_EQ(s().cursor(), (position{13, 7}));
    expect_same_screen(s(), before);

    s().key("Ctrl-u");
    s().key("Enter");
    expect_ended_cleanly();
}

// ---------------------------------------------------------------------------------------------
// 5. Too few descriptors.

// The sanitizers' runtime probes memory through a pipe of its own: in a sanitized build, with no
// descriptor to spare, it reports faults that are not the program's and ends it itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

TEST(too_few_descriptors, a_batch_ends_with_a_diagnostic_of_its_own) {
    if (sanitized_build) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    temporary_file paper;
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-P", paper.path(), "A", "B"}, .open_files_limit = 4});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ostrevankalis: [^\n]+\n"))) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
}

TEST(too_few_descriptors, end_the_dialogue_with_the_terminal_as_found) {
    if (sanitized_build) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    printer_stand_in printer;
    session_options options;
    options.argv = {"/bin/sh", "-c", "ulimit -n 4 && exec \"$0\"", program_path()};
    options.printer = &printer;
    terminal_session s(options);
    ASSERT_TRUE(s.wait_for_exit()) << "the program ends by itself\n" << s.dump();
    ASSERT_TRUE(s.exit_status()->exited()) << s.exit_status()->describe();
    EXPECT_EQ(s.exit_status()->code(), 1);
    EXPECT_EQ(termios_difference(s.initial_line_settings(), s.line_settings()), "");
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_FALSE(s.contains("internal error")) << s.dump();
}

} // namespace
} // namespace e2e
