#pragma once

#include "printer/queue_rules.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// What a print job's state means for the labels in it, and how long the program waits for it:
// pure, so that every case is tested without a server. The device asks the server; these
// decide.

namespace printer {

// What the server says of a job: its IPP job-state (3 pending ... 9 completed), its reasons
// and messages, and whether it has been on its printer.
struct job_fate {
    int state = 0;
    std::vector<std::string> reasons;
    std::string message;    // the printer's last words on it, or the server's
    std::string hold_until; // job-hold-until: "no-hold" when nothing holds it by policy
    bool started = false;   // the server has sent it to the printer (time-at-processing)
    int processing_at = 0;  // time-at-processing: a new value each time it is sent again
    int sheets_done = 0;    // job-media-sheets-completed
    int impressions_done = 0;
};

// Where a job stands:
//   printed   completed
//   held      held by the queue's policy (job-hold-until, a release station, an
//             authentication it waits for): handed over, it prints when released
//   failed    aborted, canceled or stopped, or sent back by the printer it stopped
//   waiting   the wait goes on
enum class job_stand { waiting, printed, held, failed };
struct job_verdict {
    job_stand stand = job_stand::waiting;
    int number = 0;     // the error number of a failed job
    std::string reason; // "aborted: Unsupported document-format"
};
job_verdict judge_job(const job_fate& fate, const printer_status& printer);

// Whether a printer's message says that the server's backend cannot reach the printer.
bool says_out_of_reach(std::string_view message);

// Whether the job is held by the queue's policy, not to be tried again later.
bool held_by_policy(const job_fate& fate);

// The printer's own trouble while the job waits: off-line, still connecting, timed out, a job
// the queue keeps retrying (held with resources-are-not-ready, back in the queue after a
// backend asked for a retry), a stopped printer, or an error-level reason while it prints.
// Jobs ahead, a long job or a slow printer are no trouble: they are waited for without a limit.
// A reason that an idle printer still shows from an earlier job is not trouble either: the
// printer is judged by what it says while it works.
struct job_trouble {
    bool present = false;
    int number = 0;      // the error number once it has lasted the time-out
    std::string what;    // "the printer is retrying"
    std::string message; // the server's words on it, cut short, or empty
    std::string reason() const { return message.empty() ? what : what + ": " + message; }
};
job_trouble trouble_of(const job_fate& fate, const printer_status& printer);

// What the job waits for, in the program's words: "printing", "2 jobs ahead", "the printer is
// retrying: ..." (the server's words cut short).
std::string job_wait_phrase(const job_fate& fate, const printer_status& printer);

// "job 12 (48 labels)", or "job 12" where the job's labels are not counted apart.
std::string job_name(int job, int labels);

// A time-out in words: "30 s", "1500 ms".
std::string seconds_of(std::chrono::milliseconds timeout);

// A server's text cut to `limit` bytes at a character's start, with "..." where it was cut.
std::string cut_server_text(std::string_view text, std::size_t limit = 200);

// The waits on a job, one look at a time: a verdict as soon as the job has one, and a failure
// once the printer's trouble has lasted the time-out in a row.
class job_watch {
public:
    using clock = std::chrono::steady_clock;
    explicit job_watch(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    job_verdict look(const job_fate& fate, const printer_status& printer, clock::time_point now);
    // Whether the last look saw trouble (the wait phrase says what).
    bool troubled() const { return trouble_since_ != never; }

private:
    static constexpr clock::time_point never = clock::time_point::max();
    std::chrono::milliseconds timeout_;
    clock::time_point trouble_since_ = never;
    // A backend that asks for its job again at once (a retry of the current job) sends it back
    // to the printer over and over, too fast for a look to find it queued: its restarts tell.
    int last_processing_at_ = 0;
    clock::time_point restarted_ = never;
};

} // namespace printer
