#pragma once

#include <cerrno>
#include <cstddef>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <utility>

namespace common {

// The system calls the program makes of its devices and terminals, in one place, so that a test
// can put in one that fails as a device does on demand (a printer port that reports paper out,
// a write that meets EAGAIN for ever, ...). The program itself never changes them.
struct system_calls {
    int (*open)(const char* path, int flags); // never with O_CREAT: no file is ever made
    ssize_t (*write)(int fd, const void* bytes, std::size_t n);
    ssize_t (*send)(int fd, const void* bytes, std::size_t n, int flags);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*tcgetattr)(int fd, termios* mode);
    int (*tcsetattr)(int fd, int when, const termios* mode);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    ssize_t (*read)(int fd, void* bytes, std::size_t n);
    int (*fstat)(int fd, struct stat* status);
    int (*close)(int fd);
    int (*isatty)(int fd);
    pid_t (*tcgetpgrp)(int fd);
    int (*pipe2)(int* ends, int flags);
    // An unnamed file in a folder, for the program's own scratch (O_TMPFILE, mode 0600): it
    // goes when its descriptor is closed, so it too makes no file.
    int (*open_unnamed)(const char* folder, int flags);
    int (*memfd_create)(const char* name, unsigned flags); // the same, in memory
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*recv)(int fd, void* bytes, std::size_t n, int flags);
    int (*shutdown)(int fd, int how);
    int (*connect)(int fd, const sockaddr* address, socklen_t length);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
    int (*fcntl)(int fd, int command, long argument); // the commands that take an int or none
    ssize_t (*pread)(int fd, void* bytes, std::size_t n, off_t offset);
    int (*socket)(int domain, int type, int protocol);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
    int (*tcflush)(int fd, int queue);
    int (*dup2)(int from, int to);
    // What a path names, before it is opened (a port that is missing, a file that is no file).
    int (*stat)(const char* path, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);
};

system_calls& calls();

// A call that a signal may interrupt before it has done anything, made again until it is done.
template <class Call> auto again_if_interrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// The system's own words for an errno ("No such file or directory").
std::string system_reason(int err);

// Writes all of bytes to a descriptor, again after a signal, and after waiting in poll() where
// the descriptor is non-blocking; false when it took no more (closed, full, its reader gone),
// with errno telling why (0 when a write took nothing).
bool write_all(int fd, std::string_view bytes);

// A descriptor owned: closed when the owner goes, unless released first.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Not retried on EINTR: on Linux the descriptor is released whatever close() returns.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

} // namespace common
