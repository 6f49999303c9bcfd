#pragma once

// The program under a pseudo-terminal of 80x25, with a pseudo-terminal as its printer, as an
// operator meets it: start it, type, read the screen back.

#include "e2e/harness.h"
#include "screen_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// A file of the test's own, removed again at the end: a printer, standard input or output.
class temporary_file {
public:
    explicit temporary_file(const std::string& contents = "") {
        char name[] = "/tmp/ostrevankalis_e2e_XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~temporary_file() { ::unlink(path_.c_str()); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    const std::string& path() const { return path_; }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

// A script run by bash with the program as $0: its status, standard output and standard error.
// SIGPIPE at its default, as a user's shell has it: a terminal_session earlier in the same test
// process ignores it, and an ignored signal would pass through bash to the program.
struct shell_result {
    int status = -1;
    std::string out, err;
};

inline shell_result shell(const std::string& script) {
    temporary_file out, err;
    const std::string command = "env --default-signal=PIPE bash -c '" + script + "' '" +
                                program_path() + "' >" + out.path() + " 2>" + err.path();
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.contents(), err.contents()};
}

// The system's texts that the tests wait for.
using screen_texts::again_prompt;
using screen_texts::another_prompt;
using screen_texts::confirm_prompt;
using screen_texts::end_prompt;
using screen_texts::entry_hint;
using screen_texts::entry_prompt;
using screen_texts::hit_any_key;
using screen_texts::instruction_1;
using screen_texts::instruction_2;
using screen_texts::instruction_3;
using screen_texts::paper_hint;
using screen_texts::paper_prompt;
using screen_texts::printing_notice;
using screen_texts::shown;
using screen_texts::stock_refusal;

// What the printer receives for one copy of a label of up to 31 characters.
inline std::string label_bytes(const std::string& text) {
    const std::string border = "+" + std::string(2 * text.size() + 14, '-') + "+\r\n";
    return border + "|  " + text + std::string(10, ' ') + text + "  |\r\n" + border;
}

// A fatal report's row, whatever the place it names.
inline std::string report_pattern(const std::string& message) {
    return message + " in module KESTRA   at address [0-9A-F]{4}:[0-9A-F]{4}";
}

// The cell right after a prompt written from column 1 of row r.
inline position after(int r, std::string_view prompt) {
    return {r, static_cast<int>(prompt.size()) + 1};
}

// Row r without its trailing blanks.
inline std::string trimmed(const terminal_session& s, int r) {
    std::string text = s.row(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

class program_test : public ::testing::Test {
protected:
    printer_stand_in printer;
    std::unique_ptr<terminal_session> session;

    terminal_session& s() { return *session; }

    // Starts the program and waits for the entry screen, the cursor waiting at row 13.
    void start(session_options options = {}) {
        options.printer = &printer;
        session = std::make_unique<terminal_session>(std::move(options));
        ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
    }

    // As start(), with LPT1 naming a printer other than the stand-in: a queue, a device, a path.
    void start_with(const std::string& lpt1) {
        session_options options;
        options.lpt1 = lpt1;
        start(options);
    }

    // Until row r begins with the text and the cursor waits, visible, at the given cell.
    bool wait_for_prompt(int r, std::string_view text, position cursor) {
        return s().wait_until([&] {
            return s().row(r).starts_with(text) && s().cursor_visible() && s().cursor() == cursor;
        });
    }

    // Types a label text and Enter, and waits for the confirmation question.
    void enter_label(std::string_view text) {
        s().type(text);
        s().key("Enter");
        ASSERT_TRUE(wait_for_prompt(16, confirm_prompt, {16, 26})) << s().dump();
    }

    // From the entry screen through a confirmed text to the paper prompt.
    void confirm_label(std::string_view text) {
        enter_label(text);
        s().type("y");
        s().key("Enter");
        ASSERT_TRUE(s().wait_for_row(18, paper_hint)) << s().dump();
    }

    // On to the printing of the label: a key at the paper prompt.
    void print_a_label(std::string_view text) {
        confirm_label(text);
        s().key("Enter");
    }

    // Answers a yes/no question and waits for the given prompt.
    void answer(std::string_view reply, int r, std::string_view next_prompt, position cursor) {
        s().type(reply);
        s().key("Enter");
        ASSERT_TRUE(wait_for_prompt(r, next_prompt, cursor)) << s().dump();
    }

    // The reprint question waits for its answer.
    bool at_again_prompt() {
        return s().row(16).starts_with(again_prompt) && s().cursor_visible() &&
               s().cursor() == after(16, again_prompt);
    }

    // Asks for the label once more and waits until it has gone out and the question is back.
    void print_again() {
        const std::size_t mark = s().bytes_received();
        s().type("y");
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] {
            return s().output_since(mark).find(printing_notice) != std::string::npos &&
                   at_again_prompt();
        })) << s().dump();
    }

    // From the reprint question: no other label, and the last key ends the run well.
    void finish_run() {
        answer("n", 16, another_prompt, after(16, another_prompt));
        answer("n", 21, end_prompt, after(21, end_prompt));
        s().key("Enter");
        expect_ended_cleanly();
    }

    // Gives a reply that is neither yes nor no: waits for the bell and the question asked again
    // on row r.
    void answer_other(std::string_view reply, int r, std::string_view prompt) {
        const int bells = s().bells();
        s().type(reply);
        s().key("Enter");
        const position cursor{r, static_cast<int>(prompt.size()) + 1};
        ASSERT_TRUE(s().wait_until([&] {
            return s().bells() == bells + 1 && s().row(r).starts_with(prompt) &&
                   s().cursor_visible() && s().cursor() == cursor;
        })) << "reply '"
            << reply << "'\n"
            << s().dump();
    }

    // The run is over by the signal, and the terminal's line settings and cursor are as found.
    void expect_ended_by_signal(int sig) {
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        ASSERT_TRUE(s().exit_status()->signaled()) << s().exit_status()->describe();
        EXPECT_EQ(s().exit_status()->signal(), sig);
        EXPECT_EQ(termios_difference(s().initial_line_settings(), s().line_settings()), "");
        EXPECT_TRUE(s().cursor_visible());
    }

    // The run is over with this status (1 after a printer failure's report), and the terminal
    // is as it was found.
    void expect_ended_cleanly(int status = 0) {
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        ASSERT_TRUE(s().exit_status()->exited()) << s().exit_status()->describe();
        EXPECT_EQ(s().exit_status()->code(), status);
        EXPECT_EQ(termios_difference(s().initial_line_settings(), s().line_settings()), "");
        EXPECT_TRUE(s().cursor_visible());
        EXPECT_FALSE(s().alternate_screen());
    }
};

} // namespace e2e
