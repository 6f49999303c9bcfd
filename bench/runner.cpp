/*
 * Reads paired command-line options and runs programs as child processes: the pid from start()
 * goes to finish(), which waits and turns the wait status into a code through exit_code().
 */
#include "runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {

void read_options(int argc, char** argv, const std::vector<option>& options) {
    // A last name without a value is left unread: with --runs 5 --out, only --runs is taken.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        for (const auto& o : options) {
            if (o.name == name) {
                o.take(argv[i + 1]);
            }
        }
    }
}

pid_t start(const std::vector<std::string>& args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        // The pointers borrow from args, which outlives the spawn call.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}

int exit_code(int wait_status) {
    // Exit 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The pid must not be the -1 of a failed start(): waitpid takes that as any child.
int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return exit_code(status);
}

} // namespace bench
