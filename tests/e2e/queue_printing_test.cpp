// Printing to a CUPS queue and to a network printer end to end: the program with LPT1 set to
// cups:NAME or socket://HOST:PORT, against a private cupsd and a TCP listener of the tests' own.

#include "e2e/batch_run.h"
#include "e2e/failed_run.h"
#include "e2e/program_fixture.h"
#include "pdf_output.h"
#include "print_servers.h"

#include <csignal>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace e2e {
namespace {

class queue_printing : public program_test {
protected:
    void wait_for_again() {
        ASSERT_TRUE(s().wait_until([&] { return at_again_prompt(); }));
    }

    // A label printed on a network printer, whose connection is then dropped: the copy went out
    // whole (60 bytes), the next byte meets the reset.
    // The printer reads part of the copy and resets, before it has closed the job.
    void print_and_drop_the_line(print_servers::tcp_listener& listener) {
        start_with("socket://" + listener.address());
        print_a_label("R");
        ASSERT_TRUE(listener.accept_connection());
        ASSERT_TRUE(listener.read_exactly(60));
        listener.reset_connection();
    }

    // The report under "Printing...", the return prompt, and after a key the diagnostic (a
    // regular expression) and status 1.
    void expect_report(const std::string& message, const std::string& diagnostic) {
        ASSERT_TRUE(s().wait_for_row(20, hit_any_key)) << s().dump();
        EXPECT_TRUE(std::regex_match(trimmed(s(), 18), std::regex(report_pattern(message))))
            << s().dump();
        ASSERT_TRUE(s().wait_quiet(300ms));
        s().key("x");
        expect_failed_run(s(), 21, diagnostic);
    }
};

class cups_printing : public queue_printing {
protected:
    print_servers::private_cupsd cupsd;

    void SetUp() override {
        if (!cupsd.available()) {
            GTEST_SKIP() << cupsd.why_not();
        }
        ASSERT_TRUE(cupsd.add_queue("labels")) << cupsd.log_tail();
    }
};

TEST_F(cups_printing, each_copy_prints_as_one_job_while_the_reprint_question_waits) {
    start_with("cups:labels");
    print_a_label("PUMP 3");
    wait_for_again();
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_TRUE(s().running());
    EXPECT_TRUE(at_again_prompt()) << "printed before the operator answers";

    print_again();
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 2)) << cupsd.log_tail();
    finish_run();
    EXPECT_EQ(cupsd.jobs("labels"),
              (std::vector<std::string>{label_bytes("PUMP 3"), label_bytes("PUMP 3")}));
}

TEST_F(cups_printing, the_default_destination) {
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-d", "labels"}));
    start_with("cups:");
    print_a_label("A");
    wait_for_again();
    finish_run();
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes("A")});
}

// A batch goes to the queue as one job; a job the server aborts fails the batch, with none of
// its labels counted as printed.
TEST_F(cups_printing, a_batch_is_one_job_and_shares_its_fate) {
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-n", "2", "-P", "cups:labels", "A", "B"}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    const std::string a = label_bytes("A");
    const std::string b = label_bytes("B");
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{a + a + b + b});

    ASSERT_TRUE(cupsd.add_failing_queue("broken")) << cupsd.log_tail();
    const batch_run::result f =
        batch_run::run({.args = {"--print", "-P", "cups:broken", "A", "B"}});
    EXPECT_TRUE(f.exited(1)) << f.describe();
    EXPECT_TRUE(std::regex_match(
        f.err, std::regex("ostrevankalis: cups:broken: Device I/O error "
                          "\\(job [0-9]+ \\(2 labels\\) aborted: .*\\); 0 of 2 labels "
                          "printed; the next is argument 4\n")))
        << f.err;
}

TEST_F(cups_printing, a_missing_queue_is_unavailable) {
    start_with("cups:missing");
    print_a_label("Q");
    expect_report("Device unavailable", "cups:missing: The printer or class does not exist\\.");
}

