#pragma once

// DNS-SD for the tests' driverless printers: ippeveprinter will not start without an Avahi
// daemon to talk to ("Unable to initialize DNS-SD"), even when it registers nothing. This starts
// a private D-Bus system bus on a socket in a folder of the test's own and an avahi-daemon on it,
// in a mount namespace of its own (its pid file is fixed at /run/avahi-daemon/pid, so that
// several tests may each have one at once). It looks only at the loopback interface.

#include <string>
#include <sys/types.h>

namespace print_servers {

class dns_sd_service {
public:
    // Starts both and waits until the daemon has taken its name on the bus. If either cannot be
    // run here, running() is false and why_not() says why.
    explicit dns_sd_service(const std::string& folder);
    ~dns_sd_service(); // stops both
    dns_sd_service(const dns_sd_service&) = delete;
    dns_sd_service& operator=(const dns_sd_service&) = delete;

    bool running() const { return avahi_pid_ > 0; }
    const std::string& why_not() const { return why_not_; }
    // DBUS_SYSTEM_BUS_ADDRESS for the programs that use it (ippeveprinter).
    std::string bus_address() const { return "unix:path=" + bus_socket_; }

private:
    std::string folder_;
    std::string bus_socket_;
    std::string why_not_;
    pid_t bus_pid_ = -1;
    pid_t avahi_pid_ = -1;
};

} // namespace print_servers
