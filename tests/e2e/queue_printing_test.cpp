// Printing to a CUPS queue and to a network printer end to end: the program with LPT1 set to
// cups:NAME or socket://HOST:PORT, against a private cupsd and a TCP listener of the tests' own.

#include "e2e/failed_run.h"
#include "e2e/program_fixture.h"
#include "print_servers.h"

#include <regex>
#include <string>
#include <vector>

namespace e2e {
namespace {

class queue_printing : public program_test {
protected:
    void start_with(const std::string& lpt1) {
        session_options options;
        options.lpt1 = lpt1;
        start(options);
    }

    bool at_again_prompt() {
        return s().row(16).starts_with(again_prompt) && s().cursor_visible() &&
               s().cursor() == after(16, again_prompt);
    }

    void wait_for_again() {
        ASSERT_TRUE(s().wait_until([&] { return at_again_prompt(); }));
    }

    // Asks for the label once more and waits until it has gone out and the question is back.
    void print_again() {
        const std::size_t mark = s().bytes_received();
        s().type("y");
        s().key("Enter");
        ASSERT_TRUE(s().wait_until([&] {
            return s().output_since(mark).find("Printing...") != std::string::npos &&
                   at_again_prompt();
        })) << s().dump();
    }

    void finish_run() {
        answer("n", 16, another_prompt, after(16, another_prompt));
        answer("n", 21, end_prompt, after(21, end_prompt));
        s().key("Enter");
        expect_ended_cleanly();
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

TEST_F(cups_printing, a_missing_queue_is_unavailable) {
    start_with("cups:missing");
    print_a_label("Q");
    expect_report("Device unavailable", "cups:missing: The printer or class does not exist\\.");
}

TEST_F(cups_printing, a_rejecting_queue_denies_permission) {
    ASSERT_TRUE(cupsd.run_tool({"cupsreject", "labels"}));
    start_with("cups:labels");
    print_a_label("Q");
    expect_report("Permission denied", "cups:labels: the queue is not accepting jobs");
    EXPECT_TRUE(cupsd.jobs("labels").empty());
}

TEST_F(cups_printing, a_stopped_server_is_unavailable) {
    cupsd.stop();
    start_with("cups:labels");
    print_a_label("Q");
    expect_report("Device unavailable", "cups:labels: no print server at .*");
}

TEST_F(queue_printing, a_network_printer_takes_the_labels_on_one_connection) {
    print_servers::tcp_listener listener;
    start_with("socket://" + listener.address());
    print_a_label("PUMP 3");
    wait_for_again();
    ASSERT_TRUE(listener.accept_connection());
    ASSERT_TRUE(listener.read_exactly(90)) << "sent at once, before the program ends";
    print_again();
    finish_run();
    EXPECT_TRUE(listener.read_until_closed());
    EXPECT_EQ(listener.received(), label_bytes("PUMP 3") + label_bytes("PUMP 3"));
}

TEST_F(queue_printing, a_refused_connection_is_unavailable) {
    print_servers::refused_port refused;
    start_with("socket://127.0.0.1:" + std::to_string(refused.port()));
    print_a_label("Q");
    expect_report("Device unavailable", "socket://127\\.0\\.0\\.1:[0-9]+: Connection refused");
}

TEST_F(queue_printing, a_network_printer_gone_between_copies_is_an_io_error) {
    print_servers::tcp_listener listener;
    start_with("socket://" + listener.address());
    print_a_label("R");
    wait_for_again();
    ASSERT_TRUE(listener.accept_connection());
    ASSERT_TRUE(listener.read_exactly(60));
    listener.reset_connection();
    s().type("y");
    s().key("Enter");
    expect_report("Device I/O error", "socket://127\\.0\\.0\\.1:[0-9]+: (Connection reset by peer|Broken pipe)");
    EXPECT_EQ(listener.received(), label_bytes("R"));
}

} // namespace
} // namespace e2e
