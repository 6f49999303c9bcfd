#pragma once

// What the benchmarks that run the program as a plain process share: how their options are read,
// and how a run is started and waited for.

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace bench {

// An option that takes a value, and what the benchmark does with that value.
struct option {
    std::string_view name; // "--runs"
    std::function<void(const char*)> take;
};

// The arguments as pairs of a name and its value, in order; a name not among `options` is passed
// over together with the argument after it.
void read_options(int argc, char** argv, const std::vector<option>& options);

// Starts args (args[0] looked up in PATH when it holds no slash) with standard input and output
// on these descriptors (-1: /dev/null), standard error on /dev/null; -1 when it cannot start.
pid_t start(const std::vector<std::string>& args, int in = -1, int out = -1);

// The exit code of a wait status; a signal's number plus 128, as the shell gives it.
int exit_code(int wait_status);

// Waits for the process to end; its exit code.
int finish(pid_t pid);

} // namespace bench
