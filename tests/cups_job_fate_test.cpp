// A queue job's fate as the private cupsd tells it, at the device: patient while the queue is
// healthy (a slow printer, jobs ahead, warnings), the time-out only for the printer's trouble
// (a job the queue keeps retrying, an error-level reason, the server gone), and a job reported
// not printed cancelled on the server. The time-out is a couple of seconds here; the program's
// own is 30 s.

#include "common/run_error.h"
#include "print_servers.h"
#include "printer/cups_device.h"
#include "printer/printer_channel.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace printer_support;
using namespace std::chrono_literals;
namespace en = common::error_number;
using print_servers::private_cupsd;
using std::chrono::steady_clock;

constexpr int job_canceled = 7;
constexpr int job_completed = 9;

struct outcome {
    int number = 0;
    common::printer_failure details;
    std::vector<std::string> notices;
    std::vector<std::string> waits; // what a batch's progress line says it waits for
    steady_clock::duration waited{};
};

// One label as the dialogue prints it (the copy waits for its job), or a batch of `labels` as
// one job, on the queue with the given time-out.
outcome print_on(const std::string& queue, std::chrono::milliseconds timeout, int labels = 0,
                 const std::function<void()>& before_wait = {}) {
    outcome o;
    printer::device_options options;
    options.byte_timeout = timeout;
    options.hooks.notice = [&o](const std::string& line) { o.notices.push_back(line); };
    options.hooks.on_job_wait = [&o](const std::string& line) { o.waits.push_back(line); };
    options.hooks.before_wait = before_wait;
    options.one_job = labels > 0;
    options.keep_writing = labels > 0;
    printer::cups_device device(queue, options);
    printer::printer_channel channel(device);
    const auto start = steady_clock::now();
    try {
        if (labels == 0) {
            workflow::print_label(channel, "F", label_width_of("F"));
        } else {
            for (int i = 1; i <= labels; ++i) {
                const std::string text = "L" + std::to_string(i);
                workflow::print_label(channel, text, label_width_of(text));
            }
        }
        channel.printer_finish();
    } catch (const common::run_error& error) {
        o.number = error.number();
        o.details = error.printer_failure_details().value_or(common::printer_failure{});
    }
    o.waited = steady_clock::now() - start;
    channel.printer_close();
    return o;
}

std::string batch_bytes(int labels) {
    std::string bytes;
    for (int i = 1; i <= labels; ++i) {
        bytes += label_bytes("L" + std::to_string(i));
    }
    return bytes;
}

class cups_job_fate : public ::testing::Test {
protected:
    private_cupsd cupsd;

    void SetUp() override {
        if (!cupsd.available()) {
            GTEST_FAIL() << cupsd.why_not();
        }
    }

    // The job failed in about the time-out, with the number, was cancelled on the server and
    // printed nothing.
    void expect_timed_out_and_cancelled(const std::string& queue, const outcome& o, int number,
                                        std::chrono::milliseconds timeout) {
        if (number != 0) {
            EXPECT_EQ(o.number, number) << o.details.reason;
        } else {
            EXPECT_NE(o.number, 0) << "not printed, not handed over";
        }
        // The time-out runs from the first look that sees the printer's trouble. Before it come
        // the job's start and the server's own steps until the trouble shows (about half a
        // second); after it, the pause to the next look (at most 2 s). 5 s holds both with room
        // for a loaded machine.
        EXPECT_GE(o.waited, timeout) << o.details.reason;
        EXPECT_LT(o.waited, timeout + 5s) << o.details.reason;
        EXPECT_TRUE(o.notices.empty()) << "not held by policy: " << o.notices.front();
        const int job = cupsd.newest_job(queue);
        ASSERT_NE(job, 0);
        EXPECT_TRUE(
            std::regex_search(o.details.reason, std::regex("job " + std::to_string(job) + "\\b")))
            << "names the job: " << o.details.reason;
        EXPECT_TRUE(cupsd.wait_for_job_state(job, job_canceled, 5s))
            << "cancelled, never printed later; state " << cupsd.job_state(job) << "\n"
            << cupsd.log_tail();
        EXPECT_TRUE(cupsd.jobs(queue).empty());
    }
};

