#include "e2e/fifo_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace e2e {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), "fifo_printer: " + what);
}

} // namespace

fifo_printer::fifo_printer() {
    char folder[] = "/tmp/ostrevankalis_fifo_XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        fail("mkdtemp");
    }
    folder_ = folder;
    path_ = folder_ + "/printer";
    if (::mkfifo(path_.c_str(), 0600) < 0) {
        fail("mkfifo " + path_);
    }
    // Open before the program does, so that its non-blocking open finds a reader; non-blocking
    // here too, so that take() waits only in poll().
    read_fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ < 0) {
        fail("open " + path_);
    }
}

fifo_printer::~fifo_printer() {
    go_away();
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}

bool fifo_printer::take(std::size_t n, std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    const std::size_t goal = received_.size() + n;
    char buf[4096];
    while (received_.size() < goal) {
        if (read_fd_ < 0) {
            return false;
        }
        // Never more than is allowed: the rest stays in the FIFO for a later take().
        const std::size_t want = std::min(sizeof buf, goal - received_.size());
        const ssize_t got = ::read(read_fd_, buf, want);
        if (got > 0) {
            received_.append(buf, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            fail("read");
        }
        // Empty, or no writer yet (read gives 0): wait for bytes. Until a writer has opened it,
        // poll waits; once the writer has closed it again, poll reports the hang-up at once, and
        // no more bytes can come.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{read_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        if (ready > 0 && (p.revents & POLLIN) == 0) {
            return false;
        }
    }
    return true;
}

void fifo_printer::go_away() {
    if (read_fd_ >= 0) {
        ::close(read_fd_);
        read_fd_ = -1;
    }
}

} // namespace e2e
