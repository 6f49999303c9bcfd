// Broken surroundings of a print queue, end to end: lpoptions files that never end, names longer
// than CUPS allows, and a print server that misbehaves (fake_ipp_server). Each gets a clear
// error naming what is wrong, at a bounded cost in memory and time, and no label printed
// elsewhere or counted twice.

#include "e2e/batch_run.h"
#include "e2e/program_fixture.h"
#include "fake_ipp_server.h"
#include "print_servers.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using print_servers::fake_ipp_server;
using print_servers::misbehaviour;
using print_servers::private_cupsd;
namespace op = print_servers::ipp_operation;
using std::chrono::steady_clock;

// More than a run of the program needs by far, less than reading such a file whole takes.
constexpr long most_memory_kib = 100L * 1024;

class queue_bad_input : public ::testing::Test {
protected:
    private_cupsd cupsd;

    void SetUp() override {
        ASSERT_TRUE(cupsd.available()) << cupsd.why_not();
        ASSERT_TRUE(cupsd.add_queue("labels")) << cupsd.log_tail();
    }
};

// lpoptions that is /dev/zero, a FIFO with no writer, or one line of 200 MB, as the user's and
// as the system's file: read only when regular, a line at most a few KiB, the rest ignored, in
// little time and memory. The long line's label prints. One that is not a regular file either
// is passed over and the label prints, or (libcups reads the system's file too, and would hang
// on it) the run fails naming the file, with nothing printed.
TEST_F(queue_bad_input, an_lpoptions_file_that_never_ends_is_no_hang_and_no_memory_sink) {
    const std::string home = cupsd.folder() + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/.cups").c_str(), 0700), 0);
    const std::string huge_line = "Dest labels cpi=" + std::string(4096, '1');
    const struct {
        const char* what;
        bool regular;
        std::function<bool(const std::string& path)> make;
    } kinds[] = {
        {"/dev/zero", false,
         [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; }},
        {"a FIFO", false,
         [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
        {"one line of 200 MB", true,
         [&](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             const bool made =
                 fd >= 0 &&
                 ::write(fd, huge_line.data(), huge_line.size()) ==
                     static_cast<ssize_t>(huge_line.size()) &&
                 ::ftruncate(fd, 200L * 1024 * 1024) == 0; // the rest of the line: NUL bytes
             if (fd >= 0) {
                 ::close(fd);
             }
             return made;
         }},
    };
    const std::string places[] = {home + "/.cups/lpoptions", cupsd.folder() + "/lpoptions"};
    // The queue named, and the default destination (which lpoptions may name).
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-d", "labels"}));
    std::size_t printed = 0;
    for (const auto& place : places) {
        for (const auto& kind : kinds) {
            for (const char* printer : {"cups:labels", "cups:"}) {
                SCOPED_TRACE(place + " as " + kind.what + ", " + printer);
                ASSERT_TRUE(kind.make(place));
                const auto start = steady_clock::now();
                batch_run::child run(
                    {.args = {"--print", "-P", printer, "A"}, .env = {{"HOME", home}}});
                const batch_run::result r = run.finish(5s); // killed, if it hangs
                EXPECT_LT(steady_clock::now() - start, 5s) << "no hang";
                EXPECT_LT(r.usage.ru_maxrss, most_memory_kib) << "kB at most";
                if (kind.regular || r.exited(0)) {
                    EXPECT_TRUE(r.exited(0)) << r.describe();
                    EXPECT_TRUE(cupsd.wait_for_jobs("labels", ++printed)) << cupsd.log_tail();
                } else {
                    EXPECT_TRUE(r.exited(1)) << r.describe();
                    EXPECT_NE(r.err.find(place), std::string::npos) << "names the file: " << r.err;
                }
                EXPECT_EQ(cupsd.jobs("labels").size(), printed) << "no label twice";
                EXPECT_EQ(cupsd.active_jobs("labels"), 0U) << "none left to print later";
                ::unlink(place.c_str());
            }
        }
    }
}

// A queue name or instance longer than CUPS allows (127 bytes) is refused by name before any
// request: nothing is printed, not even on a queue whose name is the long one cut short.
TEST_F(queue_bad_input, a_name_longer_than_cups_allows_is_refused_by_name) {
    const std::string longest(127, 'q');
    ASSERT_TRUE(cupsd.add_queue(longest)) << cupsd.log_tail();
    const std::string names[] = {
        std::string(5004, 'q'),
        std::string(128, 'q'),
        "labels/" + std::string(128, 'i'),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        const auto start = steady_clock::now();
        const batch_run::result r =
            batch_run::run({.args = {"--print", "-P", "cups:" + name, "A"}});
        EXPECT_LT(steady_clock::now() - start, 5s);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find("longer than CUPS allows"), std::string::npos) << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 1024U) << "the name is not repeated whole";
    }
    EXPECT_EQ(cupsd.newest_job(longest), 0);
    EXPECT_EQ(cupsd.newest_job("labels"), 0);
    // The longest name CUPS allows is a name like any other.
    const batch_run::result r = batch_run::run({.args = {"--print", "-P", "cups:" + longest, "A"}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_TRUE(cupsd.wait_for_jobs(longest, 1)) << cupsd.log_tail();
}

// The program against a fake print server, in a batch.
batch_run::options batch_on(const fake_ipp_server& server) {
    return {.args = {"--print", "-P", std::string("cups:") + fake_ipp_server::queue, "A", "B"},
            .env = {{"CUPS_SERVER", server.address()}}};
}

TEST(queue_bad_server, the_healthy_fake_server_prints_a_batch) {
    fake_ipp_server server(misbehaviour::none);
    const batch_run::result r = batch_run::run(batch_on(server));
    EXPECT_TRUE(r.exited(0)) << r.describe() << r.err;
    EXPECT_TRUE(server.saw(op::create_job));
}

// A request the server never finishes answering ends at an ending signal, at once, with the
// program's end by that signal: never held inside the library.
TEST(queue_bad_server, an_ending_signal_ends_a_request_that_gets_no_answer) {
    const struct {
        const char* what;
        misbehaviour how;
        int from;
        int sig;
    } cases[] = {
        {"slow answer, SIGTERM", misbehaviour::slow_answer, op::any, SIGTERM},
        {"endless headers, SIGINT", misbehaviour::endless_headers, op::any, SIGINT},
        {"slow job state, SIGTERM", misbehaviour::slow_answer, op::get_job_attributes, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_ipp_server server(c.how, c.from);
        batch_run::child run(batch_on(server));
        // The misbehaving request has arrived and waits for its answer.
        ASSERT_TRUE(server.wait_for_operation(c.from, 10s));
        const auto start = steady_clock::now();
        run.kill(c.sig);
        const batch_run::result r = run.finish(10s);
        EXPECT_LT(steady_clock::now() - start, 3s) << "promptly";
        EXPECT_TRUE(r.signaled(c.sig)) << r.describe() << r.err;
    }
}

// A redirect is not followed: a failure at once, after a handful of requests.
TEST(queue_bad_server, a_redirect_is_a_failure_not_a_loop) {
    fake_ipp_server server(misbehaviour::redirect);
    const auto start = steady_clock::now();
    const batch_run::result r = batch_run::run(batch_on(server));
    EXPECT_LT(steady_clock::now() - start, 10s);
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_LT(server.requests(), 10U);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ostrevankalis: cups:labels: .+; 0 of 2 "
                                                   "labels printed; the next is argument 4\n")))
        << r.err;
}

// What the server says wrong is named: a reset, an answer without a job id, a message of 30 KB
// (cut, with "...").
TEST(queue_bad_server, a_broken_answer_is_named) {
    const struct {
        const char* what;
        misbehaviour how;
        int from;
        const char* named;
    } cases[] = {
        {"a reset at Create-Job", misbehaviour::reset, op::create_job,
         "connection reset by the print server"},
        {"a reset at the first request", misbehaviour::reset, op::any,
         "connection reset by the print server"},
        {"Create-Job without a job id", misbehaviour::no_job_id, op::any, "no job id"},
        {"a stopped printer's message of 30 KB", misbehaviour::long_message, op::any, "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_ipp_server server(c.how, c.from);
        const batch_run::result r = batch_run::run(batch_on(server));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 2048U) << "a sane length";
        EXPECT_TRUE(std::regex_search(r.err, std::regex("; 0 of 2 labels printed; the next is "
                                                        "argument 4\n$")))
            << r.err.substr(0, 300);
    }
}

} // namespace
} // namespace e2e