// A backend's exit code, as cupsd under printer-error-policy retry-job takes it: 1 and 6 hold
// the job for JobRetryInterval (resources-are-not-ready) and try again, 7 tries again at once,
// 2 holds it for authentication, 3 holds it indefinitely after the printer failed. None of
// them is a hold by policy: the printer's trouble, for the time-out, and the job cancelled.
class cups_retrying_queue : public cups_job_fate, public ::testing::WithParamInterface<int> {};

TEST_P(cups_retrying_queue, times_out_and_is_cancelled_never_handed_over) {
    const int exit_code = GetParam();
    ASSERT_TRUE(cupsd.add_retrying_queue("retrying", exit_code)) << cupsd.log_tail();
    const auto timeout = 2000ms;
    const outcome o = print_on("retrying", timeout);
    // 2 and 3 are holds the backend asked for: a failure, by whatever number fits the reason.
    const bool retried = exit_code == 1 || exit_code == 6 || exit_code == 7;
    expect_timed_out_and_cancelled("retrying", o, retried ? en::device_timeout : 0, timeout);
}

INSTANTIATE_TEST_SUITE_P(backend_exit, cups_retrying_queue, ::testing::Values(1, 2, 3, 6, 7),
                         [](const auto& info) { return "exit_" + std::to_string(info.param); });

// A healthy printer is waited for however long it takes: a slow one (a raw job shows no
// progress) for a copy and for a batch, and one busy with two long jobs ahead of ours.
TEST_F(cups_job_fate, a_slow_printer_and_jobs_ahead_are_waited_for_without_a_time_limit) {
    const auto timeout = 1500ms;
    ASSERT_TRUE(cupsd.add_slow_queue("slow", 20)) << cupsd.log_tail(); // a copy: about 3 s
    const outcome copy = print_on("slow", timeout);
    EXPECT_EQ(copy.number, 0) << copy.details.reason;
    EXPECT_GT(copy.waited, 2 * timeout);
    ASSERT_TRUE(cupsd.wait_for_jobs("slow", 1));
    EXPECT_EQ(cupsd.jobs("slow"), std::vector<std::string>{label_bytes("F")});

    ASSERT_TRUE(cupsd.add_slow_queue("slow_batch", 1000)) << cupsd.log_tail();
    const outcome batch = print_on("slow_batch", timeout, 48); // about 3.5 s
    EXPECT_EQ(batch.number, 0) << batch.details.reason;
    ASSERT_TRUE(cupsd.wait_for_jobs("slow_batch", 1));
    EXPECT_EQ(cupsd.jobs("slow_batch"), std::vector<std::string>{batch_bytes(48)});

    ASSERT_TRUE(cupsd.add_slow_queue("busy", 100)) << cupsd.log_tail();
    const std::string long_job(200, 'J'); // 2 s each
    ASSERT_NE(cupsd.submit_job("busy", long_job), 0) << cupsd.log_tail();
    ASSERT_NE(cupsd.submit_job("busy", long_job), 0) << cupsd.log_tail();
    const outcome behind = print_on("busy", timeout, 1); // a batch of one label
    EXPECT_EQ(behind.number, 0) << behind.details.reason;
    ASSERT_TRUE(cupsd.wait_for_jobs("busy", 3));
    EXPECT_EQ(cupsd.jobs("busy"), (std::vector<std::string>{long_job, long_job, batch_bytes(1)}));
    // What it waited for, in the program's words.
    const auto said = [&](const std::string& words) {
        return std::any_of(behind.waits.begin(), behind.waits.end(), [&](const std::string& w) {
            return w.find(words) != std::string::npos;
        });
    };
    EXPECT_TRUE(said("2 jobs ahead")) << ::testing::PrintToString(behind.waits);
    EXPECT_TRUE(said("printing")) << ::testing::PrintToString(behind.waits);
}

