#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace common {

// Writes all of bytes to a blocking descriptor, again after a signal; false when the descriptor
// took no more (closed, full, its reader gone), with errno telling why.
inline bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace common
