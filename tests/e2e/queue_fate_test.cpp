// A queue job's fate end to end, the program with a private cupsd whose printers and server
// have the troubles real ones have, in the cases that need no time-out (the program's is 30 s):
// the report, the line on standard error, the status, the count, and the job's final state on
// the server. The cases that wait for the time-out are at the device (cups_job_fate_test).

#include "condition_wait.h"
#include "e2e/batch_run.h"
#include "e2e/failed_run.h"
#include "e2e/program_fixture.h"
#include "print_servers.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace e2e {
namespace {

using condition_wait::wait_until;
using print_servers::private_cupsd;

constexpr int job_canceled = 7;
constexpr int job_aborted = 8;
constexpr int job_completed = 9;

const std::string two_labels = label_bytes("A") + label_bytes("B");

class queue_fate : public program_test {
protected:
    std::unique_ptr<private_cupsd> server;

    private_cupsd& cupsd() { return *server; }

    // The private cupsd, with further lines of its cupsd.conf.
    void start_server(const std::string& settings = "") {
        server.reset(); // one at a time: each takes over CUPS_SERVER
        server = std::make_unique<private_cupsd>(settings);
        ASSERT_TRUE(server->available()) << server->why_not();
    }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server()); }
    void TearDown() override {
        session.reset(); // the program ends before its server
        server.reset();
    }

    // The dialogue prints one label; the copy printed, it goes on to "again?" and ends well.
    void expect_dialogue_prints(const std::string& queue, const std::function<void()>& meanwhile) {
        start_with("cups:" + queue);
        print_a_label("A");
        if (meanwhile) {
            meanwhile();
        }
        ASSERT_TRUE(s().wait_until([&] { return at_again_prompt(); }, 30s)) << s().dump();
        finish_run();
    }

    // The dialogue prints one label, which fails: the report, the return prompt, status 1.
    void expect_dialogue_fails(const std::string& queue, const std::string& diagnostic,
                               const std::function<void()>& meanwhile = {}) {
        start_with("cups:" + queue);
        print_a_label("A");
        if (meanwhile) {
            meanwhile();
        }
        ASSERT_TRUE(s().wait_until([&] { return s().contains(std::string(hit_any_key)); }, 30s))
            << s().dump();
        EXPECT_FALSE(s().contains(std::string(again_prompt))) << "the copy is no success";
        ASSERT_TRUE(s().wait_quiet(300ms));
        s().key("x");
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        EXPECT_EQ(s().exit_status()->code(), 1);
        EXPECT_TRUE(std::regex_search(
            s().dump(), std::regex("ostrevankalis: cups:" + queue + ": .*" + diagnostic)))
            << s().dump();
    }
};

// A queue under retry-job whose backend fails: the server holds the job to retry it, and after
// its retry limit aborts it. Never "held by the queue": the batch fails with no label counted,
// the dialogue with its report.
class queue_fate_retrying : public queue_fate, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server("JobRetryInterval 1\nJobRetryLimit 1"));
        ASSERT_TRUE(cupsd().add_retrying_queue("retrying", GetParam())) << cupsd().log_tail();
    }
};

TEST_P(queue_fate_retrying, a_job_retried_and_then_aborted_fails_in_a_batch_and_the_dialogue) {
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-P", "cups:retrying", "A", "B"}});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.err.find("held by the queue"), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ostrevankalis: cups:retrying: Device I/O "
                                                   "error \\(job [0-9]+ \\(2 labels\\) aborted"
                                                   ".*\\); 0 of 2 labels printed; the next is "
                                                   "argument 4\n")))
        << r.err;
    EXPECT_EQ(cupsd().job_state(cupsd().newest_job("retrying")), job_aborted);

    expect_dialogue_fails("retrying", "aborted");
    EXPECT_EQ(cupsd().job_state(cupsd().newest_job("retrying")), job_aborted);
}

INSTANTIATE_TEST_SUITE_P(backend_exit, queue_fate_retrying, ::testing::Values(1, 6),
                         [](const auto& info) { return "exit_" + std::to_string(info.param); });

