// A signal at every moment of the start, of the printer line's opening and of the end: the
// program is ended at the entry of each of its system calls in turn (signal_at_call, through
// ptrace), and every time the terminal and the printer's line are as they were found.

#include "e2e/program_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace e2e {
namespace {

// Where signal_at_call sent the signal: the call's number and first argument; none when the
// program ended before.
struct signalled_at {
    bool reached = false;
    long call = -1;
    long first_argument = -1;
};

signalled_at read_report(const std::string& path) {
    std::ifstream in(path);
    signalled_at at;
    if (in >> at.call >> at.first_argument) {
        at.reached = true;
    }
    return at;
}

class signal_at_every_call : public ::testing::Test {
protected:
    temporary_file report;

    // Where processes may not trace their children, there is nothing to run these under.
    void SetUp() override {
        const std::string probe = std::string("'") + SIGNAL_AT_CALL_BINARY + "' '" + report.path() +
                                  "' start 0 15 /bin/true";
        const int status = std::system(probe.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
            GTEST_SKIP() << "this system does not let a test trace the program";
        }
    }

    std::vector<std::string> under_signal_at_call(const std::string& anchor, long n, int sig) {
        return {SIGNAL_AT_CALL_BINARY, report.path(),       anchor,
                std::to_string(n),     std::to_string(sig), program_path()};
    }

    // The terminal as the program found it, after an end by sig.
    static void expect_handed_back(terminal_session& s, int sig) {
        ASSERT_TRUE(s.wait_for_exit()) << s.dump();
        ASSERT_TRUE(s.exit_status()->signaled()) << s.exit_status()->describe();
        EXPECT_EQ(s.exit_status()->signal(), sig);
        EXPECT_EQ(termios_difference(s.initial_line_settings(), s.line_settings()), "");
        EXPECT_TRUE(s.cursor_visible());
        EXPECT_NE(s.private_mode(7), false) << "autowrap is not left off";
        EXPECT_NE(s.private_mode(1036), true);
        EXPECT_EQ(s.unread_input(), "") << "no answer is left for the shell";
    }
};

// From the first call of main to the first frame's write, included: the handlers, the locale,
// the terminfo lookup, raw mode, the size.
TEST_F(signal_at_every_call, of_the_start_leaves_the_terminal_as_found) {
    bool reached_the_first_frame = false;
    for (long n = 0; n < 2000 && !reached_the_first_frame; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of the start");
        session_options options;
        options.argv = under_signal_at_call("start", n, SIGTERM);
        terminal_session s(options);
        ASSERT_NO_FATAL_FAILURE(expect_handed_back(s, SIGTERM));
        const signalled_at at = read_report(report.path());
        ASSERT_TRUE(at.reached) << "the program ended before the call";
        reached_the_first_frame = at.call == SYS_write && at.first_argument == STDOUT_FILENO;
    }
    EXPECT_TRUE(reached_the_first_frame);
}

// From the printer's open to its first write, included: its settings are given back whatever
// moment the signal comes, the terminal's too.
TEST_F(signal_at_every_call, of_the_printers_opening_gives_its_line_back) {
    bool reached_the_first_write = false;
    for (long n = 0; n < 200 && !reached_the_first_write; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " after the printer's open");
        printer_stand_in line;
        const termios line_before = line.line_settings();
        session_options options;
        options.printer = &line;
        options.argv = under_signal_at_call("open:" + line.path(), n, SIGTERM);
        terminal_session s(options);
        ASSERT_TRUE(s.wait_until([&] {
            return s.row(16).starts_with(entry_prompt) && s.cursor() == position{13, 1};
        })) << s.dump();
        s.type("PUMP 3\r");
        ASSERT_TRUE(s.wait_for_row(16, confirm_prompt)) << s.dump();
        s.type("y\r");
        ASSERT_TRUE(s.wait_for_row(18, paper_hint)) << s.dump();
        s.key("Enter");
        ASSERT_NO_FATAL_FAILURE(expect_handed_back(s, SIGTERM));
        const signalled_at at = read_report(report.path());
        ASSERT_TRUE(at.reached) << "the program ended before the call";
        reached_the_first_write = at.call == SYS_write && at.first_argument > STDERR_FILENO;
        EXPECT_EQ(termios_difference(line_before, line.line_settings()), "")
            << "the printer's line has the settings it had before the program opened it";
    }
    EXPECT_TRUE(reached_the_first_write);
}

// From the read of the Enter that ends the run to the program's last call: the hand-back and
// the handlers put back. A signal that comes once they are back ends the program by its
// default action, the terminal handed back already. The Linux console is not asked for its
// modes, so the read is that of the key.
TEST_F(signal_at_every_call, of_the_end_leaves_the_terminal_as_found) {
    bool ended_first = false;
    for (long n = 0; n < 2000 && !ended_first; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of the end");
        session_options options;
        options.term = "linux";
        options.argv = under_signal_at_call("read:0", n, SIGTERM);
        // A sanitized build's leak check, at the end of a run still traced, cannot work and
        // says so in the status.
        options.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
        terminal_session s(options);
        ASSERT_TRUE(s.wait_until([&] {
            return s.row(16).starts_with(entry_prompt) && s.cursor() == position{13, 1};
        })) << s.dump();
        s.key("Enter");
        ASSERT_TRUE(s.wait_for_exit()) << s.dump();
        // A signal at the entry of the last call is too late: the call ends the program.
        const signalled_at at = read_report(report.path());
        ended_first = !at.reached || at.call == SYS_exit_group;
        if (ended_first) {
            EXPECT_TRUE(s.exit_status()->exited() && s.exit_status()->code() == 0)
                << s.exit_status()->describe();
        } else {
            ASSERT_TRUE(s.exit_status()->signaled()) << s.exit_status()->describe();
            EXPECT_EQ(s.exit_status()->signal(), SIGTERM);
        }
        EXPECT_EQ(termios_difference(s.initial_line_settings(), s.line_settings()), "");
        EXPECT_TRUE(s.cursor_visible());
        EXPECT_EQ(s.private_mode(7), true) << "autowrap back on";
    }
    EXPECT_TRUE(ended_first);
}

} // namespace
} // namespace e2e
