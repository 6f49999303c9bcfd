// Batch printing as a script meets it: the real program with arguments and standard input, a
// file, a FIFO or standard output as the printer, and its status, output and diagnostics.

#include "condition_wait.h"
#include "console/cp437.h"
#include "e2e/batch_run.h"
#include "e2e/harness.h"
#include "e2e/program_fixture.h"
#include "printer_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using batch_run::options;
using batch_run::result;
using batch_run::run;
using condition_wait::wait_until;
using e2e::shell;
using e2e::shell_result;
using e2e::temporary_file;
using printer_support::label_bytes;
using printer_support::labels_bytes;
using namespace std::chrono_literals;

e2e::session_options under_terminal(std::vector<std::string> args) {
    e2e::session_options o;
    o.argv = {e2e::program_path()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return o;
}

const std::string try_help = "Try 'ostrevankalis --help' for more information.\n";

// What the preview shows for printer bytes: each code as its glyph, the line ends as they are.
std::string as_glyphs(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        text += c == '\r' || c == '\n' ? std::string(1, c)
                                       : console::cp437_glyph_utf8(static_cast<std::uint8_t>(c));
    }
    return text;
}

TEST(BatchCommandLine, AnswersEachCommandLine) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out; // a prefix of standard output
        std::string err; // all of standard error
    } cases[] = {
        {{"--help"}, 0, "Usage: ostrevankalis\n  or:  ostrevankalis --print [-n N]", ""},
        {{"-h"}, 0, "Usage: ostrevankalis\n", ""},
        {{"--version"}, 0, "ostrevankalis 2.0.0\n", ""},
        {{"-V"}, 0, "ostrevankalis 2.0.0\n", ""},
        {{"--bogus"}, 2, "", "ostrevankalis: unrecognized option '--bogus'\n" + try_help},
        {{"-x", "--help"}, 2, "", "ostrevankalis: invalid option -- 'x'\n" + try_help},
        {{"--print", "A", "-P"},
         2,
         "",
         "ostrevankalis: option requires an argument -- 'P'\n" + try_help},
        {{"--print", "A", "--copies"},
         2,
         "",
         "ostrevankalis: option '--copies' requires an argument\n" + try_help},
        {{"--print", "-n", "0", "A"},
         2,
         "",
         "ostrevankalis: invalid number of copies '0' (1 to 999)\n" + try_help},
        {{"--print", "--copies=1000", "A"},
         2,
         "",
         "ostrevankalis: invalid number of copies '1000' (1 to 999)\n" + try_help},
        {{"--print", "-nabc", "A"},
         2,
         "",
         "ostrevankalis: invalid number of copies 'abc' (1 to 999)\n" + try_help},
        {{"PUMP 3"},
         2,
         "",
         "ostrevankalis: a TEXT is printed only with --print: 'PUMP 3'\n" + try_help},
        {{"-P", "-", "A"},
         2,
         "",
         "ostrevankalis: a TEXT is printed only with --print: 'A'\n" + try_help},
        {{"--print"},
         2,
         "",
         "ostrevankalis: --print needs a TEXT, or '-' for standard input\n" + try_help},
        {{"--print", "-P", "-", "--", "-n2"}, 0, label_bytes("-n2"), ""},
        {{"-P", "-", "--", "--print", "A"},
         2,
         "",
         "ostrevankalis: a TEXT is printed only with --print: '--print'\n" + try_help},
        {{"--print", "-P", "-", "A", "\t"},
         2,
         "",
         "ostrevankalis: argument 5: character 1: a tab\n"},
        {{"--print", "-P", "-", "-n2", "A", ""}, 2, "", "ostrevankalis: argument 6: empty text\n"},
        {{"--print", "-P", "-", std::string(256, 'L')},
         2,
         "",
         "ostrevankalis: argument 4: more than 255 characters\n"},
        // What the operator typed is shown, but nothing in it acts on the terminal.
        {{"A\x1b[2J\xC2\x9B"
          "1m\xC3\xA9"},
         2,
         "",
         "ostrevankalis: a TEXT is printed only with --print: 'A?[2J?1m\xC3\xA9'\n" + try_help},
        {{"--bogus\a"}, 2, "", "ostrevankalis: unrecognized option '--bogus?'\n" + try_help},
        {{"--print", "-n", "\x1b]0;x\a", "A"},
         2,
         "",
         "ostrevankalis: invalid number of copies '?]0;x?' (1 to 999)\n" + try_help},
        {{"--print", "-P", "/nonexistent/\x1b]0;x\a", "A"},
         1,
         "",
         "ostrevankalis: /nonexistent/?]0;x?: Device unavailable (No such file or directory); 0 "
         "of 1 labels printed; the next is argument 4\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const result r = run({.args = c.args});
        EXPECT_TRUE(r.exited(c.status)) << "case " << i << ": " << r.describe();
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << "case " << i;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << "case " << i;
        }
        EXPECT_EQ(r.err, c.err) << "case " << i;
    }
}

