#include "printer/socket_device.h"

#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace printer {

namespace {

namespace en = common::error_number;
using std::chrono::steady_clock;

// ---- The boundary to the system: name lookup, a connect and a send that end at a deadline. ----

struct addrinfo_release {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using address_list = std::unique_ptr<addrinfo, addrinfo_release>;

// Every address of the host, in the order the resolver prefers; nothing if the host is not
// found.
address_list resolve(const socket_address& address, int& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string port = std::to_string(address.port);
    addrinfo* list = nullptr;
    error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list);
    if (error != 0) {
        return nullptr;
    }
    return address_list(list);
}

// One connection attempt to one address, non-blocking so that it ends at the deadline. Returns
// the connected socket, or -1 with the reason in `err` (ETIMEDOUT when the deadline passed).
int connect_within(const addrinfo& to, steady_clock::time_point deadline,
                   const device_options& options, int& err) {
    common::unique_fd fd(common::calls().socket(
        to.ai_family, to.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, to.ai_protocol));
    if (fd.get() < 0) {
        err = errno;
        return -1;
    }
    if (common::calls().connect(fd.get(), to.ai_addr, to.ai_addrlen) < 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            err = errno;
            return -1;
        }
        // A stop signal (the batch's wake-up) ends the connect at once.
        if (wait_for_device(fd.get(), POLLOUT, deadline, options) == 0) {
            err = ETIMEDOUT;
            return -1;
        }
        int result = 0;
        socklen_t length = sizeof result;
        if (common::calls().getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &result, &length) < 0) {
            err = errno;
            return -1;
        }
        if (result != 0) {
            err = result;
            return -1;
        }
    }
    return fd.release();
}

bool valid_port(std::string_view digits, std::uint16_t& port) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// A host name or IPv4 address: no brackets, colons, slashes, spaces or controls.
bool valid_host(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '[' && c != ']' && c != ':' && c != '/' && c != '?' &&
               c != '#' && c != '@';
    });
}

// An IPv6 address between brackets: hex digits, colons, dots (a mapped IPv4 address) and a zone
// after '%'.
bool valid_ipv6(std::string_view host) {
    return host.find(':') != std::string_view::npos &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' ||
                      c == '%' || c == '-' || c == '_';
           });
}

// What the connection may hold unacknowledged (the kernel doubles it for its own keeping).
constexpr int send_buffer = 16 * 1024;

// Copies in flight before the ledger asks how far the printer is.
constexpr std::size_t copies_between_looks = 64;

} // namespace

std::optional<socket_address> parse_socket_address(std::string_view text) {
    socket_address address;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view host = text.substr(1, close - 1);
        if (!valid_ipv6(host)) {
            return std::nullopt;
        }
        address.host = host;
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        const std::string_view host = text.substr(0, colon);
        if (!valid_host(host)) {
            return std::nullopt;
        }
        address.host = host;
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (rest.empty()) {
        return address;
    }
    if (!rest.starts_with(':') || !valid_port(rest.substr(1), address.port)) {
        return std::nullopt;
    }
    return address;
}

int socket_error_number(socket_step step, int err) {
    switch (err) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return en::device_unavailable;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
        return step == socket_step::connect ? en::device_unavailable : en::device_io_error;
    case ETIMEDOUT:
        return en::device_timeout;
    case EACCES:
    case EPERM:
        return en::permission_denied;
    default:
        return en::device_io_error; // EPIPE, ECONNRESET: the printer went away mid-label
    }
}

socket_device::socket_device(std::string address, device_options options,
                             std::chrono::milliseconds connect_timeout)
    : address_(std::move(address)), options_(std::move(options)),
      connect_timeout_(connect_timeout) {}

socket_device::~socket_device() {
    close();
}

std::string socket_device::printer_name() const {
    return "socket://" + address_;
}

void socket_device::fail_number(int number, std::string reason, common::code_location where) const {
    fail_printer(number, printer_name(), std::move(reason), where);
}

void socket_device::fail(socket_step step, int err, common::code_location where) const {
    fail_number(socket_error_number(step, err), system_reason(err), where);
}

