#pragma once

#include "common/run_error.h"
#include "printer/device_wait.h"
#include "printer/printer_device.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace printer {

// Where a printer on the network takes raw bytes: HOST is a name, an IPv4 address or an IPv6
// address in brackets; the port is 9100 unless given.
struct socket_address {
    std::string host; // without the brackets
    std::uint16_t port = 9100;
    friend bool operator==(const socket_address&, const socket_address&) = default;
};

// HOST[:PORT] as written after "socket://"; nothing for a malformed value (an empty host, a port
// that is not a number from 1 to 65535, anything after the port, an IPv6 address without its
// brackets).
std::optional<socket_address> parse_socket_address(std::string_view text);

enum class socket_step { connect, send };

// The error number for a failed connect or send: the system's errno, as the socket reports it.
// Pure, so that the table is tested without a network.
int socket_error_number(socket_step step, int err);

inline constexpr std::chrono::milliseconds default_connect_timeout = std::chrono::seconds(10);

// A printer on the network that takes the label's bytes on a TCP connection (port 9100, the raw
// port of most network printers). Connected at the first byte, within the connect time; a copy in
// one send, with Nagle's algorithm off so that it leaves at once; the connection is kept across
// labels until close(). Every failure raises common::run_error with its number.
class socket_device final : public printer_device {
public:
    // `address` is HOST[:PORT], checked only when the device is opened.
    explicit socket_device(std::string address, device_options options = {},
                           std::chrono::milliseconds connect_timeout = default_connect_timeout);
    ~socket_device() override;

    socket_device(const socket_device&) = delete;
    socket_device& operator=(const socket_device&) = delete;

    void open() override;
    void write_byte(std::uint8_t b) override;
    void write(std::string_view bytes, std::size_t& accepted) override;
    // The end of the dialogue's copy, and of the run: the job's end, as a printer's raw port
    // expects it (the sending side shut down, then the printer's close waited for); a reset
    // before the close is a failure. The dialogue's next copy connects again. In a batch
    // (keep_writing) the end of a copy does not wait.
    void end_copy() override;
    // The copies of the jobs the printer has closed after taking them.
    std::size_t copies_taken(std::size_t ended) override;
    // Those acknowledged, or all sent while the printer stays connected, that are not taken.
    std::size_t copies_maybe() override;
    void finish() override;
    // The job's end as at finish(), with a line that says so, until another stop signal.
    void stop() override;
    void close() override;

    bool is_open() const { return fd_ >= 0; }

private:
    std::string printer_name() const;
    void write_now(std::string_view bytes, std::size_t& accepted);
    void write_kept();
    [[noreturn]] void fail_number(int number, std::string reason,
                                  common::code_location where = common::code_location::of()) const;
    [[noreturn]] void fail(socket_step step, int err,
                           common::code_location where = common::code_location::of()) const;
    void finish_job(bool after_stop);
    int pending_error() const;
    std::optional<std::uint64_t> acked_bytes() const;
    std::uint64_t acked_offset() const;

    std::string address_;
    device_options options_;
    std::chrono::milliseconds connect_timeout_;
    int fd_ = -1;
    copy_ledger ledger_;
    kept_copies kept_; // a batch's copies not yet written
    std::uint64_t acked_at_open_ = 0;
    std::uint64_t connection_start_ = 0; // the bytes written before this connection
    std::size_t taken_ = 0;              // copies of the jobs the printer closed
    bool reset_ = false;                 // the printer reset: what it did not acknowledge is lost
};

} // namespace printer
