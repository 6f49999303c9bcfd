// The dialogue in a real st, on a private X server, with the keys pressed on st's window: st
// sends its own forms for Insert and Delete while the keypad is not in application mode (CSI 4 h
// and CSI P), and they must edit the line as they do elsewhere. Home, Delete, X, End, Home,
// Insert, Y on "abcdef" make "YXcdef". Skipped where st, Xvfb or xdotool is not installed.

#include "e2e/program_fixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {
namespace {

// A program of the test's own, ended (by its pid) and reaped when the test is done with it.
class child {
public:
    child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            all.emplace_back(*e);
        }
        all.insert(all.end(), env.begin(), env.end());
        std::vector<char*> envp;
        envp.reserve(all.size() + 1);
        for (auto& e : all) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
    }
    ~child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    pid_t pid() const { return pid_; }
    void wait() {
        if (pid_ > 0 && !ended_) {
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
        }
    }
    // Whether it has ended, without waiting.
    bool ended() {
        if (!ended_ && pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ended_ = true;
        }
        return ended_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Files the test reads what st and the program wrote from, and st itself: a wait blocks in
// poll until one of them changes or the deadline passes.
class watch {
public:
    watch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
    ~watch() {
        ::close(fd_);
        if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
    }
    watch(const watch&) = delete;
    watch& operator=(const watch&) = delete;

    void file(const std::string& path) { ::inotify_add_watch(fd_, path.c_str(), IN_MODIFY); }
    void process(pid_t pid) { pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

    bool until(const std::function<bool()>& pred, duration timeout = default_timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
            ::poll(fds, pidfd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
            char events[4096];
            while (::read(fd_, events, sizeof events) > 0) {
            }
        }
        return true;
    }

private:
    int fd_;
    int pidfd_ = -1;
};

// Runs a command to its end; its standard output.
std::string output_of(const std::vector<std::string>& argv, const std::string& display) {
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string text;
    {
        child c(argv, {"DISPLAY=" + display}, &actions);
        ::close(out[1]);
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        c.wait();
    }
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    return text;
}

TEST(st_terminal, its_insert_and_delete_edit_the_line) {
    const std::string st = resolve_program("st");
    const std::string xvfb = resolve_program("Xvfb");
    const std::string xdotool = resolve_program("xdotool");
    for (const auto& tool : {st, xvfb, xdotool}) {
        if (!std::filesystem::exists(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // A private X server on a display it picks itself.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    child x({xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
             "1024x768x24"},
            {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    const std::string display = ":" + number;

    temporary_file labels;
    temporary_file io; // what the program sent st (st -o)
    child term({st, "-g", "80x25", "-o", io.path(), "-e", program_path()},
               {"DISPLAY=" + display, "LPT1=" + labels.path()});
    ASSERT_GT(term.pid(), 0);
    watch changes;
    changes.file(io.path());
    changes.file(labels.path());
    changes.process(term.pid());
    const auto shows = [&](std::string_view text) {
        return changes.until([&] { return contents(io.path()).find(text) != std::string::npos; });
    };
    ASSERT_TRUE(shows(entry_prompt)) << contents(io.path());
    const std::string window = output_of({xdotool, "search", "--sync", "--class", "st"}, display);
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    output_of({xdotool, "windowfocus", "--sync", id}, display); // st takes keys when focused
    const auto press = [&](std::vector<std::string> keys) {
        std::vector<std::string> argv = {xdotool, "key", "--window", id, "--delay", "20"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        output_of(argv, display);
    };
    press({"a", "b", "c", "d", "e", "f", "Home", "Delete", "X", "End", "Home", "Insert", "Y",
           "Return"});
    // What st was sent holds the prompts' words; the blanks between them may be moves.
    ASSERT_TRUE(shows(shown(confirm_prompt)));
    press({"y", "Return"});
    ASSERT_TRUE(shows("when ready"));
    press({"Return"});
    ASSERT_TRUE(changes.until([&] { return contents(labels.path()) == label_bytes("YXcdef"); }))
        << contents(labels.path());
    ASSERT_TRUE(shows("printed again?"));
    press({"n", "Return"});
    ASSERT_TRUE(shows("label to do?"));
    press({"n", "Return"});
    ASSERT_TRUE(shows("key to end..."));
    press({"Return"});
    EXPECT_TRUE(changes.until([&] { return term.ended(); })) << "the program and st end";
}

} // namespace
} // namespace e2e
