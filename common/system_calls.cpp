/*
 * Keeps the system calls in one table that calls() hands out by reference, so an entry replaced
 * there also changes what write_all() and unique_fd::reset() do.
 */
#include "common/system_calls.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace common {

system_calls& calls() {
    // Built at the first call and shared from then on. open, ioctl and fcntl are variadic in C, so
    // lambdas fix their arguments; .open passes no mode, while .open_unnamed gives 0600.
    static system_calls table{
        .open = [](const char* path, int flags) { return ::open(path, flags); },
        .write = ::write,
        .send = ::send,
        .ioctl = [](int fd, unsigned long request,
                    void* argument) { return ::ioctl(fd, request, argument); },
        .tcgetattr = ::tcgetattr,
        .tcsetattr = ::tcsetattr,
        .poll = ::poll,
        .read = ::read,
        .fstat = ::fstat,
        .close = ::close,
        .isatty = ::isatty,
        .tcgetpgrp = ::tcgetpgrp,
        .pipe2 = ::pipe2,
        .open_unnamed = [](const char* folder,
                           int flags) { return ::open(folder, flags | O_TMPFILE, 0600); },
        .memfd_create = ::memfd_create,
        .lseek = ::lseek,
        .recv = ::recv,
        .shutdown = ::shutdown,
        .connect = ::connect,
        .getsockopt = ::getsockopt,
        .fcntl = [](int fd, int command, long argument) { return ::fcntl(fd, command, argument); },
        .pread = ::pread,
        .socket = ::socket,
        .setsockopt = ::setsockopt,
        .tcflush = ::tcflush,
        .dup2 = ::dup2,
        .stat = ::stat,
        .lstat = ::lstat,
    };
    return table;
}

std::string system_reason(int err) {
    // The returned string copies the text before this buffer is gone.
    char buffer[256];
    // The GNU strerror_r: the text may be the library's own, not the buffer.
    return ::strerror_r(err, buffer, sizeof buffer);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = calls().write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            // A short write keeps the rest: 4 of 10 bytes taken leaves 6 for the next round.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full non-blocking descriptor is waited on without a time limit; an error or
            // hang-up also ends the wait, and the next write reports it.
            pollfd p{fd, POLLOUT, 0};
            if (calls().poll(&p, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // A write of zero bytes sets no errno, so a stale value is cleared before the failure
            // is returned.
            errno = 0;
        }
        return false;
    }
    return true;
}

void unique_fd::reset(int fd) {
    // Descriptor 0 is a valid one to close; negative means none is held.
    if (fd_ >= 0) {
        calls().close(fd_);
    }
    fd_ = fd;
}

} // namespace common
