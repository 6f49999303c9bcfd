#include "frame/process_setup.h"

#include "common/process_ends.h"
#include "common/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace frame {

namespace {

bool closed[3] = {false, false, false};

} // namespace

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (common::calls().fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) {
            continue;
        }
        closed[fd] = true;
        // The lowest free descriptor is this one, since those below it are open.
        const int null = common::calls().open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            common::calls().dup2(null, fd);
            common::calls().close(null);
        }
    }
    common::process_ends::ignore_write_signals();
}

bool closed_at_start(int fd) {
    return fd >= 0 && fd <= 2 && closed[fd];
}

int start_up_failure(std::string_view message, std::string_view subject) {
    // Where standard output or standard error is gone there is nowhere to say it; the status
    // says it.
    common::write_all(STDOUT_FILENO, "\r\n" + std::string(message) + "\r\n");
    common::write_all(STDERR_FILENO, "ostrevankalis: " + std::string(subject) + ": " +
                                         std::string(message) + "\n");
    return 1;
}

} // namespace frame