// cupsd reloaded (SIGHUP) or stopped and started again while the job prints: the program
// connects again, finds the job's end, and the labels count as printed, once.
TEST_F(queue_fate, a_server_reloaded_or_restarted_while_the_job_prints_finds_its_end) {
    const struct {
        const char* what;
        std::function<void(private_cupsd&)> disturb;
    } cases[] = {
        {"reloaded", [](private_cupsd& c) { c.reload(); }},
        {"restarted",
         [](private_cupsd& c) {
             c.stop();
             ASSERT_TRUE(c.restart()) << c.why_not();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string queue = std::string("slow_") + c.what;
        ASSERT_TRUE(cupsd().add_slow_queue(queue, 30)) << cupsd().log_tail(); // 2 labels: 4 s
        batch_run::child run({.args = {"--print", "-P", "cups:" + queue, "A", "B"}});
        const int job = cupsd().wait_for_processing(queue);
        ASSERT_NE(job, 0) << cupsd().log_tail();
        c.disturb(cupsd());
        const batch_run::result r = run.finish(std::chrono::seconds(25));
        EXPECT_TRUE(r.exited(0)) << r.describe() << cupsd().log_tail();
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(cupsd().wait_for_job_state(job, job_completed));
        EXPECT_EQ(cupsd().jobs(queue), std::vector<std::string>{two_labels});

        // The dialogue, the same.
        expect_dialogue_prints(queue, [&] {
            ASSERT_NE(cupsd().wait_for_processing(queue), 0) << cupsd().log_tail();
            c.disturb(cupsd());
        });
        ASSERT_TRUE(cupsd().wait_for_jobs(queue, 2));
        EXPECT_EQ(cupsd().jobs(queue), (std::vector<std::string>{two_labels, label_bytes("A")}));
        session.reset();
    }
}

// A server that keeps no history (PreserveJobHistory No) forgets a job at its end, but its
// events still tell it: an aborted job, one the operator cancels and one whose queue is deleted
// are failures, with no label counted, and a job cancelled after its printer had started on it
// says that up to its labels may have come out.
TEST_F(queue_fate, without_job_history_an_abort_a_cancel_and_a_deleted_queue_are_failures) {
    ASSERT_NO_FATAL_FAILURE(start_server("PreserveJobHistory No"));
    ASSERT_TRUE(cupsd().add_failing_queue("broken")) << cupsd().log_tail();
    const batch_run::result aborted =
        batch_run::run({.args = {"--print", "-P", "cups:broken", "A", "B"}});
    EXPECT_TRUE(aborted.exited(1)) << aborted.describe();
    EXPECT_TRUE(
        std::regex_match(aborted.err, std::regex("ostrevankalis: cups:broken: .*job [0-9]+ \\(2 "
                                                 "labels\\).*aborted.*; 0 of 2 labels printed; "
                                                 "the next is argument 4\n")))
        << aborted.err;
    expect_dialogue_fails("broken", "aborted");
    session.reset();

    const struct {
        const char* what;
        std::function<bool(private_cupsd&, int job)> end_it;
    } cases[] = {
        {"cancelled by the operator",
         [](private_cupsd& c, int job) {
             return c.run_tool({"cancel", std::to_string(job)});
         }},
        {"its queue deleted",
         [](private_cupsd& c, int) {
             return c.run_tool({"lpadmin", "-x", "busy"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cupsd().add_queue("busy", "", true)) << cupsd().log_tail();
        const std::size_t before = cupsd().jobs("busy").size(); // the capture outlives the queue
        batch_run::child run({.args = {"--print", "-P", "cups:busy", "A", "B"}});
        ASSERT_TRUE(cupsd().wait_for_jobs("busy", before + 1)) << cupsd().log_tail();
        ASSERT_TRUE(c.end_it(cupsd(), cupsd().newest_job("busy"))) << cupsd().log_tail();
        const batch_run::result r = run.finish(std::chrono::seconds(20));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_TRUE(std::regex_search(r.err, std::regex("^ostrevankalis: cups:busy: .*job "
                                                        "[0-9]+ \\(2 labels\\)")))
            << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("0 of 2 labels printed; up to 2 "
                                                        "[^\n]*may have come out; the next "
                                                        "certain one is argument 4\n")))
            << r.err;
        EXPECT_EQ(cupsd().active_jobs("busy"), 0U);
        cupsd().run_tool({"lpadmin", "-x", "busy"});

        // The dialogue, the same: its copy failed.
        ASSERT_TRUE(cupsd().add_queue("busy", "", true)) << cupsd().log_tail();
        const std::size_t printed = cupsd().jobs("busy").size();
        expect_dialogue_fails("busy", "job [0-9]+", [&] {
            ASSERT_TRUE(cupsd().wait_for_jobs("busy", printed + 1)) << cupsd().log_tail();
            ASSERT_TRUE(c.end_it(cupsd(), cupsd().newest_job("busy"))) << cupsd().log_tail();
        });
        session.reset();
        cupsd().run_tool({"lpadmin", "-x", "busy"});
    }
}

// With the server's usual history, a queue deleted while our job still waits in it throws the
// job away: a failure, not a success without a word.
TEST_F(queue_fate, a_queue_deleted_while_our_job_is_queued_fails_the_batch) {
    ASSERT_TRUE(cupsd().add_queue("busy", "", true)) << cupsd().log_tail();
    const int ahead = cupsd().submit_job("busy", "someone else's");
    ASSERT_NE(ahead, 0) << cupsd().log_tail();
    ASSERT_TRUE(cupsd().wait_for_jobs("busy", 1)) << cupsd().log_tail();
    batch_run::child run({.args = {"--print", "-P", "cups:busy", "A", "B"}});
    int ours = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            ours = cupsd().newest_job("busy");
            return ours != ahead && ours != 0;
        },
        std::chrono::seconds(10), print_servers::ask_again))
        << cupsd().log_tail();
    ASSERT_TRUE(cupsd().run_tool({"lpadmin", "-x", "busy"}));
    const batch_run::result r = run.finish(std::chrono::seconds(20));
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ostrevankalis: cups:busy: .*job [0-9]+ "
                                                   "\\(2 labels\\).*; 0 of 2 labels printed; "
                                                   "the next is argument 4\n")))
        << r.err;
}

