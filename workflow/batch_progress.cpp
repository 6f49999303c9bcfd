#include "workflow/batch_progress.h"

#include <cerrno>
#include <unistd.h>

namespace workflow {

batch_progress::batch_progress(int fd, std::size_t total)
    : fd_(fd), total_(total), active_(total > 1 && ::isatty(fd) == 1) {}

std::string batch_progress::line(std::size_t label, std::size_t total) {
    return "\rlabel " + std::to_string(label) + " of " + std::to_string(total) + "\x1b[K";
}

void batch_progress::show(std::size_t label) {
    if (active_) {
        send(line(label, total_));
        shown_ = active_;
    }
}

void batch_progress::clear() {
    if (active_ && shown_) {
        send("\r\x1b[K");
        shown_ = false;
    }
}

void batch_progress::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            active_ = false; // the terminal has gone; the labels go on
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace workflow