TEST_F(cups_printing, a_rejecting_queue_is_unavailable) {
    ASSERT_TRUE(cupsd.run_tool({"cupsreject", "labels"}));
    start_with("cups:labels");
    print_a_label("Q");
    expect_report("Device unavailable", "cups:labels: the queue is not accepting jobs.*");
    EXPECT_TRUE(cupsd.jobs("labels").empty());
}

TEST_F(cups_printing, a_stopped_server_is_unavailable) {
    cupsd.stop();
    start_with("cups:labels");
    print_a_label("Q");
    expect_report("Device unavailable", "cups:labels: no print server at .*");
}

// A disabled printer (cupsdisable): the queue's own state is the report, at once, with the
// server's message, and nothing is queued to print when someone enables it.
TEST_F(cups_printing, a_disabled_printer_is_unavailable_at_once) {
    ASSERT_TRUE(cupsd.run_tool({"cupsdisable", "labels"}));
    start_with("cups:labels");
    print_a_label("PUMP 3");
    expect_report("Device unavailable", "cups:labels: the printer is stopped: Paused");
    EXPECT_EQ(cupsd.active_jobs("labels"), 0U);
}

// A copy held by the queue for release is handed over: the dialogue goes on, and once the
// terminal is handed back one line says where the label waits.
TEST_F(cups_printing, a_copy_held_by_the_queue_is_told_after_the_run) {
    ASSERT_TRUE(cupsd.add_held_queue("release")) << cupsd.log_tail();
    start_with("cups:release");
    print_a_label("H");
    wait_for_again();
    finish_run();
    EXPECT_TRUE(std::regex_search(s().dump(), std::regex("ostrevankalis: cups:release: job "
                                                         "[0-9]+ is held by the queue")))
        << s().dump();
    EXPECT_EQ(cupsd.active_jobs("release"), 1U);
}

// The server's message may hold any byte: none of them acts on the terminal.
TEST_F(cups_printing, a_printer_state_message_with_control_bytes_is_shown_harmless) {
    ASSERT_TRUE(cupsd.run_tool({"cupsdisable", "-r", "Paused\x1b[2J\a", "labels"}));
    const batch_run::result r = batch_run::run({.args = {"--print", "-P", "cups:labels", "A"}});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\a'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ostrevankalis: cups:labels: Device unavailable (the printer is "
                         "stopped: Paused"),
              std::string::npos)
        << r.err;
}

// A batch larger than the server takes (its MaxRequestSize): none of its labels reached the
// printer, none is counted, the reason is the server's refusal, and nothing stays queued.
TEST_F(queue_printing, a_batch_the_server_refuses_midway_counts_no_label) {
    print_servers::private_cupsd cupsd("MaxRequestSize 4k");
    if (!cupsd.available()) {
        GTEST_SKIP() << cupsd.why_not();
    }
    ASSERT_TRUE(cupsd.add_queue("labels")) << cupsd.log_tail();
    std::vector<std::string> args = {"--print", "-n", "200", "-P", "cups:labels", "PUMP 3"};
    const batch_run::result r = batch_run::run({.args = args});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("ostrevankalis: cups:labels: Device I/O "
                                           "error \\(job [1-9][0-9]* not sent: .+\\); 0 of "
                                           "200 labels printed; the next is argument [0-9]+\n")))
        << r.err;
    EXPECT_EQ(r.err.find("successful-ok"), std::string::npos) << r.err;
    EXPECT_EQ(cupsd.active_jobs("labels"), 0U) << "cancelled, never pending";
    EXPECT_TRUE(cupsd.jobs("labels").empty());
}

// The port of the server named by CUPS_SERVER is kept in the diagnostic.
TEST_F(queue_printing, a_server_not_there_is_named_with_its_port) {
    print_servers::refused_port refused;
    session_options options;
    options.lpt1 = "cups:labels";
    options.env = {{"CUPS_SERVER", "localhost:" + std::to_string(refused.port())}};
    start(options);
    print_a_label("Q");
    expect_report("Device unavailable",
                  "cups:labels: no print server at localhost:" + std::to_string(refused.port()));
}