// After an out-of-paper job cancelled, media-empty-error stays on the idle printer (its
// backend was killed before it could clear it). Paper loaded, the next run prints, as lp does.
TEST_F(queue_fate, a_stale_out_of_paper_reason_does_not_refuse_a_healthy_job) {
    ASSERT_TRUE(cupsd().add_paper_out_queue("empty", std::chrono::seconds(60)));
    const int earlier = cupsd().submit_job("empty", "earlier");
    ASSERT_NE(earlier, 0) << cupsd().log_tail();
    ASSERT_TRUE(cupsd().wait_for_reason("empty", "media-empty-error")) << cupsd().log_tail();
    ASSERT_TRUE(cupsd().run_tool({"cancel", std::to_string(earlier)}));
    ASSERT_TRUE(cupsd().wait_for_job_state(earlier, job_canceled));
    ASSERT_TRUE(cupsd().wait_for_reason("empty", "media-empty-error")) << "left on the printer";
    ASSERT_TRUE(cupsd().add_queue("empty")) << cupsd().log_tail(); // paper loaded

    const batch_run::result r = batch_run::run({.args = {"--print", "-P", "cups:empty", "A", "B"}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(cupsd().wait_for_jobs("empty", 1)) << cupsd().log_tail();
    expect_dialogue_prints("empty", {});
    ASSERT_TRUE(cupsd().wait_for_jobs("empty", 2)) << cupsd().log_tail();
    EXPECT_EQ(cupsd().jobs("empty"), (std::vector<std::string>{two_labels, label_bytes("A")}));
}

// -warning and -report reasons while the job prints are shown, never fatal.
TEST_F(queue_fate, warnings_and_reports_while_the_job_prints_are_not_failures) {
    for (const char* reason : {"media-empty-warning", "media-needed-report"}) {
        SCOPED_TRACE(reason);
        const std::string queue = std::string("q-") + reason;
        ASSERT_TRUE(cupsd().add_status_queue(queue, reason, std::chrono::seconds(2)));
        const batch_run::result r =
            batch_run::run({.args = {"--print", "-P", "cups:" + queue, "A", "B"}});
        EXPECT_TRUE(r.exited(0)) << r.describe();
        ASSERT_TRUE(cupsd().wait_for_jobs(queue, 1)) << cupsd().log_tail();
        expect_dialogue_prints(queue, {});
        session.reset();
        ASSERT_TRUE(cupsd().wait_for_jobs(queue, 2)) << cupsd().log_tail();
    }
}

// A driverless printer (ippeveprinter, its queue made by its URI), as most new network printers
// are met: the batch prints, its job completed by the server's word. (The dialogue's copies take
// the same path; cups_job_fate_test has the printer switched off.)
TEST_F(queue_fate, a_driverless_printer_prints_a_batch) {
    ASSERT_TRUE(cupsd().drivers_available()) << "cups-filters (script/bootstrap test)";
    ASSERT_TRUE(cupsd().add_driverless_queue("everywhere")) << cupsd().why_not();
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-P", "cups:everywhere", "A", "B"}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cupsd().job_state(cupsd().newest_job("everywhere")), job_completed);
}

// An ending signal while the dialogue waits for its job cancels the job, as the batch does,
// before the program ends by that signal: the label never comes out after it has gone.
TEST_F(queue_fate, an_ending_signal_in_the_dialogues_wait_cancels_the_job) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string queue = "busy" + std::to_string(sig);
        ASSERT_TRUE(cupsd().add_queue(queue, "", true)) << cupsd().log_tail();
        start_with("cups:" + queue);
        print_a_label("A");
        ASSERT_TRUE(cupsd().wait_for_jobs(queue, 1)) << cupsd().log_tail();
        const int job = cupsd().newest_job(queue);
        s().signal(sig);
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        EXPECT_TRUE(s().exit_status()->signaled()) << s().exit_status()->describe();
        EXPECT_EQ(s().exit_status()->signal(), sig);
        EXPECT_EQ(cupsd().job_state(job), job_canceled) << "cancelled before the end";
        session.reset();
    }
}

} // namespace
} // namespace e2e