TEST(BatchCommandLine, AUsageErrorLeavesTheTerminalAlone) {
    e2e::terminal_session s(under_terminal({"--bogus"}));
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_status()->code(), 2);
    EXPECT_EQ(e2e::termios_difference(s.initial_line_settings(), s.line_settings()), "");
    EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "nothing drawn, nothing asked";
    EXPECT_TRUE(s.contains("ostrevankalis: unrecognized option '--bogus'"));
}

TEST(BatchPrinting, PrintsTheDialoguesBytesForEveryText) {
    const std::string longest(255, 'W');
    const std::string longest_utf8 = std::string(254, 'W') + "\xE2\x98\xBA";
    const std::string longest_cp437 = std::string(254, 'W') + "\x01";
    // Texts as arguments and as lines of standard input (CR LF ends, blank lines skipped: empty
    // or spaces only; an argument of spaces is a text).
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string printed;
    } cases[] = {
        {{"PUMP 3", "\xC3\xA9\xC2\xBD\xE2\x98\xBA", longest},
         "",
         labels_bytes({"PUMP 3", "\x82\xAB\x01", longest})},
        {{"-n", "2", "A", longest_utf8},
         "",
         labels_bytes({"A", "A", longest_cp437, longest_cp437})},
        {{"-"},
         "RACK 1\r\n\n\nRACK 2\n   \n" + std::string(300, ' ') +
             "\r\n \xC3\xA9\xC2\xBD\xE2\x98\xBA",
         labels_bytes({"RACK 1", "RACK 2", " \x82\xAB\x01"})},
        {{"  "}, "", labels_bytes({"  "})},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        temporary_file printer("BEFORE");
        std::vector<std::string> args{"--print", "-P", printer.path()};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        const result r = run({.args = args, .input = cases[i].input});
        EXPECT_TRUE(r.exited(0)) << "case " << i << ": " << r.describe();
        // The longest texts make labels wider than the printer's line: one note says so.
        EXPECT_TRUE(r.err.empty() ||
                    r.err.find("wider than the printer's line") != std::string::npos)
            << "case " << i << ": " << r.err;
        EXPECT_EQ(printer.contents(), "BEFORE" + cases[i].printed) << "case " << i;
    }
}

