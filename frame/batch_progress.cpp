#include "frame/batch_progress.h"

#include "common/process_ends.h"
#include "common/system_calls.h"

#include <cerrno>
#include <unistd.h>

namespace frame {

namespace {

constexpr char erase_line[] = "\r\x1b[K";

// The progress line's undo, at every end, a signal's included: the line is removed, so the
// count, a diagnostic or the shell's prompt starts on a clean line.
void remove_line(void* context) {
    const int fd = *static_cast<int*>(context);
    const int saved_errno = errno;
    [[maybe_unused]] const ssize_t n = common::calls().write(fd, erase_line, sizeof erase_line - 1);
    errno = saved_errno;
}

} // namespace

batch_progress::batch_progress(int fd, std::size_t total)
    : fd_(fd), total_(total), active_(total > 0 && common::calls().isatty(fd) == 1) {}

std::string batch_progress::line(std::size_t label, std::size_t total) {
    return "\rlabel " + std::to_string(label) + " of " + std::to_string(total) + "\x1b[K";
}

void batch_progress::show(std::size_t label) {
    if (total_ > 1) {
        put(line(label, total_));
    }
}

void batch_progress::waiting(const std::string& what) {
    put("\rwaiting for " + what + "\x1b[K");
}

void batch_progress::put(const std::string& text) {
    if (!active_) {
        return;
    }
    if (!shown_) {
        undo_ = common::process_ends::add_undo(remove_line, &fd_);
        shown_ = true;
    }
    if (!common::write_all(fd_, text)) {
        active_ = false; // the terminal has gone; the labels go on
        clear();
    }
}

void batch_progress::clear() {
    if (shown_) {
        shown_ = false;
        if (active_) {
            common::process_ends::run_undo(undo_);
        } else {
            common::process_ends::drop_undo(undo_);
        }
    }
}

} // namespace frame
