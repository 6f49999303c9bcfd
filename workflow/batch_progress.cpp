/*
 * Redraws a one-line label counter in place on a terminal; it does nothing for a single label or
 * other output, and falls silent once a write fails.
 */
#include "workflow/batch_progress.h"

#include "common/write_whole.h"

#include <cerrno>
#include <unistd.h>

namespace workflow {

batch_progress::batch_progress(int fd, std::size_t total)
    : fd_(fd), total_(total), active_(total > 1 && ::isatty(fd) == 1) {}

std::string batch_progress::line(std::size_t label, std::size_t total) {
    // Erasing to the line's end removes leftovers of a longer line.
    return "\rlabel " + std::to_string(label) + " of " + std::to_string(total) + "\x1b[K";
}

void batch_progress::show(std::size_t label) {
    if (active_) {
        send(line(label, total_));
        // A failed send has cleared active_, so nothing counts as shown.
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
    if (!common::write_whole(fd_, bytes)) {
        active_ = false; // the terminal has gone; the labels go on
    }
}

} // namespace workflow