TEST(BatchPrinting, TakesThePrinterFromLpt1ByDefault) {
    temporary_file printer;
    const result r = run({.args = {"--print", "A"}, .env = {{"LPT1", printer.path()}}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(printer.contents(), label_bytes("A"));
}

TEST(BatchPrinting, ABadLineAnywherePrintsNothing) {
    const struct {
        std::string input;
        std::string err;
    } cases[] = {
        {"A\nB\n\tC\nD\n", "ostrevankalis: line 3: character 1: a tab\n"},
        {"A\n\n" + std::string(1 << 20, 'M') + "\nB\n",
         "ostrevankalis: line 3: more than 255 characters\n"},
        {"A\n\xC3\xA9\nB\xC3(\n", "ostrevankalis: line 3: byte 2: invalid UTF-8 (0xC3)\n"},
        {std::string("A\nB\0\n", 5), "ostrevankalis: line 2: character 2: NUL\n"},
        {"", "ostrevankalis: standard input: no texts to print\n"},
        {"\n\r\n\n", "ostrevankalis: standard input: no texts to print\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        temporary_file printer("BEFORE");
        const result r =
            run({.args = {"--print", "-P", printer.path(), "-"}, .input = cases[i].input});
        EXPECT_TRUE(r.exited(2)) << "case " << i << ": " << r.describe();
        EXPECT_EQ(r.err, cases[i].err) << "case " << i;
        EXPECT_EQ(printer.contents(), "BEFORE") << "case " << i;
    }
}

TEST(BatchPrinting, AMillionLinesCostTheMemoryOfOne) {
    // Written piece by piece, so that the test's own memory is the same for both runs.
    temporary_file list;
    {
        std::ofstream out(list.path(), std::ios::binary);
        for (int i = 0; i < 1'000'000; ++i) {
            out << "RACK 1 PORT " << i << "\n";
        }
        out << "\t\n";
    }
    temporary_file small_list("\t\n");
    temporary_file printer;
    // A bad last line: every line is read and checked, nothing is printed.
    const result small =
        run({.args = {"--print", "-P", printer.path(), "-"}, .input_path = small_list.path()});
    const result big =
        run({.args = {"--print", "-P", printer.path(), "-"}, .input_path = list.path()});
    EXPECT_TRUE(big.exited(2)) << big.describe();
    EXPECT_EQ(big.err, "ostrevankalis: line 1000001: character 1: a tab\n");
    // ru_maxrss is in KiB; the list is 21 MB.
    EXPECT_LT(big.usage.ru_maxrss - small.usage.ru_maxrss, 4 * 1024)
        << "small " << small.usage.ru_maxrss << " big " << big.usage.ru_maxrss;
}

// The program is asleep in a poll (its wait for the printer), as /proc tells of the process.
bool asleep_in_poll(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(call >> number)) {
        return false; // "running", or the process has gone
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

// The signal is no longer pending for the process: its handler has had it.
bool signal_taken(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (sig - 1);
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        }
    }
    return !pending;
}

// How often a wait looks at the program's state again: only /proc tells it, and a look is
// cheap.
constexpr auto process_look = 1ms;

// A FIFO as the printer, read by the test. Its pipe holds one page, so the program is never far
// ahead of what the test has read.
class fifo_printer {
public:
    fifo_printer() {
        char dir[] = "/tmp/ostrevankalis_fifo_XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/printer";
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        capacity_ = ::fcntl(fd_, F_SETPIPE_SZ, 4096);
        EXPECT_EQ(capacity_, 4096);
    }
    ~fifo_printer() {
        go();
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
    const std::string& received() const { return received_; }

    // Reads until `n` bytes in all have come (false at the deadline or the writer's end).
    bool read_until(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received_.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const std::size_t want = std::min(sizeof buffer, n - received_.size());
            const ssize_t got = ::read(fd_, buffer, want);
            if (got == 0 && (p.revents & POLLHUP) != 0) {
                return false; // the writer has closed it
            }
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return true;
    }
    // Reads everything until the writer closes.
    void read_to_end() { read_until(SIZE_MAX); }

    // Until the pipe takes no more, so the program `writer` waits for it: the pipe holds bytes
    // and the program is asleep in its wait for the printer (after a partial read a pipe of one
    // page may stop short of 4096 bytes, so what it holds does not tell).
    bool wait_full(pid_t writer, std::chrono::milliseconds timeout = 10s) {
        return wait_until([&] { return queued() > 0 && asleep_in_poll(writer); }, timeout,
                          process_look);
    }
    int queued() const {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return n;
    }
    // The reader goes away: the program's next write fails with EPIPE.
    void go() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    std::string dir_, path_, received_;
    int fd_ = -1;
    int capacity_ = 0;
};

std::vector<std::string> numbered_input(int n, std::string& input) {
    std::vector<std::string> texts;
    for (int i = 1; i <= n; ++i) {
        texts.push_back("RACK 1 PORT " + std::string(i < 10 ? "0" : "") + std::to_string(i));
        input += texts.back() + "\n";
    }
    return texts;
}

TEST(BatchPrinting, APrinterThatGoesMidwayIsReportedWithTheCount) {
    std::string input;
    numbered_input(200, input);
    const std::size_t label = label_bytes("RACK 1 PORT 01").size();
    fifo_printer printer;
    batch_run::child program({.args = {"--print", "-P", printer.path(), "-"}, .input = input});

    ASSERT_TRUE(printer.read_until(5 * label)); // five labels read, then the reader goes
    ASSERT_TRUE(printer.wait_full(program.pid()));
    // What the FIFO still holds when its reader goes is lost with it: those copies were written
    // whole and never printed.
    const std::size_t taken = printer.received().size();
    printer.go();
    const result r = program.finish();

    EXPECT_TRUE(r.exited(1)) << r.describe();
    const std::string count = std::to_string(taken / label) +
                              " of 200 labels printed; the next is line " +
                              std::to_string(taken / label + 1);
    const std::regex expected("ostrevankalis: " + printer.path() +
                              ": Device I/O error( \\(Broken pipe\\))?; " + count + "\n");
    EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err << "expected: ... " << count;
}

TEST(BatchPrinting, AStopSignalEndsTheBatchAfterTheByteInHand) {
    std::string input;
    const auto texts = numbered_input(300, input);
    const std::size_t label = label_bytes(texts[0]).size();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        fifo_printer printer; // holds: the test reads nothing until the signal is sent
        batch_run::child program({.args = {"--print", "-P", printer.path(), "-"}, .input = input});
        ASSERT_TRUE(printer.wait_full(program.pid())) << "signal " << sig;
        program.kill(sig);
        printer.read_to_end();
        const result r = program.finish();

        EXPECT_TRUE(r.signaled(sig)) << "signal " << sig << ": " << r.describe();
        const std::size_t printed = printer.received().size() / label;
        EXPECT_LT(printed, 300u);
        EXPECT_EQ(r.err, "ostrevankalis: stopped by " + std::string("SIG") + sigabbrev_np(sig) +
                             "; " + std::to_string(printed) +
                             " of 300 labels printed; the next is line " +
                             std::to_string(printed + 1) + "\n");
        // The labels in order, and nothing after the byte in hand.
        std::string all;
        for (const auto& t : texts) {
            all += label_bytes(t);
        }
        EXPECT_EQ(printer.received(), all.substr(0, printer.received().size()));
        EXPECT_LT(printer.received().size(), (printed + 1) * label);
    }
}

// A printer read slowly, stopped by each ending signal: what it holds already is waited for,
// so the count is the labels it ends up with, all of them whole, and the next is named.
TEST(BatchPrinting, EveryEndingSignalSaysTheLabelsThePrinterEndsUpWith) {
    std::string input;
    const auto texts = numbered_input(200, input);
    const std::size_t label = label_bytes(texts[0]).size();
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        fifo_printer printer;
        batch_run::child program({.args = {"--print", "-P", printer.path(), "-"}, .input = input});
        for (std::size_t part = 1; part <= 5; ++part) {
            ASSERT_TRUE(printer.read_until(part * label / 2));
            ASSERT_TRUE(printer.wait_full(program.pid())); // the program is ahead of the reader
        }
        program.kill(sig);
        // The reader holds until the program has the signal and waits for it.
        ASSERT_TRUE(wait_until(
            [&] { return signal_taken(program.pid(), sig) && asleep_in_poll(program.pid()); }, 10s,
            process_look))
            << "the program did not wait for the reader after the signal";
        printer.read_to_end();
        const result r = program.finish();

        EXPECT_TRUE(r.signaled(sig)) << r.describe();
        const std::size_t printed = printer.received().size() / label;
        EXPECT_EQ(printer.received().size() % label, 0u) << "a label cut short";
        EXPECT_GE(printed, 3u);
        EXPECT_LT(printed, 200u);
        EXPECT_EQ(r.err, "ostrevankalis: stopped by SIG" + std::string(sigabbrev_np(sig)) + "; " +
                             std::to_string(printed) + " of 200 labels printed; the next is line " +
                             std::to_string(printed + 1) + "\n");
    }
}

// The next label is named where it stood: a list's line, blank lines counted; an argument's
// place on the command line.
TEST(BatchPrinting, TheCountNamesTheLabelToGoOnFrom) {
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string next;
    } cases[] = {
        {{"-"}, "A\n\n   \nB\nC\n", "line 4"},
        {{"-n", "2", "-"},
         "\nA\nB\n",
         "copy 2 of line 2: print line 2 with -n 1, then go on from line 3"},
        {{"A", "B", "C"}, "", "argument 5"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::size_t label = label_bytes("A").size();
        fifo_printer printer;
        std::vector<std::string> args{"--print", "-P", printer.path()};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        batch_run::child program({.args = args, .input = cases[i].input});
        ASSERT_TRUE(printer.read_until(label));
        printer.go(); // whatever else it was given is lost with it
        const result r = program.finish();
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_TRUE(r.err.ends_with("; 1 of " + std::to_string(i == 1 ? 4 : 3) +
                                    " labels printed; the next is " + cases[i].next + "\n"))
            << r.err;
    }
}

TEST(BatchPrinting, ASignalIgnoredAtStartStaysIgnored) {
    std::string input;
    const auto texts = numbered_input(100, input);
    fifo_printer printer;
    batch_run::child program({.args = {"--print", "-P", printer.path(), "-"},
                              .input = input,
                              .ignored_signals = {SIGHUP}});
    ASSERT_TRUE(printer.wait_full(program.pid()));
    program.kill(SIGHUP);
    printer.read_to_end();
    const result r = program.finish();
    EXPECT_TRUE(r.exited(0)) << r.describe();
    std::string all;
    for (const auto& t : texts) {
        all += label_bytes(t);
    }
    EXPECT_EQ(printer.received(), all);
}

TEST(BatchPreview, ShowsTheLabelsOnStandardOutputInTheLocalesCharset) {
    const result r =
        run({.args = {"--print", "-P", "-", "-n2", "\xC3\xA9\xC2\xBD\xE2\x98\xBA", "PUMP 3"}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out, as_glyphs(labels_bytes({"\x82\xAB\x01", "\x82\xAB\x01", "PUMP 3", "PUMP 3"})));
    EXPECT_EQ(r.err, "");
}

TEST(BatchPreview, AFailedWriteIsAPrinterFailure) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    int gone[2];
    ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
    ::close(gone[0]);
    const struct {
        int fd;
        std::string err;
    } cases[] = {
        {full, "ostrevankalis: standard output: Out of paper (No space left on device); 0 of 2 "
               "labels printed; the next is argument 4\n"},
        {gone[1], "ostrevankalis: standard output: Device I/O error (Broken pipe); 0 of 2 labels "
                  "printed; the next is argument 4\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Started with SIGPIPE ignored, as a caller asks to hear of a reader gone.
        const result r = run({.args = {"--print", "-P", "-", "A", "B"},
                              .stdout_fd = cases[i].fd,
                              .ignored_signals = {SIGPIPE}});
        EXPECT_TRUE(r.exited(1)) << "case " << i << ": " << r.describe();
        EXPECT_EQ(r.err, cases[i].err) << "case " << i;
    }
    ::close(full);
    ::close(gone[1]);
}

// A standard input or output closed at the start is not taken for an empty list or for an
// output that takes every label, the help or the version.
TEST(BatchPrinting, AClosedStandardInputOrOutputIsAFailure) {
    const struct {
        std::vector<std::string> args;
        int closed;
        std::string err;
    } cases[] = {
        {{"--print", "-P", "/dev/null", "-"},
         0,
         "ostrevankalis: standard input: Bad file descriptor\n"},
        {{"--print", "-P", "-", "A"},
         1,
         "ostrevankalis: standard output: Device I/O error (Bad file descriptor); 0 of 1 labels "
         "printed; the next is argument 4\n"},
        {{"--help"}, 1, "ostrevankalis: write error: Bad file descriptor\n"},
        {{"-V"}, 1, "ostrevankalis: write error: Bad file descriptor\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const result r = run({.args = cases[i].args, .closed_fds = {cases[i].closed}});
        EXPECT_TRUE(r.exited(1)) << "case " << i << ": " << r.describe();
        EXPECT_EQ(r.err, cases[i].err) << "case " << i;
    }
}

TEST(BatchProgress, ShowsTheCountOnATerminalAndRemovesIt) {
    temporary_file printer;
    e2e::terminal_session s(under_terminal({"--print", "-P", printer.path(), "A", "B", "C"}));
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_EQ(s.exit_status()->code(), 0);
    EXPECT_NE(s.output().find("\rlabel 2 of 3\x1b[K"), std::string::npos) << s.output();
    EXPECT_EQ(e2e::trimmed(s, 1), "") << "removed at the end";
    // Nothing else reaches the terminal: no modes, no queries, no raw mode.
    std::size_t escapes = 0, erases = 0;
    for (std::size_t at = 0; (at = s.output().find('\x1b', at)) != std::string::npos; ++at) {
        ++escapes;
        erases += s.output().compare(at, 3, "\x1b[K") == 0;
    }
    EXPECT_EQ(escapes, erases);
    EXPECT_EQ(e2e::termios_difference(s.initial_line_settings(), s.line_settings()), "");
    EXPECT_EQ(printer.contents(), labels_bytes({"A", "B", "C"}));

    e2e::terminal_session one(under_terminal({"--print", "-P", printer.path(), "A"}));
    ASSERT_TRUE(one.wait_for_exit());
    EXPECT_EQ(one.output(), "") << "one label: no progress";
}

// A script's -P "$LABEL_PRINTER" with the variable empty prints where -P is not given: on
// LPT1's printer.
TEST(BatchPrinting, AnEmptyPrinterIsLpt1sPrinter) {
    for (const std::string option : {"-P", "--printer="}) {
        temporary_file printer;
        std::vector<std::string> args{"--print", option};
        if (option == "-P") {
            args.emplace_back("");
        }
        args.emplace_back("A");
        const result r = run({.args = args, .env = {{"LPT1", printer.path()}}});
        EXPECT_TRUE(r.exited(0)) << option << ": " << r.describe();
        EXPECT_EQ(printer.contents(), label_bytes("A")) << option;
    }
}

// Lists as people have them: files of -f in their places among the TEXTs and standard input,
// a byte-order mark at the start of each, and whatever cannot be read named before anything
// is printed.
TEST(BatchPrinting, ReadsListFilesInTheirPlaces) {
    temporary_file first("\xEF\xBB\xBF"
                         "RACK 1\r\nRACK 2\r\n");
    temporary_file second("RACK 3\n\n");
    temporary_file printer;
    const result r = run({.args = {"--print", "-P", printer.path(), "-f", first.path(), "A",
                                   "--file=-", "-f", second.path()},
                          .input = "\xEF\xBB\xBF"
                                   "FROM INPUT\n"});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(printer.contents(), labels_bytes({"RACK 1", "RACK 2", "A", "FROM INPUT", "RACK 3"}));

    temporary_file blank("\n  \n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"-f", "/nonexistent/list.txt", "-f", first.path()},
         "ostrevankalis: /nonexistent/list.txt: No such file or directory\n"},
        {{"-f", "/tmp"}, "ostrevankalis: /tmp: Is a directory\n"},
        {{"-f", blank.path()}, "ostrevankalis: " + blank.path() + ": no texts to print\n"},
        // A TEXT that names a file is a text: only its own characters are checked.
        {{first.path(), "-f", second.path(), "\t"},
         "ostrevankalis: argument 7: character 1: a tab\n"},
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        temporary_file untouched("BEFORE");
        std::vector<std::string> args{"--print", "-P", untouched.path()};
        args.insert(args.end(), refused[i].args.begin(), refused[i].args.end());
        const result bad = run({.args = args});
        // A list that cannot be read is a failure of the system, as when it fails while read.
        EXPECT_TRUE(bad.exited(i < 2 ? 1 : 2)) << "case " << i << ": " << bad.describe();
        EXPECT_EQ(bad.err, refused[i].err) << "case " << i;
        EXPECT_EQ(untouched.contents(), "BEFORE") << "case " << i;
    }

    // A list that fails to read (at its first read, as /proc/self/mem does) is no list.
    temporary_file untouched("BEFORE");
    const result unreadable =
        run({.args = {"--print", "-P", untouched.path(), "A", "-f", "/proc/self/mem"}});
    EXPECT_TRUE(unreadable.exited(1)) << unreadable.describe();
    EXPECT_EQ(unreadable.err, "ostrevankalis: /proc/self/mem: Input/output error\n");
    EXPECT_EQ(untouched.contents(), "BEFORE");
}

// Every bad line is told in one run, up to 20 of them, in words; nothing is printed.
TEST(BatchPrinting, TellsEveryBadLineAtOnce) {
    std::string list = "\xE2\x99\xA5 HEART\nPRICE 5\xE2\x82\xAC\nGOOD\nTAB\tHERE\n";
    for (int i = 0; i < 22; ++i) {
        list += "BAD\x01\n";
    }
    temporary_file file(list);
    temporary_file printer("BEFORE");
    const result r = run({.args = {"--print", "-P", printer.path(), "-f", file.path()}});
    EXPECT_TRUE(r.exited(2)) << r.describe();
    const std::string at = "ostrevankalis: " + file.path() + ": line ";
    std::string want = at +
                       "1: character 1: \xE2\x99\xA5 cannot be printed: the keyboard uses its code "
                       "3 as a key\n" +
                       at + "2: character 8: \xE2\x82\xAC has no code page 437 character\n" + at +
                       "4: character 4: a tab\n";
    for (int line = 5; line <= 21; ++line) {
        want += at + std::to_string(line) + ": character 4: a control character (Ctrl-A)\n";
    }
    want += "ostrevankalis: and 5 more texts cannot be printed\n";
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(printer.contents(), "BEFORE");
}

// Under cron or env -i (the C locale) a UTF-8 list is refused with what to set, once.
TEST(BatchPrinting, SaysWhatToSetInTheCLocale) {
    temporary_file list("CAF\xC3\x89\nPUMP 3\n\xC3\xA9T\xC3\xA9\n");
    const shell_result r =
        shell("env -i \"$0\" --print -P - -f " + list.path() + "; echo \"status $?\"");
    EXPECT_EQ(r.out, "status 2\n");
    EXPECT_EQ(r.err, "ostrevankalis: " + list.path() +
                         ": line 1: character 4: byte 0xC3 is not ASCII\n"
                         "ostrevankalis: " +
                         list.path() +
                         ": line 3: character 1: byte 0xC3 is not ASCII\n"
                         "ostrevankalis: the locale is C: set LANG, e.g. LANG=C.UTF-8, to print "
                         "UTF-8 text\n");
}

// A preview into a pipe whose reader has gone ends quietly by SIGPIPE, as the tools of a
// pipeline do; a printer named by its path keeps reporting.
TEST(BatchPreview, EndsQuietlyByThePipeSignalWhenTheReaderGoes) {
    const shell_result r =
        shell("seq -f \"RACK 1 PORT %04g\" 1 5000 | \"$0\" --print -P - - | head -c 10; "
              "echo \" ${PIPESTATUS[1]}\"");
    EXPECT_EQ(r.out, as_glyphs(label_bytes("RACK 1 PORT 0001")).substr(0, 10) + " 141\n");
    EXPECT_EQ(r.err, "");

    const shell_result named = shell("\"$0\" --print -P /dev/stdout A B | true; "
                                     "echo \" ${PIPESTATUS[0]}\"");
    EXPECT_EQ(named.out, " 1\n");
    EXPECT_NE(named.err.find("ostrevankalis: /dev/stdout: "), std::string::npos) << named.err;
}

} // namespace