void socket_device::open() {
    if (fd_ >= 0) {
        return;
    }
    const auto address = parse_socket_address(address_);
    if (!address) {
        fail_number(en::device_unavailable, "not a host and port");
    }
    // The name lookup and the connect may take a while: the screen shows "Printing..." first.
    if (options_.hooks.before_wait) {
        options_.hooks.before_wait();
    }
    int lookup_error = 0;
    const address_list list = resolve(*address, lookup_error);
    if (!list) {
        fail_number(en::device_unavailable, ::gai_strerror(lookup_error));
    }

    // Each address of the host in turn, all within the one connect time; the last failure counts.
    const auto deadline = steady_clock::now() + connect_timeout_;
    int err = EHOSTUNREACH;
    for (const addrinfo* to = list.get(); to != nullptr; to = to->ai_next) {
        common::unique_fd fd(connect_within(*to, deadline, options_, err));
        if (fd.get() < 0) {
            if (err == ETIMEDOUT) {
                break;
            }
            continue;
        }
        const int on = 1;
        if (common::calls().setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
            fail(socket_step::connect, errno);
        }
        // A small send buffer: no more than this waits unacknowledged, so that a stop or a
        // reset leaves little in doubt; the send waits in poll for the printer to take more.
        common::calls().setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer,
                                   sizeof send_buffer);
        fd_ = fd.release();
        connection_start_ = ledger_.written();
        reset_ = false;
        acked_at_open_ = acked_bytes().value_or(0);
        return;
    }
    fail(socket_step::connect, err);
}

// The bytes the printer's end has acknowledged on this connection so far, as the connection
// itself counts them; also after a reset, which empties the send queue.
std::optional<std::uint64_t> socket_device::acked_bytes() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (common::calls().getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) < 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return std::nullopt;
    }
    return info.tcpi_bytes_acked;
}

// How far into the bytes written the printer's end has acknowledged: those before this
// connection, and of this one's what the connection counts.
std::uint64_t socket_device::acked_offset() const {
    const std::uint64_t sent = ledger_.written() - connection_start_;
    const auto acked = fd_ >= 0 ? acked_bytes() : std::nullopt;
    if (!acked) {
        return connection_start_;
    }
    // The count may include the end of the data (a FIN takes one byte of the sequence).
    return connection_start_ + std::min(*acked - std::min(*acked, acked_at_open_), sent);
}

void socket_device::write_byte(std::uint8_t b) {
    const char byte = static_cast<char>(b);
    std::size_t accepted = 0;
    write(std::string_view(&byte, 1), accepted);
}

// As much in each send as the connection takes: a copy leaves in one segment where the path
// allows it (Nagle's algorithm is off).
void socket_device::write(std::string_view bytes, std::size_t& accepted) {
    kept_.hand(ledger_, options_.keep_writing, bytes, accepted,
               [this](std::string_view page, std::size_t& done) { write_now(page, done); });
}

void socket_device::write_kept() {
    kept_.write([this](std::string_view page, std::size_t& done) { write_now(page, done); });
}

void socket_device::write_now(std::string_view bytes, std::size_t& accepted) {
    if (fd_ < 0) {
        open(); // the dialogue's next copy: a job, and a connection, of its own
    }
    if (options_.hooks.before_wait) {
        options_.hooks.before_wait();
    }
    auto deadline = steady_clock::now() + options_.byte_timeout;
    backoff pauses;
    bool refused_before = false;
    while (accepted < bytes.size()) {
        // MSG_NOSIGNAL: a printer that has gone gives EPIPE, not the end of the program.
        const ssize_t sent = common::calls().send(
            fd_, bytes.data() + accepted, bytes.size() - accepted, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            accepted += static_cast<std::size_t>(sent);
            ledger_.wrote(static_cast<std::size_t>(sent));
            deadline = steady_clock::now() + options_.byte_timeout;
            refused_before = false;
            continue;
        }
        const int err = sent < 0 ? errno : EIO;
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
            ledger_.certain_up_to(acked_offset());
            reset_ = true; // what the printer did not acknowledge is lost with the connection
            fail(socket_step::send, err);
        }
        // The printer's buffer is full: wait until it takes more, or count it as not ready. A
        // socket that says it has room and refuses the bytes all the same is asked again only
        // after a pause, so that the wait never spins.
        if (wait_for_device(fd_, POLLOUT, deadline, options_) == 0 ||
            steady_clock::now() >= deadline) {
            fail_number(en::device_timeout, timeout_reason(options_.byte_timeout));
        }
        if (refused_before) {
            pause_on_device(-1, pauses.next(), deadline, options_);
        }
        refused_before = true;
    }
}

