/*
 * Keeps one process-wide, replaceable table of the system's write and send.
 */
#include "printer/device_calls.h"

#include <sys/socket.h>
#include <unistd.h>

namespace printer {

device_calls& system_device_calls() {
    static device_calls calls{::write, ::send};
    return calls;
}

} // namespace printer