// -warning and -report reasons are shown, never fatal, however long the printer keeps them.
class cups_reported_reason : public cups_job_fate,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(cups_reported_reason, is_never_fatal) {
    ASSERT_TRUE(cupsd.add_status_queue("warned", GetParam(), 4s)) << cupsd.log_tail();
    const outcome o = print_on("warned", 1500ms);
    EXPECT_EQ(o.number, 0) << o.details.reason;
    ASSERT_TRUE(cupsd.wait_for_jobs("warned", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("warned"), std::vector<std::string>{label_bytes("F")});
}

INSTANTIATE_TEST_SUITE_P(levels, cups_reported_reason,
                         ::testing::Values("media-empty-warning", "media-needed-report",
                                           "media-jam-warning", "com.dymo.paper-size-warning"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return c == '-' || c == '.'; }, '_');
                             return name;
                         });

// An error-level reason, standard or a vendor's (a driver's filter reports it with STATE:), is
// the printer's trouble: after the time-out in a row, its number by meaning and the job
// cancelled.
struct cups_error_reason_case {
    const char* reason;
    int number;
};

void PrintTo(const cups_error_reason_case& c, std::ostream* out) {
    *out << c.reason;
}

class cups_error_reason : public cups_job_fate,
                          public ::testing::WithParamInterface<cups_error_reason_case> {};

TEST_P(cups_error_reason, fails_by_its_meaning_and_the_job_is_cancelled) {
    const auto& c = GetParam();
    ASSERT_TRUE(cupsd.add_status_queue("faulty", c.reason, 60s)) << cupsd.log_tail();
    const auto timeout = 1500ms;
    const outcome o = print_on("faulty", timeout);
    expect_timed_out_and_cancelled("faulty", o, c.number, timeout);
    EXPECT_NE(o.details.reason.find(c.reason), std::string::npos)
        << "the server's reason: " << o.details.reason;
}

INSTANTIATE_TEST_SUITE_P(
    keywords, cups_error_reason,
    ::testing::Values(cups_error_reason_case{"media-empty-error", en::out_of_paper},
                      cups_error_reason_case{"media-empty", en::out_of_paper},
                      cups_error_reason_case{"com.dymo.out-of-paper-error", en::out_of_paper},
                      cups_error_reason_case{"media-jam-error", en::device_fault},
                      cups_error_reason_case{"cover-open-error", en::device_fault},
                      cups_error_reason_case{"com.dymo.paper-size-error", en::device_fault}),
    [](const auto& info) {
        std::string name = info.param.reason;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return c == '-' || c == '.'; }, '_');
        return name;
    });