// A batch waits for its job, and a stop cancels it: none of its labels comes out later, and
// none is counted.
TEST_F(cups_printing, a_stopped_batch_cancels_its_job) {
    ASSERT_TRUE(cupsd.add_queue("busy", "", true)) << cupsd.log_tail();
    batch_run::child run({.args = {"--print", "-P", "cups:busy", "A", "B"}});
    ASSERT_TRUE(cupsd.wait_for_jobs("busy", 1)) << cupsd.log_tail();
    run.kill(SIGINT);
    const batch_run::result r = run.finish(std::chrono::seconds(10));
    EXPECT_TRUE(r.signaled(SIGINT)) << r.describe();
    EXPECT_EQ(r.err,
              "ostrevankalis: stopped by SIGINT; 0 of 2 labels printed; the next is argument 4\n");
    EXPECT_EQ(cupsd.active_jobs("busy"), 0U) << "cancelled, never pending";
}

// A server that dies while the batch's job waits and stays away for the time-out: its job
// cannot be cancelled, so the report names it as one that may still print, counts no label and
// names no next one.
TEST_F(cups_printing, a_server_gone_while_the_batch_waits_counts_no_label) {
    ASSERT_TRUE(cupsd.add_queue("busy", "", true)) << cupsd.log_tail();
    batch_run::child run({.args = {"--print", "-P", "cups:busy", "A", "B"}});
    ASSERT_TRUE(cupsd.wait_for_jobs("busy", 1)) << cupsd.log_tail();
    cupsd.stop();
    const batch_run::result r = run.finish(std::chrono::seconds(45));
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("ostrevankalis: cups:busy: Device unavailable \\(job [0-9]+ \\(2 "
                          "labels\\) may still print when the print server is back: check "
                          "lpstat -o before printing again\\); 0 of 2 labels printed; up to 2 "
                          "more may have come out\n")))
        << r.err;
    EXPECT_EQ(r.err.find("successful-ok"), std::string::npos) << r.err;
}

// A job held for release is handed over: status 0, and one line says where it waits.
TEST_F(cups_printing, a_batch_held_by_the_queue_is_handed_over_with_one_line) {
    ASSERT_TRUE(cupsd.add_held_queue("release")) << cupsd.log_tail();
    const batch_run::result r = batch_run::run({.args = {"--print", "-P", "cups:release", "A"}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ostrevankalis: cups:release: job [0-9]+ "
                                                   "\\(1 label\\) is held by the queue; it "
                                                   "prints when it is released\n")))
        << r.err;
}

TEST_F(cups_printing, a_queue_with_a_driver_prints_the_label_as_lp_prints_its_text) {
    if (!cupsd.drivers_available() || !pdf_output::poppler_available()) {
        GTEST_SKIP() << "needs cups-filters and poppler-utils";
    }
    ASSERT_TRUE(cupsd.add_pdf_queue("office")) << cupsd.log_tail();
    start_with("cups:office");
    print_a_label("\u00fc\u00bd"); // typed as UTF-8, code page 437 0x81 0xAB in the label
    wait_for_again();
    finish_run();
    ASSERT_TRUE(cupsd.wait_for_jobs("office", 1)) << cupsd.log_tail();

    // The same label as a UTF-8 text file, printed by lp on the same queue.
    const std::string border = "+" + std::string(18, '-') + "+\r\n";
    const temporary_file text(border + "|  \u00fc\u00bd          \u00fc\u00bd  |\r\n" + border);
    ASSERT_TRUE(cupsd.run_tool({"lp", "-d", "office", text.path()})) << cupsd.log_tail();
    ASSERT_TRUE(cupsd.wait_for_jobs("office", 2)) << cupsd.log_tail();

    const auto jobs = cupsd.jobs("office");
    const std::string ours = pdf_output::first_page_grey(jobs[0]);
    const std::string lps = pdf_output::first_page_grey(jobs[1]);
    ASSERT_FALSE(ours.empty()) << "no PDF from the program's job";
    ASSERT_FALSE(lps.empty()) << "no PDF from lp's job";
    EXPECT_TRUE(ours == lps) << "the label does not print as lp prints its text";
    // Not two blank pages: the page has ink on it (past the image's three header lines).
    std::size_t pixels = 0;
    for (int line = 0; line < 3 && pixels != std::string::npos; ++line) {
        pixels = ours.find('\n', pixels == 0 ? 0 : pixels + 1);
    }
    ASSERT_NE(pixels, std::string::npos);
    EXPECT_NE(ours.find_first_not_of('\xff', pixels + 1), std::string::npos) << "a blank page";
}

