#include "common/process_ends.h"
#include "common/run_error.h"
#include "frame/batch_progress.h"
#include "frame/batch_stop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

namespace {

namespace ends = common::process_ends;

// Each undo writes its letter to a pipe, so the order and the number of runs can be read back.
struct undo_log {
    int pipe_ends[2] = {-1, -1};
    undo_log() { EXPECT_EQ(::pipe(pipe_ends), 0); }
    ~undo_log() {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
    }
    std::string read_all() {
        ::close(pipe_ends[1]);
        pipe_ends[1] = -1;
        std::string got;
        char c = 0;
        while (::read(pipe_ends[0], &c, 1) == 1) {
            got += c;
        }
        return got;
    }
};

struct letter {
    int fd;
    char c;
};

void write_letter(void* context) {
    const auto* l = static_cast<letter*>(context);
    [[maybe_unused]] const auto n = ::write(l->fd, &l->c, 1);
}

TEST(ProcessEnds, RunsWhatIsRegisteredInReverseOrderOnce) {
    undo_log log;
    letter a{log.pipe_ends[1], 'a'};
    letter b{log.pipe_ends[1], 'b'};
    letter c{log.pipe_ends[1], 'c'};
    const int first = ends::add_undo(write_letter, &a);
    const int second = ends::add_undo(write_letter, &b);
    ends::add_undo(write_letter, &c);
    ends::run_undo(second); // undone on the normal way out: never again
    ends::drop_undo(first); // what it undoes is gone
    ends::run_all_undo();
    ends::run_all_undo(); // nothing left
    EXPECT_EQ(log.read_all(), "bc");
}

// In a child: the process's ends started, undo actions registered, then `act`. The child's
// undo letters and its end are the parent's to check.
template <class Act> void end_child(undo_log& log, Act act) {
    ASSERT_TRUE(ends::start({.screen = true}));
    static letter terminal{log.pipe_ends[1], 't'};
    static letter line{log.pipe_ends[1], 'l'};
    ends::add_undo(write_letter, &terminal, ends::when::end_and_stop);
    ends::add_undo(write_letter, &line);
    act();
}

// A signal that comes while an undo runs on the normal way out waits until it is done; one that
// comes while the handler undoes waits too; the process ends by the first signal.
void raise_term_twice(void*) {
    ::raise(SIGTERM);
    ::raise(SIGTERM);
}

TEST(ProcessEnds, AnEndingSignalUndoesEverythingOnceAndEndsByTheSignal) {
    const struct {
        const char* name;
        int signal;
        void (*act)(int signal);
        const char* letters;
    } cases[] = {
        {.name = "SIGTERM from outside",
         .signal = SIGTERM,
         .act = [](int sig) { ::kill(::getpid(), sig); },
         .letters = "lt"},
        {.name = "SIGQUIT",
         .signal = SIGQUIT,
         .act = [](int sig) { ::raise(sig); },
         .letters = "lt"},
        {.name = "SIGUSR1",
         .signal = SIGUSR1,
         .act = [](int sig) { ::raise(sig); },
         .letters = "lt"},
        {.name = "a fault",
         .signal = SIGSEGV,
         .act = [](int sig) { ::raise(sig); },
         .letters = "lt"},
        {.name = "an outside alarm",
         .signal = SIGALRM,
         .act = [](int sig) { ::raise(sig); },
         .letters = "lt"},
        {.name = "after a batch's count",
         .signal = SIGHUP,
         .act = [](int sig) { ends::end_by_signal(sig); },
         .letters = "lt"},
        {.name = "two signals during the normal undo",
         .signal = SIGTERM,
         .act =
             [](int) {
                 static int fd = -1;
                 const int h = ends::add_undo(raise_term_twice, &fd);
                 ends::run_undo(h);
                 _exit(0);
             },
         .letters = "lt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        undo_log log;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            end_child(log, [&] { c.act(c.signal); });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        EXPECT_EQ(log.read_all(), c.letters);
    }
}

// Each of the stops: the operator's and the terminal's own two (a read or a change of its modes
// from the background), each stopping by its own signal once the terminal is handed back.
TEST(ProcessEnds, AStopRunsTheStopUndoAndAContinueWakes) {
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        undo_log log;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A group of its own, with its parent in another: a stop signal stops it even where
            // the tests run in a group the kernel counts as orphaned, which stop signals do not
            // stop.
            ::setpgid(0, 0);
            end_child(log, [sig] {
                ::raise(sig); // stops until the parent continues it
                const auto woken = ends::take_wakeups();
                _exit(woken.continued ? 0 : 1);
            });
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status));
        EXPECT_EQ(WSTOPSIG(status), sig);
        ::kill(child, SIGCONT);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(log.read_all(), "t") << "only the terminal is handed back for a stop";
    }
}

TEST(ProcessEnds, TheLastResizeIsNeverLost) {
    ASSERT_TRUE(ends::start({.screen = true}));
    ::raise(SIGWINCH);
    EXPECT_TRUE(ends::take_wakeups().resized);
    EXPECT_FALSE(ends::take_wakeups().resized);
    ::raise(SIGWINCH);
    char byte = 0;
    EXPECT_EQ(::read(ends::wake_fd(), &byte, 1), 1) << "a resize after a take wakes again";
    EXPECT_TRUE(ends::take_wakeups().resized);
    ends::stop();
}

TEST(BatchStop, AStopSignalIsNotedAndWakesTheWait) {
    ASSERT_TRUE(ends::start({}));
    {
        const frame::batch_stop stop;
        EXPECT_NO_THROW(stop.check());
        ::raise(SIGTERM);
        char byte = 0;
        EXPECT_EQ(::read(stop.wake_fd(), &byte, 1), 1) << "the wait is woken";
        try {
            stop.woken();
            ADD_FAILURE() << "no stop";
        } catch (const common::run_error& e) {
            EXPECT_EQ(e.which(), common::run_error::kind::stopped);
            EXPECT_EQ(e.signal(), SIGTERM);
        }
    }
    ends::stop();
}

TEST(ProcessEnds, LeavesAnIgnoredSignalIgnoredAndPutsHandlersBack) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ::sigaction(SIGHUP, &ignore, &before);
    {
        ASSERT_TRUE(ends::start({}));
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::sigaction(SIGINT, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
        ends::stop();
    }
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    ::sigaction(SIGHUP, &before, nullptr);
}

TEST(BatchProgress, RewritesOneLineInPlace) {
    EXPECT_EQ(frame::batch_progress::line(12, 48), "\rlabel 12 of 48\x1b[K");
}

} // namespace