// A reason an earlier job left on the idle printer (its job cancelled before the backend could
// clear it) is no refusal: the next job is sent, and prints on a printer that is well again.
TEST_F(cups_job_fate, a_reason_left_on_the_idle_printer_does_not_refuse_the_next_job) {
    ASSERT_TRUE(cupsd.add_paper_out_queue("empty", 60s)) << cupsd.log_tail();
    const int earlier = cupsd.submit_job("empty", "earlier");
    ASSERT_NE(earlier, 0) << cupsd.log_tail();
    ASSERT_TRUE(cupsd.wait_for_reason("empty", "media-empty-error")) << cupsd.log_tail();
    ASSERT_TRUE(cupsd.run_tool({"cancel", std::to_string(earlier)}));
    ASSERT_TRUE(cupsd.wait_for_job_state(earlier, job_canceled));
    ASSERT_TRUE(cupsd.wait_for_reason("empty", "media-empty-error")) << "left on the printer";
    // Paper loaded: the printer is the capture backend now.
    ASSERT_TRUE(cupsd.add_queue("empty")) << cupsd.log_tail();
    const outcome o = print_on("empty", 2000ms);
    EXPECT_EQ(o.number, 0) << o.details.reason;
    ASSERT_TRUE(cupsd.wait_for_jobs("empty", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("empty"), std::vector<std::string>{label_bytes("F")});
}

// The server gone for the whole time-out while the job waits: the job cannot be cancelled, so
// the report names it. A stopped cupsd keeps its jobs: it is there when the server is back. A
// killed one may have had no time to save it, nor even the queue (cupsd writes both within its
// DirtyCleanInterval, 30 s by default), or may have.
TEST_F(cups_job_fate, a_server_gone_for_the_time_out_names_the_job_that_may_still_print) {
    const struct {
        const char* what;
        void (private_cupsd::*end)();
        bool kept;
    } cases[] = {
        {"stopped", &private_cupsd::stop, true},
        {"killed", &private_cupsd::kill_now, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string queue = std::string("busy_") + c.what;
        ASSERT_TRUE(cupsd.add_queue(queue, "", true)) << cupsd.log_tail();
        bool ended = false;
        const auto timeout = 2000ms;
        const outcome o = print_on(queue, timeout, 0, [&] {
            if (!ended && !cupsd.jobs(queue).empty()) {
                (cupsd.*c.end)();
                ended = true;
            }
        });
        EXPECT_TRUE(ended);
        EXPECT_NE(o.number, 0);
        EXPECT_GE(o.waited, timeout);
        EXPECT_LT(o.waited, timeout + 5s);
        EXPECT_TRUE(std::regex_search(o.details.reason,
                                      std::regex("job [0-9]+.*may still print when the print "
                                                 "server is back: check lpstat -o before "
                                                 "printing again")))
            << o.details.reason;
        ASSERT_TRUE(cupsd.restart()) << cupsd.why_not();
        if (c.kept) {
            const int job = cupsd.newest_job(queue);
            EXPECT_NE(job, 0);
            EXPECT_NE(cupsd.job_state(job), job_canceled) << "it was never cancelled";
            ASSERT_TRUE(cupsd.run_tool({"cancel", "-a", queue}));
        }
    }
}

// While the job prints the program waits on the server's word, not in a tight poll loop: for a
// job of some 6 s, a few dozen requests at most (a poll every 100 ms would be sixty, a loop
// without a pause thousands).
TEST(cups_job_wait, a_long_job_is_waited_for_with_few_requests) {
    private_cupsd cupsd("AccessLogLevel all");
    ASSERT_TRUE(cupsd.available()) << cupsd.why_not();
    ASSERT_TRUE(cupsd.add_slow_queue("slow", 10)) << cupsd.log_tail(); // a copy: about 6 s
    // The server's own record of every request, one line each: "POST /printers/slow ...".
    const auto requests_logged = [&] {
        std::ifstream log(cupsd.folder() + "/log/access_log");
        std::vector<std::string> posts;
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"POST ") != std::string::npos) {
                posts.push_back(line);
            }
        }
        return posts;
    };
    const auto before = static_cast<std::ptrdiff_t>(requests_logged().size());
    const outcome o = print_on("slow", 30000ms);
    EXPECT_EQ(o.number, 0) << o.details.reason;
    EXPECT_GT(o.waited, 4s);
    const auto posts = requests_logged();
    EXPECT_LT(static_cast<std::ptrdiff_t>(posts.size()) - before, 40)
        << "requests for one copy:\n"
        << ::testing::PrintToString(std::vector<std::string>(posts.begin() + before, posts.end()));
}

// A driverless printer (ippeveprinter, CUPS's IPP Everywhere printer, its queue made by its
// URI): the label prints; switched off, the next copy waits the time-out, is a device timeout,
// and its job is cancelled.
TEST_F(cups_job_fate, a_driverless_printer_prints_and_switched_off_times_out) {
    ASSERT_TRUE(cupsd.drivers_available()) << "cups-filters (script/bootstrap test)";
    ASSERT_TRUE(cupsd.driverless_available()) << "ippeveprinter (script/bootstrap test)";
    ASSERT_TRUE(cupsd.add_driverless_queue("everywhere")) << cupsd.why_not() << cupsd.log_tail();
    const outcome on = print_on("everywhere", 5000ms);
    EXPECT_EQ(on.number, 0) << on.details.reason << cupsd.log_tail();
    EXPECT_EQ(cupsd.job_state(cupsd.newest_job("everywhere")), job_completed);
    cupsd.stop_driverless_printer();
    const auto timeout = 2000ms;
    // Should the wait never end, the job is cancelled on the server well after the time-out, so
    // that the test fails instead of hanging.
    const auto give_up = steady_clock::now() + timeout + 10s;
    bool given_up = false;
    const outcome off = print_on("everywhere", timeout, 0, [&] {
        if (!given_up && steady_clock::now() > give_up) {
            given_up = cupsd.run_tool({"cancel", "-a", "everywhere"});
        }
    });
    EXPECT_FALSE(given_up) << "it waited for ever";
    expect_timed_out_and_cancelled("everywhere", off, en::device_timeout, timeout);
}

} // namespace
