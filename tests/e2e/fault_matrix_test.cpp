// Faults from outside, end to end with real devices: a printer that fails at every byte of a
// label, a cable pulled mid-label, a terminal that hangs up, a storm of resizes, a stop and
// continue while the program waits, and a paste of random bytes into the entry. Each run ends
// with the terminal handed back as it was found.

#include "e2e/fifo_printer.h"
#include "e2e/program_fixture.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

using clock = std::chrono::steady_clock;

// How a run ends once a printer failure's report has been answered with a key: the status, and
// the report for a write past the file size limit (EFBIG). Both are the printer's rules, kept
// here in one place for every test below.
constexpr int status_after_a_report = 1;
const std::string file_too_large_report = "Out of paper";

// After the last key at the return prompt: the program has ended with the status of a report,
// the terminal as it was found.
void expect_ended_after_a_report(terminal_session& s) {
    ASSERT_TRUE(s.wait_for_exit()) << s.dump();
    ASSERT_TRUE(s.exit_status()->exited()) << s.exit_status()->describe();
    EXPECT_EQ(s.exit_status()->code(), status_after_a_report);
    EXPECT_EQ(termios_difference(s.initial_line_settings(), s.line_settings()), "");
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_FALSE(s.alternate_screen());
    // Below the report, after the hand-back, the diagnostic on standard error.
    EXPECT_TRUE(trimmed(s, 21).starts_with("ostrevankalis: ")) << trimmed(s, 21);
}

bool is_report(const terminal_session& s, int r, const std::string& message) {
    return std::regex_match(trimmed(s, r), std::regex(report_pattern(message)));
}

// Row r begins with the text and the cursor waits, visible, at the given cell.
bool prompt_shows(const terminal_session& s, int r, std::string_view text, position cursor) {
    return s.row(r).starts_with(text) && s.cursor_visible() && s.cursor() == cursor;
}

// CPU time of every child reaped so far: taken before a session starts and after it has been
// reaped, the difference is what that program used in its whole life.
std::chrono::microseconds reaped_children_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// The state letter of a process from /proc (R, S, T ...), if it is still there.
std::optional<char> process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) {
        return std::nullopt;
    }
    return text[end_of_name + 2];
}

