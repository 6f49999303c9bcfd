#pragma once

#include <cstddef>
#include <sys/types.h>

namespace printer {

// The calls that hand a byte to a printer device, in one place so that tests can put in one
// that fails as a device does on demand (EAGAIN or EINTR for ever, ...). The program never
// changes them.
struct device_calls {
    ssize_t (*write)(int fd, const void* bytes, std::size_t n);
    ssize_t (*send)(int fd, const void* bytes, std::size_t n, int flags);
};

device_calls& system_device_calls();

} // namespace printer