TEST_F(cups_printing, a_job_the_server_aborts_ends_the_run_with_the_report_and_status_1) {
    ASSERT_TRUE(cupsd.add_failing_queue("broken")) << cupsd.log_tail();
    start_with("cups:broken");
    print_a_label("S");
    // Found at the end of the copy, or at the latest at the end of the run.
    ASSERT_TRUE(s().wait_until([&] {
        return s().row(20).starts_with(hit_any_key) || at_again_prompt();
    })) << s().dump();
    if (at_again_prompt()) {
        answer("n", 16, another_prompt, after(16, another_prompt));
        answer("n", 21, end_prompt, after(21, end_prompt));
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] { return s().contains(std::string(hit_any_key)); }))
            << s().dump();
        ASSERT_TRUE(s().wait_quiet(300ms));
        s().key("x");
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        EXPECT_EQ(s().exit_status()->code(), 1);
        EXPECT_TRUE(s().contains("ostrevankalis: cups:broken: job ")) << s().dump();
        return;
    }
    expect_report("Device I/O error",
                  "cups:broken: job [0-9]+ aborted: the printer refused the document");
}

TEST_F(cups_printing, with_lpt1_unset_and_no_parallel_port_the_default_destination_prints) {
    struct stat st {};
    if (::stat("/dev/lp0", &st) == 0) {
        GTEST_SKIP() << "this machine has a parallel port";
    }
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-d", "labels"}));
    session_options options;
    options.printer = nullptr;
    session = std::make_unique<terminal_session>(options); // LPT1 unset
    ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
    print_a_label("T");
    wait_for_again();
    finish_run();
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes("T")});
}

// Each copy is a job on a connection of its own, as a printer's raw port takes jobs: "again?"
// comes only once the printer has closed the job's connection, having read all of it.
TEST_F(queue_printing, a_network_printer_takes_each_copy_as_a_job_of_its_own) {
    print_servers::tcp_listener listener;
    start_with("socket://" + listener.address());
    print_a_label("PUMP 3");
    ASSERT_TRUE(listener.accept_connection());
    ASSERT_TRUE(listener.read_until_closed()) << "the job's end sent after its last byte";
    EXPECT_FALSE(at_again_prompt()) << "printed before the printer closed";
    listener.close_connection();
    wait_for_again();
    s().type("y");
    s().key("Enter");
    ASSERT_TRUE(listener.accept_connection());
    ASSERT_TRUE(listener.read_until_closed());
    listener.close_connection();
    wait_for_again();
    finish_run();
    EXPECT_EQ(listener.received(), label_bytes("PUMP 3") + label_bytes("PUMP 3"));
}

TEST_F(queue_printing, a_refused_connection_is_unavailable) {
    print_servers::refused_port refused;
    start_with("socket://127.0.0.1:" + std::to_string(refused.port()));
    print_a_label("Q");
    expect_report("Device unavailable", "socket://127\\.0\\.0\\.1:[0-9]+: Connection refused");
}

// A printer that resets before it has closed the job may have acknowledged bytes it never
// printed: the copy is reported at once, never called printed.
TEST_F(queue_printing, a_network_printer_that_resets_before_it_closes_fails_the_copy) {
    print_servers::tcp_listener listener;
    ASSERT_NO_FATAL_FAILURE(print_and_drop_the_line(listener));
    expect_report("Device I/O error", "socket://127\\.0\\.0\\.1:[0-9]+: Connection reset by peer");
    EXPECT_EQ(listener.received(), label_bytes("R").substr(0, 60));
}

} // namespace
} // namespace e2e