// For a condition that no output announces (the state of a process): looked at again every few
// milliseconds until it holds or the time-out passes.
bool eventually(terminal_session& s, const std::function<bool()>& pred,
                duration timeout = default_timeout) {
    const auto deadline = clock::now() + timeout;
    while (!s.wait_until(pred, 5ms)) {
        if (clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

// The path of the terminal a program has as its standard input, or empty.
std::string terminal_path(pid_t pid) {
    char path[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
    if (::readlink(link.c_str(), path, sizeof path - 1) <= 0) {
        return {};
    }
    return path;
}

// Whether the program has read every byte typed at it and sleeps: its terminal holds nothing
// unread and it is blocked in the kernel. A program busy with keys typed ahead draws nothing until
// it waits again, so only then does the screen show where it stands.
bool waits_with_nothing_unread(const terminal_session& s) {
    const std::string path = terminal_path(s.pid());
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int unread = -1;
    const bool asked = ::ioctl(fd, FIONREAD, &unread) == 0;
    ::close(fd);
    return asked && unread == 0 && process_state(s.pid()) == 'S';
}

// Until the program has dealt with everything typed and drawn the result: it waits with nothing
// unread on two looks in a row, its output has come in, and the screen shows the wait that is
// meant (a program that settles an escape sequence waits too, for a moment, in the middle of
// a key).
bool caught_up(terminal_session& s, const std::function<bool()>& meant,
               duration timeout = default_timeout) {
    const auto deadline = clock::now() + timeout;
    do {
        int looks = 0;
        if (eventually(
                s, [&] { return (looks = waits_with_nothing_unread(s) ? looks + 1 : 0) >= 2; },
                deadline - clock::now()) &&
            s.wait_quiet(20ms) && meant()) {
            return true;
        }
    } while (clock::now() < deadline);
    return false;
}

// Everything the terminal shows: every cell with its colours and attributes, and the cursor.
struct screen_image {
    int rows = 0;
    int cols = 0;
    std::vector<cell> cells;
    position cursor;
    bool cursor_visible = false;
    cursor_shape shape = cursor_shape::block;
};

screen_image image_of(const terminal_session& s) {
    screen_image image;
    image.rows = s.rows();
    image.cols = s.cols();
    for (int r = 1; r <= s.rows(); ++r) {
        for (int c = 1; c <= s.cols(); ++c) {
            image.cells.push_back(s.at(r, c));
        }
    }
    image.cursor = s.cursor();
    image.cursor_visible = s.cursor_visible();
    image.shape = s.shape();
    return image;
}

bool same_cell(const cell& a, const cell& b) {
    return a.text == b.text && a.fg == b.fg && a.bg == b.bg && a.blink == b.blink &&
           a.bold == b.bold && a.underline == b.underline && a.reverse == b.reverse;
}

std::string describe(const cell& x) {
    std::ostringstream out;
    out << '"' << x.text << "\" fg " << x.fg << " bg " << x.bg << (x.blink ? " blink" : "")
        << (x.bold ? " bold" : "") << (x.underline ? " underline" : "")
        << (x.reverse ? " reverse" : "");
    return out.str();
}

// Empty when the two images are the same, otherwise the first few differences.
std::string difference(const screen_image& want, const screen_image& got) {
    if (want.rows != got.rows || want.cols != got.cols) {
        return "size " + std::to_string(got.cols) + "x" + std::to_string(got.rows) + ", not " +
               std::to_string(want.cols) + "x" + std::to_string(want.rows);
    }
    std::ostringstream out;
    int shown = 0;
    for (std::size_t i = 0; i < want.cells.size() && shown < 5; ++i) {
        if (!same_cell(want.cells[i], got.cells[i])) {
            const int r = static_cast<int>(i) / want.cols + 1;
            const int c = static_cast<int>(i) % want.cols + 1;
            out << "cell " << r << "," << c << ": " << describe(got.cells[i]) << ", not "
                << describe(want.cells[i]) << "; ";
            ++shown;
        }
    }
    if (want.cursor != got.cursor) {
        out << "cursor at " << got.cursor.row << "," << got.cursor.col << ", not "
            << want.cursor.row << "," << want.cursor.col << "; ";
    }
    if (want.cursor_visible != got.cursor_visible) {
        out << "cursor " << (got.cursor_visible ? "shown" : "hidden") << "; ";
    } else if (want.cursor_visible && want.shape != got.shape) {
        out << "cursor shape " << static_cast<int>(got.shape) << ", not "
            << static_cast<int>(want.shape) << "; ";
    }
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// The printer failing at every byte of a label.

// One run of the matrix: the printer is an empty regular file that takes exactly k bytes, the
// (k+1)th write fails (EFBIG).
struct byte_limit_run {
    std::size_t k = 0;
    temporary_file file;
    std::unique_ptr<terminal_session> session;
    bool alive = true; // false once a step has failed: its later steps are not tried
};

TEST(printer_fault_matrix, a_printer_failing_at_any_byte_keeps_exactly_the_bytes_before_it) {
    const std::string label = label_bytes("AB");
    ASSERT_EQ(label.size(), 66u);

    // The runs go in batches of sessions side by side: each step is waited for in every run of
    // the batch before the next step, so the batch takes about as long as one run.
    constexpr std::size_t batch = 17;
    for (std::size_t first = 0; first <= label.size(); first += batch) {
        std::vector<std::unique_ptr<byte_limit_run>> runs;
        for (std::size_t k = first; k <= label.size() && k < first + batch; ++k) {
            auto run = std::make_unique<byte_limit_run>();
            run->k = k;
            session_options options;
            options.lpt1 = run->file.path();
            options.file_size_limit = k;
            run->session = std::make_unique<terminal_session>(options);
            runs.push_back(std::move(run));
        }

        // Waits in every run still alive for its screen, then acts on it.
        auto step = [&](std::string_view what, const std::function<bool(byte_limit_run&)>& ready,
                        const std::function<void(byte_limit_run&)>& then) {
            for (auto& run : runs) {
                if (!run->alive) {
                    continue;
                }
                if (!run->session->wait_until([&] { return ready(*run); })) {
                    ADD_FAILURE() << "k = " << run->k << ": no " << what << "\n"
                                  << run->session->dump();
                    run->alive = false;
                    continue;
                }
                then(*run);
            }
        };
        auto shows = [](int r, std::string_view text, position cursor) {
            return [=](byte_limit_run& run) { return prompt_shows(*run.session, r, text, cursor); };
        };

        step("entry screen", shows(16, entry_prompt, {13, 1}),
             [](byte_limit_run& run) { run.session->send("AB\r"); });
        step("confirmation question", shows(16, confirm_prompt, {16, 26}),
             [](byte_limit_run& run) { run.session->send("y\r"); });
        step(
            "paper prompt",
            [](byte_limit_run& run) { return run.session->row(18).starts_with(paper_hint); },
            [](byte_limit_run& run) { run.session->key("Enter"); });
        // A printer that takes the whole label fails at the first byte of the copy printed again.
        step(
            "reprint question",
            [&](byte_limit_run& run) {
                return run.k < label.size() ||
                       prompt_shows(*run.session, 16, again_prompt, {16, 40});
            },
            [&](byte_limit_run& run) {
                if (run.k == label.size()) {
                    run.session->send("y\r");
                }
            });
        step(
            "return prompt",
            [](byte_limit_run& run) { return run.session->row(20).starts_with(hit_any_key); },
            [](byte_limit_run& run) {
                SCOPED_TRACE("k = " + std::to_string(run.k));
                const terminal_session& s = *run.session;
                EXPECT_EQ(trimmed(s, 16), printing_notice);
                EXPECT_EQ(trimmed(s, 17), "");
                EXPECT_TRUE(is_report(s, 18, file_too_large_report)) << trimmed(s, 18);
                EXPECT_EQ(trimmed(s, 19), "");
                EXPECT_EQ(trimmed(s, 20), hit_any_key);
            });
        // The printer is closed before the return prompt: each file is complete.
        for (auto& run : runs) {
            SCOPED_TRACE("k = " + std::to_string(run->k));
            const std::string printed = run->file.contents();
            EXPECT_EQ(printed.size(), run->k);
            EXPECT_EQ(printed, label.substr(0, run->k));
        }

        // Every prompt above has been seen, so once one run has been quiet for twice the pause,
        // every run's pause is over and its next key counts.
        for (auto& run : runs) {
            if (run->alive) {
                ASSERT_TRUE(run->session->wait_quiet(300ms));
                break;
            }
        }
        step(
            "quiet return prompt", [](byte_limit_run&) { return true; },
            [](byte_limit_run& run) { run.session->key("x"); });
        step(
            "end", [](byte_limit_run& run) { return !run.session->running(); },
            [](byte_limit_run& run) {
                SCOPED_TRACE("k = " + std::to_string(run.k));
                terminal_session& s = *run.session;
                expect_ended_after_a_report(s);
                EXPECT_EQ(s.cursor(), (position{22, 1}));
            });
    }
}

// The cable of a printer on a serial line pulled while the program prints: what the printer got
// is the start of what was sent, unchanged, and the failure is reported as the pulled cable's
// EIO. The printer holds the line when the cable goes, so the program is waiting in its write.
// (The cable pulled in the middle of a label is the FIFO's reader going away, below: a held
// line cannot let through an exact number of bytes.)
enum class cable_point {
    first_byte,  // before the first byte of the label
    second_copy, // the label went through whole; before the first byte of its reprint
};

struct cable_case {
    const char* name;
    cable_point point;
};

std::ostream& operator<<(std::ostream& out, const cable_case& c) {
    return out << c.name;
}

class cable_pulled : public program_test, public ::testing::WithParamInterface<cable_case> {
protected:
    // Until the program has stopped in a write to the held printer.
    void wait_for_held_write() {
        ASSERT_TRUE(s().wait_for_row(16, printing_notice)) << s().dump();
        ASSERT_TRUE(s().wait_quiet(100ms));
        ASSERT_TRUE(s().running());
        ASSERT_FALSE(s().row(20).starts_with(hit_any_key)) << s().dump();
    }
};

TEST_P(cable_pulled, reports_a_device_io_error_after_a_prefix_of_what_was_sent) {
    const std::string label = label_bytes("AB");
    start();
    enter_label("AB");
    s().type("y");
    s().key("Enter");
    ASSERT_TRUE(s().wait_for_row(18, paper_hint)) << s().dump();
    int copies = 1;
    if (GetParam().point == cable_point::second_copy) {
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] {
            return printer.received().size() == label.size() &&
                   prompt_shows(s(), 16, again_prompt, {16, 40});
        })) << s().dump();
        // The line is stopped before the reply, so the reprint cannot go out before it is.
        printer.hold();
        s().send("y\r");
        ++copies;
    } else {
        printer.hold();
        s().key("Enter");
    }
    wait_for_held_write();
    printer.unplug();

    ASSERT_TRUE(s().wait_for_row(20, hit_any_key)) << s().dump();
    EXPECT_EQ(trimmed(s(), 16), printing_notice);
    EXPECT_EQ(trimmed(s(), 17), "");
    EXPECT_TRUE(is_report(s(), 18, "Device I/O error")) << trimmed(s(), 18);
    std::string sent;
    for (int i = 0; i < copies; ++i) {
        sent += label;
    }
    const std::string& got = printer.received();
    EXPECT_TRUE(sent.starts_with(got)) << "received: " << got;
    switch (GetParam().point) {
    case cable_point::first_byte:
        EXPECT_EQ(got, "");
        break;
    case cable_point::second_copy:
        EXPECT_EQ(got, label);
        break;
    }
    ASSERT_TRUE(s().wait_quiet(300ms));
    s().key("x");
    expect_ended_after_a_report(s());
    EXPECT_EQ(s().cursor(), (position{22, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    while_printing, cable_pulled,
    ::testing::Values(cable_case{"before_the_first_byte", cable_point::first_byte},
                      cable_case{"before_the_second_copy", cable_point::second_copy}),
    [](const auto& info) { return std::string(info.param.name); });

// The printer's far end going away in the middle of a label: a FIFO whose reader takes exactly
// k bytes of the copy and goes. The printer got exactly those bytes, and the loss is reported as
// the broken pipe it is (EPIPE) in that copy, or, where the FIFO had taken the whole copy before
// the reader went, at the next byte sent, the first of the copy printed again.
struct reader_gone_case {
    const char* name;
    std::size_t k;
};

std::ostream& operator<<(std::ostream& out, const reader_gone_case& c) {
    return out << c.name;
}

class reader_gone : public program_test, public ::testing::WithParamInterface<reader_gone_case> {};

TEST_P(reader_gone, reports_a_device_io_error_after_exactly_the_bytes_it_took) {
    const std::string label = label_bytes("AB");
    const std::size_t k = GetParam().k;
    ASSERT_LT(k, label.size());
    fifo_printer fifo;
    session_options options;
    options.lpt1 = fifo.path();
    start(options);
    confirm_label("AB");
    s().key("Enter");
    ASSERT_TRUE(fifo.take(k)) << "took " << fifo.received().size() << " bytes\n" << s().dump();
    fifo.go_away();

    const auto reported = [&] { return s().row(20).starts_with(hit_any_key); };
    ASSERT_TRUE(s().wait_until([&] {
        return reported() || prompt_shows(s(), 16, again_prompt, {16, 40});
    })) << s().dump();
    if (!reported()) {
        s().send("y\r");
        ASSERT_TRUE(s().wait_until(reported)) << s().dump();
    }
    EXPECT_EQ(trimmed(s(), 16), printing_notice);
    EXPECT_EQ(trimmed(s(), 17), "");
    EXPECT_TRUE(is_report(s(), 18, "Device I/O error")) << trimmed(s(), 18);
    EXPECT_EQ(fifo.received(), label.substr(0, k));
    ASSERT_TRUE(s().wait_quiet(300ms));
    s().key("x");
    expect_ended_after_a_report(s());
    EXPECT_EQ(s().cursor(), (position{22, 1}));
}

// From 1 byte up: before the first byte the reader's going would be a FIFO without a reader at
// the open (Device unavailable), a case of its own.
INSTANTIATE_TEST_SUITE_P(while_printing, reader_gone,
                         ::testing::Values(reader_gone_case{"after_the_first_byte", 1},
                                           reader_gone_case{"mid_line", 33},
                                           reader_gone_case{"before_the_last_byte", 65}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The terminal hanging up.

enum class hang_up_point { typing, escape_sequence, paste, paper_prompt, return_prompt };

struct hang_up_case {
    const char* name;
    hang_up_point point;
    // true: the terminal is the program's controlling terminal and the hang-up sends SIGHUP;
    // false: the program only finds its reads ending.
    bool controlling_terminal;
};

std::ostream& operator<<(std::ostream& out, const hang_up_case& c) {
    return out << c.name;
}

class hang_up : public program_test, public ::testing::WithParamInterface<hang_up_case> {};

TEST_P(hang_up, ends_the_program_without_spinning) {
    const hang_up_case& c = GetParam();
    const auto cpu_before = reaped_children_cpu();
    session_options options;
    options.controlling_terminal = c.controlling_terminal;
    start(options);
    s().type("AB");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; })) << s().dump();
    switch (c.point) {
    case hang_up_point::typing:
        break;
    case hang_up_point::escape_sequence:
        // The first bytes of Ctrl-Right: the key decoder waits for the rest.
        s().send("\x1b[1;5");
        break;
    case hang_up_point::paste:
        // Keys typed ahead faster than the program takes them: it is busy when the line goes.
        s().send(std::string(4000, 'x'));
        break;
    case hang_up_point::paper_prompt:
        s().key("Enter");
        ASSERT_TRUE(wait_for_prompt(16, confirm_prompt, {16, 26})) << s().dump();
        s().send("y\r");
        ASSERT_TRUE(s().wait_for_row(18, paper_hint)) << s().dump();
        break;
    case hang_up_point::return_prompt:
        s().key("Ctrl-c");
        ASSERT_TRUE(s().wait_for_row(14, hit_any_key)) << s().dump();
        ASSERT_TRUE(s().wait_quiet(300ms)); // past the pause, in the wait for the key
        break;
    }
    const pid_t pid = s().pid();
    s().hang_up();
    const bool ended = s().wait_for_exit(5s);
    if (!ended) {
        const auto state = process_state(pid);
        FAIL() << "still running 5 s after the hang-up, state " << state.value_or('?');
    }
    const auto cpu = reaped_children_cpu() - cpu_before;
    EXPECT_LT(cpu, 200ms) << "CPU used over the whole run: " << cpu.count() << " us";
    const exit_info& end = *s().exit_status();
    if (c.controlling_terminal && end.signaled()) {
        EXPECT_EQ(end.signal(), SIGHUP) << end.describe();
    } else {
        ASSERT_TRUE(end.exited()) << end.describe();
        EXPECT_EQ(end.code(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    while_waiting, hang_up,
    ::testing::Values(
        hang_up_case{"after_keys", hang_up_point::typing, true},
        hang_up_case{"after_keys_no_controlling_terminal", hang_up_point::typing, false},
        hang_up_case{"mid_escape_sequence", hang_up_point::escape_sequence, true},
        hang_up_case{"mid_escape_sequence_no_controlling_terminal", hang_up_point::escape_sequence,
                     false},
        hang_up_case{"mid_paste", hang_up_point::paste, true},
        hang_up_case{"mid_paste_no_controlling_terminal", hang_up_point::paste, false},
        hang_up_case{"at_the_paper_prompt", hang_up_point::paper_prompt, true},
        hang_up_case{"at_the_paper_prompt_no_controlling_terminal", hang_up_point::paper_prompt,
                     false},
        hang_up_case{"at_the_return_prompt", hang_up_point::return_prompt, true},
        hang_up_case{"at_the_return_prompt_no_controlling_terminal", hang_up_point::return_prompt,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A storm of resizes while typing.

// The keys typed in the storm: text, and moves and edits that rewrite the line.
const std::vector<std::string_view> storm_keys = {
    "C", "a", "b",    "l",   "e", "Space", "7", "Space", "w",    "e",         "s",
    "t", "y", "Home", "Ins", "<", "End",   ">", "Left",  "Left", "Backspace", "Right",
};

TEST(resize_storm, ends_with_the_screen_of_a_run_never_resized) {
    printer_stand_in unused_printer;
    session_options options;
    options.printer = &unused_printer;

    terminal_session calm(options);
    ASSERT_TRUE(calm.wait_until([&] {
        return prompt_shows(calm, 16, entry_prompt, {13, 1});
    })) << calm.dump();
    for (auto k : storm_keys) {
        calm.key(k);
    }
    // "Cable 7 westy", "<" inserted at the start, ">" at the end, two left, the "t" taken out
    // and one right: the cursor stands on the ">".
    ASSERT_TRUE(calm.wait_until([&] {
        return trimmed(calm, 13) == "<Cable 7 wesy>" && calm.cursor() == position{13, 14} &&
               calm.cursor_visible();
    })) << calm.dump();
    ASSERT_TRUE(calm.wait_quiet(200ms));
    const screen_image want = image_of(calm);

    terminal_session storm(options);
    ASSERT_TRUE(storm.wait_until([&] {
        return prompt_shows(storm, 16, entry_prompt, {13, 1});
    })) << storm.dump();
    struct size {
        int rows, cols;
    };
    constexpr size sizes[] = {{5, 20}, {50, 132}, {24, 80}, {25, 80}};
    std::size_t next_key = 0;
    for (int i = 0; i < 200; ++i) {
        const size& z = sizes[i % 4];
        storm.resize(z.rows, z.cols);
        if (i % 9 == 4 && next_key < storm_keys.size()) {
            storm.key(storm_keys[next_key++]);
        }
    }
    while (next_key < storm_keys.size()) {
        storm.key(storm_keys[next_key++]);
    }
    ASSERT_EQ(storm.rows(), 25);
    ASSERT_EQ(storm.cols(), 80);
    const bool settled =
        storm.wait_until([&] { return difference(want, image_of(storm)).empty(); });
    EXPECT_TRUE(settled) << difference(want, image_of(storm)) << "\n" << storm.dump();
    // At least one whole redraw: the screen erased whole (CSI 2 J) more often than the calm run's
    // start and clears. How many is the program's to choose: under load it rightly takes several
    // resizes as one.
    const auto erasures = [](const std::string& bytes) {
        std::size_t n = 0;
        for (std::size_t at = bytes.find("\x1b[2J"); at != std::string::npos;
             at = bytes.find("\x1b[2J", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_GT(erasures(storm.output()), erasures(calm.output()))
        << "no redraw seen: the storm's screen was erased whole " << erasures(storm.output())
        << " times, the calm one's " << erasures(calm.output());

    // On a larger terminal the same screen stands at the top left, with nothing around it.
    storm.resize(50, 132);
    const auto larger_shows_it = [&] {
        for (int r = 1; r <= 50; ++r) {
            for (int c = 1; c <= 132; ++c) {
                const cell x = storm.at(r, c);
                if (r <= 25 && c <= 80 ? !same_cell(x, want.cells[(r - 1) * 80 + c - 1])
                                       : x.text != " ") {
                    return false;
                }
            }
        }
        return storm.cursor() == want.cursor;
    };
    EXPECT_TRUE(storm.wait_until(larger_shows_it)) << storm.dump();
    storm.resize(25, 80);
    EXPECT_TRUE(storm.wait_until([&] { return difference(want, image_of(storm)).empty(); }))
        << difference(want, image_of(storm)) << "\n"
        << storm.dump();

    // The line itself came through whole: both runs accept the same text.
    calm.key("Enter");
    storm.key("Enter");
    ASSERT_TRUE(calm.wait_until([&] {
        return prompt_shows(calm, 16, confirm_prompt, {16, 26});
    })) << calm.dump();
    ASSERT_TRUE(storm.wait_until([&] {
        return prompt_shows(storm, 16, confirm_prompt, {16, 26});
    })) << storm.dump();
    EXPECT_EQ(trimmed(storm, 13), "<Cable 7 wesy>");
    EXPECT_EQ(trimmed(storm, 14), "--------------");
    ASSERT_TRUE(calm.wait_quiet(100ms));
    const screen_image confirmed = image_of(calm);
    EXPECT_TRUE(storm.wait_until([&] { return difference(confirmed, image_of(storm)).empty(); }))
        << difference(confirmed, image_of(storm)) << "\n"
        << storm.dump();
}

// ---------------------------------------------------------------------------------------------
// SIGSTOP and SIGCONT while the program waits.

class stop_and_continue : public program_test {
protected:
    // Stops the program, lets another program write over its screen meanwhile (as a shell
    // reporting the stop would, leaving its own colours and cursor behind), continues it and
    // waits for the screen it had before.
    void stop_scribble_continue() {
        ASSERT_TRUE(s().wait_quiet(200ms));
        const screen_image before = image_of(s());
        s().signal(SIGSTOP);
        ASSERT_TRUE(eventually(s(), [&] { return process_state(s().pid()) == 'T'; }))
            << "the program does not stop";

        const std::string path = terminal_path(s().pid());
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        const std::string scribble =
            "\r\n[1]+  Stopped                 ostrevankalis\r\n\x1b[1;31;44m\x1b[H\x1b[2J"
            "$ fg\r\n\x1b[?25h\x1b[5 q";
        EXPECT_EQ(::write(fd, scribble.data(), scribble.size()),
                  static_cast<ssize_t>(scribble.size()));
        ::close(fd);
        ASSERT_TRUE(s().wait_for_row(1, "$ fg")) << s().dump();
        EXPECT_EQ(process_state(s().pid()), 'T') << "still stopped while the screen is written";

        s().signal(SIGCONT);
        EXPECT_TRUE(s().wait_until([&] { return difference(before, image_of(s())).empty(); }))
            << difference(before, image_of(s())) << "\n"
            << s().dump();
    }
};

TEST_F(stop_and_continue, at_the_entry_the_line_is_whole_and_typing_goes_on) {
    start();
    s().type("AB");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; })) << s().dump();
    stop_scribble_continue();
    s().type("C");
    s().key("Enter");
    ASSERT_TRUE(wait_for_prompt(16, confirm_prompt, {16, 26})) << s().dump();
    EXPECT_EQ(trimmed(s(), 13), "ABC");
    EXPECT_EQ(trimmed(s(), 14), "---");
}

TEST_F(stop_and_continue, at_the_paper_prompt_the_next_key_prints) {
    start();
    enter_label("AB");
    s().type("y");
    s().key("Enter");
    ASSERT_TRUE(s().wait_for_row(18, paper_hint)) << s().dump();
    stop_scribble_continue();
    EXPECT_EQ(printer.received(), "") << "the continue is not a key";
    s().key("Enter");
    ASSERT_TRUE(s().wait_until([&] {
        return printer.received().size() >= 66 && prompt_shows(s(), 16, again_prompt, {16, 40});
    })) << s().dump();
    EXPECT_EQ(printer.received(), label_bytes("AB"));
}

// ---------------------------------------------------------------------------------------------
// A paste of random bytes into the entry.

// What is pasted: any bytes at all, or mostly printable text with any bytes strewn in, which
// fills the line up to its limit again and again.
enum class paste_kind { any_bytes, mostly_text };

struct paste_case {
    const char* name;
    paste_kind kind;
    std::uint32_t seed;
};

std::ostream& operator<<(std::ostream& out, const paste_case& c) {
    return out << c.name;
}

// n bytes from a fixed seed (the generator's output is the same everywhere); without Enter and
// Ctrl-C the paste stays in the entry line.
std::string random_bytes(std::size_t n, paste_case c, bool with_enter_and_break) {
    std::mt19937 generator(c.seed);
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        int b = static_cast<int>(generator() >> 24);
        if (c.kind == paste_kind::mostly_text && b < 243) {
            b = 0x20 + static_cast<int>(generator() % 95);
        }
        if (!with_enter_and_break && (b == 3 || b == 13)) {
            continue;
        }
        out += static_cast<char>(b);
    }
    return out;
}

class random_paste : public program_test {
protected:
    // The index in the line of the cell the cursor is on: the line starts at row 13, column 1.
    static int index_of(position p) {
        EXPECT_GE(p.row, 13);
        return (p.row - 13) * 80 + p.col - 1;
    }

    // The entry screen outside the line's cells. A line of at most 255 characters from row 13,
    // column 1 ends in column 15 of row 16, so every cell from there on, and the banner above,
    // stay as the entry screen drew them. Row 25 is left out: Ctrl-T switches the key line.
    std::string damage_beyond_the_line(const screen_image& entry) const {
        const screen_image now = image_of(*session);
        std::ostringstream out;
        for (int r = 1; r <= 24; ++r) {
            if (r >= 13 && r <= 15) {
                continue;
            }
            for (int c = (r == 16 ? 16 : 1); c <= 80; ++c) {
                const std::size_t i =
                    static_cast<std::size_t>(r - 1) * 80 + static_cast<std::size_t>(c - 1);
                if (!same_cell(entry.cells[i], now.cells[i])) {
                    out << "cell " << r << "," << c << ": " << describe(now.cells[i]) << ", not "
                        << describe(entry.cells[i]);
                    return out.str();
                }
            }
        }
        return {};
    }
};

class random_paste_in_the_entry : public random_paste,
                                  public ::testing::WithParamInterface<paste_case> {};

TEST_P(random_paste_in_the_entry, stays_within_255_characters_and_takes_a_text_afterwards) {
    start();
    const screen_image entry = image_of(s());
    const std::string paste = random_bytes(100'000, GetParam(), false);
    // The line editor waits for a key: the mark shows.
    const auto line_waits = [&] { return s().cursor_visible(); };
    const auto began = clock::now();
    // After each piece, once the program has caught up with it, the screen shows the line.
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < paste.size(); at += chunk) {
        s().send(std::string_view(paste).substr(at, chunk));
        ASSERT_TRUE(caught_up(s(), line_waits)) << "still busy after byte " << at + chunk;
        ASSERT_TRUE(s().running()) << s().exit_status()->describe() << " after byte " << at;
        ASSERT_EQ(damage_beyond_the_line(entry), "") << "after byte " << at + chunk << "\n"
                                                     << s().dump();
        ASSERT_LE(index_of(s().cursor()), 255) << "after byte " << at + chunk;
    }
    const auto taken = clock::now() - began;
    EXPECT_LT(taken, 15s) << "the paste took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()
                          << " ms";

    // The line's end tells its length.
    s().key("End");
    ASSERT_TRUE(caught_up(s(), line_waits));
    EXPECT_LE(index_of(s().cursor()), 255)
        << "cursor at the end of the line: " << s().cursor().row << "," << s().cursor().col;

    s().key("Esc");
    ASSERT_TRUE(s().wait_until([&] {
        return s().cursor() == position{13, 1} && s().cursor_visible() && trimmed(s(), 13).empty();
    })) << s().dump();
    EXPECT_EQ(trimmed(s(), 15), "");
    EXPECT_EQ(s().text(16, 1, 15), std::string(15, ' '));
    s().type("OK");
    s().key("Enter");
    ASSERT_TRUE(wait_for_prompt(16, confirm_prompt, {16, 26})) << s().dump();
    EXPECT_EQ(trimmed(s(), 13), "OK");
    EXPECT_EQ(trimmed(s(), 14), "--");

    s().key("Ctrl-c");
    ASSERT_TRUE(s().wait_for_row(17, hit_any_key)) << s().dump();
    ASSERT_TRUE(s().wait_quiet(300ms));
    s().key("x");
    expect_ended_cleanly();
}

INSTANTIATE_TEST_SUITE_P(one_hundred_thousand_bytes, random_paste_in_the_entry,
                         ::testing::Values(paste_case{"any_bytes", paste_kind::any_bytes, 20240607},
                                           paste_case{"mostly_text", paste_kind::mostly_text,
                                                      4242}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(random_paste, with_enter_and_ctrl_c_in_it_ends_cleanly_wherever_it_leads) {
    // The paste goes on until the program has ended, so some of it, Ctrl-C among it, reaches the
    // terminal after the hand-back: what the shell would read next, not the program's affair.
    session_options options;
    options.signal_keys = false;
    start(options);
    const std::string paste = random_bytes(100'000, {"any_bytes", paste_kind::any_bytes, 7}, true);
    // Small pieces, each sent only while the program still reads: once it has ended, nothing
    // takes the terminal's input any more.
    constexpr std::size_t chunk = 256;
    std::size_t sent = 0;
    while (sent < paste.size()) {
        s().pump();
        if (!s().running()) {
            break;
        }
        s().send(std::string_view(paste).substr(sent, chunk));
        sent += chunk;
    }
    // Wherever the paste has left it, Ctrl-C breaks a line, starts printing at the paper prompt
    // or ends the return prompt: a few of them, each after the last has been dealt with, end it.
    for (int i = 0; i < 8 && !s().wait_for_exit(500ms); ++i) {
        s().key("Ctrl-c");
    }
    ASSERT_FALSE(s().running()) << "sent " << sent << " bytes\n" << s().dump();
    expect_ended_cleanly();
}

} // namespace
} // namespace e2e