void socket_device::end_copy() {
    ledger_.end_copy();
    if (!options_.keep_writing) {
        // The dialogue's copy is a job of its own, done once the printer has closed.
        finish_job(false);
        return;
    }
    // The connection's small send buffer holds what is in flight, and the send waits for it;
    // the ledger forgets what the printer has acknowledged, now and then.
    if (ledger_.in_flight() >= copies_between_looks) {
        ledger_.certain_up_to(acked_offset());
    }
}

std::size_t socket_device::copies_taken(std::size_t /*ended*/) {
    return taken_;
}

std::size_t socket_device::copies_maybe() {
    if (fd_ >= 0) {
        ledger_.certain_up_to(acked_offset());
    }
    // After a reset the bytes not acknowledged are gone; those acknowledged may have been
    // printed. A printer that is still connected may print everything it was given.
    const std::size_t reach = reset_ ? ledger_.certain() : ledger_.written_whole();
    return reach - std::min(reach, taken_);
}

void socket_device::finish() {
    if (fd_ >= 0 && !kept_.empty()) {
        write_kept();
    }
    finish_job(false);
}

void socket_device::stop() {
    kept_.drop(); // not written: they never go
    finish_job(true);
}

// The end of a job, as a printer's raw port expects it: the sending side is shut down after
// the last byte, and the job is done once the printer has closed its side (what it sends back
// meanwhile is read and dropped). A reset before that is a failure: the printer may have
// acknowledged bytes it never printed. The time-out counts from the last byte it acknowledged.
void socket_device::finish_job(bool after_stop) {
    if (fd_ < 0) {
        return;
    }
    ledger_.certain_up_to(acked_offset());
    if (common::calls().shutdown(fd_, SHUT_WR) < 0) {
        // Not connected any more: the printer reset the connection.
        const int err = errno == ENOTCONN ? ECONNRESET : errno;
        reset_ = true;
        if (!after_stop) {
            fail(socket_step::send, err);
        }
        return;
    }
    if (after_stop && options_.hooks.on_job_wait) {
        options_.hooks.on_job_wait(
            printer_name() + " to take what it was sent and close (another signal stops at once)");
    }
    bool closed = false;
    int reset = 0;
    std::uint64_t heard = 0; // bytes the printer sent back
    const auto look = [&](short revents) {
        char discard[512];
        for (int i = 0; i < 64 && !closed && reset == 0; ++i) {
            const ssize_t n = common::calls().recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
            if (n > 0) {
                heard += static_cast<std::uint64_t>(n);
            } else if (n == 0) {
                closed = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                reset = errno;
            } else {
                break;
            }
        }
        if (reset == 0 && !closed && (revents & POLLERR) != 0) {
            reset = pending_error();
        }
        ledger_.certain_up_to(acked_offset());
        return device_look{.over = closed || reset != 0, .mark = acked_offset() + heard};
    };
    const drain_end end = drain_device(fd_, POLLIN | POLLRDHUP, look, options_, after_stop);
    if (closed) {
        // Closed, not reset: it has read everything it acknowledged.
        taken_ = ledger_.certain();
        if (acked_offset() == ledger_.written()) {
            const int fd = std::exchange(fd_, -1);
            common::calls().close(fd);
            return;
        }
        reset = ECONNRESET; // it closed before it had every byte: the rest is lost
    }
    reset_ = reset != 0;
    if (after_stop) {
        return;
    }
    if (reset != 0) {
        fail(socket_step::send, reset);
    }
    if (end == drain_end::timed_out) {
        fail_number(en::device_timeout, timeout_reason(options_.byte_timeout));
    }
}

// The error the connection holds, after the printer reset it.
int socket_device::pending_error() const {
    int err = 0;
    socklen_t length = sizeof err;
    if (common::calls().getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) < 0 || err == 0) {
        err = ECONNRESET;
    }
    return err;
}

void socket_device::close() {
    if (fd_ < 0) {
        return;
    }
    const int fd = std::exchange(fd_, -1);
    // The end of the data first, then whatever the printer sent back is read off: closing with
    // unread data would reset the connection and could lose the last bytes still on their way.
    common::calls().shutdown(fd, SHUT_WR);
    char discard[256];
    for (int i = 0; i < 64 && common::calls().recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0;
         ++i) {
    }
    common::calls().close(fd);
}

} // namespace printer
