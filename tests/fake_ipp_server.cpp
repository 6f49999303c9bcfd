/*
 * Plays an IPP print server on the loopback interface, healthy or misbehaving in one chosen way,
 * so that a client can be tested against it. The constructor binds a port and starts one thread,
 * where serve() polls the connections, take_request() cuts whole requests out of their input, and
 * answer() builds the replies that serve() sends. The connections and the choice of answer are
 * handled on that thread without a lock. The request count and the list of operations are shared
 * with the test's thread, so they are guarded by mutex_, and changed_ wakes whoever waits on them.
 */
#include "fake_ipp_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace print_servers {

namespace {

using std::chrono::steady_clock;

// IPP's tags (RFC 8010): groups, then value types.
namespace tag {
constexpr std::uint8_t operation_group = 0x01;
constexpr std::uint8_t job_group = 0x02;
constexpr std::uint8_t end = 0x03;
constexpr std::uint8_t printer_group = 0x04;
constexpr std::uint8_t subscription_group = 0x06;
constexpr std::uint8_t event_group = 0x07;
constexpr std::uint8_t integer = 0x21;
constexpr std::uint8_t boolean = 0x22;
constexpr std::uint8_t enumeration = 0x23;
constexpr std::uint8_t text = 0x41;
constexpr std::uint8_t name = 0x42;
constexpr std::uint8_t keyword = 0x44;
constexpr std::uint8_t uri = 0x45;
constexpr std::uint8_t charset = 0x47;
constexpr std::uint8_t language = 0x48;
constexpr std::uint8_t mime_type = 0x49;
} // namespace tag

constexpr std::uint16_t successful_ok = 0x0000;
constexpr std::uint16_t operation_not_supported = 0x0501;
constexpr std::size_t longest_head = std::size_t{64} * 1024; // a client that sends more is dropped
// So that a client that never gives up does not hang its test for ever: an answer that never
// ends is dropped after this long, and a client that follows this many redirects is reset.
constexpr auto longest_answer = std::chrono::seconds(20);
constexpr int most_redirects = 100;

// An IPP message as bytes, attribute by attribute.
class ipp_message {
public:
    // Charset and language come first because IPP wants them at the head of the operation group.
    // The request id is the client's own, sent back so that it can match the answer to its
    // request.
    ipp_message(std::uint16_t version, std::uint16_t status, std::uint32_t request_id) {
        put16(version);
        put16(status);
        put32(request_id);
        group(tag::operation_group);
        string(tag::charset, "attributes-charset", "utf-8");
        string(tag::language, "attributes-natural-language", "en");
    }
    // Opens a group: the attributes added after it belong to it until the next group() or
    // finish().
    void group(std::uint8_t g) { bytes_ += static_cast<char>(g); }
    // An attribute is its tag, a two-byte name length, the name, a two-byte value length and the
    // value. Lengths are cut to 16 bits, so a name or value over 65535 bytes would garble the
    // message.
    void string(std::uint8_t t, const std::string& name, const std::string& value) {
        bytes_ += static_cast<char>(t);
        put16(static_cast<std::uint16_t>(name.size()));
        bytes_ += name;
        put16(static_cast<std::uint16_t>(value.size()));
        bytes_ += value;
    }
    // Also serves enumerations, which differ from integers only in the tag. "job-id" with value 7
    // goes out as 21, 00 06, the six letters, 00 04, 00 00 00 07.
    void integer(std::uint8_t t, const std::string& name, std::int32_t value) {
        bytes_ += static_cast<char>(t);
        put16(static_cast<std::uint16_t>(name.size()));
        bytes_ += name;
        put16(4);
        put32(static_cast<std::uint32_t>(value));
    }
    void boolean(const std::string& name, bool value) {
        bytes_ += static_cast<char>(tag::boolean);
        put16(static_cast<std::uint16_t>(name.size()));
        bytes_ += name;
        put16(1);
        bytes_ += static_cast<char>(value ? 1 : 0);
    }
    // Moves the bytes out, so it must be the last call on a message.
    std::string finish() {
        bytes_ += static_cast<char>(tag::end);
        return std::move(bytes_);
    }

private:
    // High byte first, as IPP wants, whatever the host's own order: 0x0501 goes out as 05 01.
    void put16(std::uint16_t v) {
        bytes_ += static_cast<char>(v >> 8);
        bytes_ += static_cast<char>(v & 0xff);
    }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v & 0xffff));
    }
    std::string bytes_;
};

// The connection stays open after an answer, so the client needs Content-Length to know where this
// one ends.
std::string http_answer(const std::string& ipp) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(ipp.size()) + "\r\n\r\n" + ipp;
}

// The value of a header line in an HTTP head, case ignored; empty if it is not there.
std::string header(const std::string& head, const char* field) {
    // The leading CR LF ties the match to the start of a line, so "Length" does not match inside
    // "Content-Length". It also leaves out the request line, which has none before it.
    const std::string name = std::string("\r\n") + field + ":";
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
        if (::strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0) {
            // For an empty value begin stops at the closing CR LF and equals end, which gives the
            // empty string. The head must therefore still end in CR LF.
            const std::size_t begin = head.find_first_not_of(' ', at + name.size());
            const std::size_t end = head.find("\r\n", at + 2);
            return begin < end ? head.substr(begin, end - begin) : std::string();
        }
    }
    return {};
}

// The body of a chunked request once it is whole: its size in the buffer (from `begin`) and the
// body; 0 while more must arrive.
std::size_t dechunk(const std::string& in, std::size_t begin, std::string& body) {
    // Each call parses again from begin, since no progress is kept between calls. For
    // "5\r\nhello\r\n0\r\n\r\n" the first chunk moves the position from 0 to 10, the zero chunk to
    // 13, and the result is 15, the closing CR LF included.
    std::size_t at = begin;
    body.clear();
    for (;;) {
        const std::size_t line_end = in.find("\r\n", at);
        if (line_end == std::string::npos) {
            return 0;
        }
        // The size is hexadecimal, and stoul stops at the first character that is no digit, so a
        // chunk extension after a semicolon is passed over.
        const std::size_t size = std::stoul(in.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2;
        if (size == 0) {
            const std::size_t trailer_end = in.find("\r\n", at);
            return trailer_end == std::string::npos ? 0 : trailer_end + 2 - begin;
        }
        // The 2 is the CR LF behind the data; a chunk counts as arrived only with it.
        if (in.size() < at + size + 2) {
            return 0;
        }
        body.append(in, at, size);
        at += size + 2;
    }
}

} // namespace

// One client's state, kept between rounds of serve(). Input gathers in `in` until a request is
// whole, and answers wait in `out` until the socket takes them.
struct fake_ipp_server::connection {
    int fd = -1;
    std::string in;
    std::string out;
    // This flag and the next keep a request from being counted, or told to continue, twice:
    // take_request() reads the same head again each time more of the body arrives.
    bool head_counted = false;
    bool continued = false;
    bool paced = false;   // out goes one byte a second
    bool endless = false; // a header line every 100 ms, for ever
    int filler = 0;
    // When the next byte or header line is due; used only while paced or endless is set.
    steady_clock::time_point next_at{};
    steady_clock::time_point gives_up{}; // of an answer that never ends
    bool closed = false;
};

// `from` names the one operation that meets the misbehaviour, while the others get healthy
// answers; ipp_operation::any applies it to all.
fake_ipp_server::fake_ipp_server(misbehaviour how, int from) : how_(how), from_(from) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The port stays 0, so the system picks a free one and getsockname() below tells which. Tests
    // running side by side thus do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On failure no thread is started and the descriptor goes back to -1, which the destructor
    // takes to mean there is nothing to join or close.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listen_fd_ >= 0) {
            ::close(std::exchange(listen_fd_, -1));
        }
        return;
    }
    port_ = ntohs(address.sin_port);
    // Must exist before the thread starts, because serve() polls it from its first round.
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

fake_ipp_server::~fake_ipp_server() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which ends a poll() that may be waiting without limit. The
        // descriptors are closed only after the join, when the thread no longer uses them.
        [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    for (const int fd : {listen_fd_, stop_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string fake_ipp_server::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::size_t fake_ipp_server::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Returns a copy made under the lock, so the caller can walk it while the server thread goes on
// adding.
std::vector<int> fake_ipp_server::operations() const {
    const std::lock_guard lock(mutex_);
    return operations_;
}

bool fake_ipp_server::saw(int operation) const {
    const auto ops = operations();
    return std::find(ops.begin(), ops.end(), operation) != ops.end();
}

// Counts from the start of the server, not from this call: if n requests have already come it
// returns true at once. False means the time ran out.
bool fake_ipp_server::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_ >= n; });
}

// Runs when a request's head is complete, before its body, so a test can see a request that is
// still being sent. note() comes later, once the body is whole.
void fake_ipp_server::count_request() {
    {
        const std::lock_guard lock(mutex_);
        ++requests_;
    }
    changed_.notify_all();
}

void fake_ipp_server::note(int operation) {
    {
        const std::lock_guard lock(mutex_);
        operations_.push_back(operation);
    }
    changed_.notify_all();
}

// With ipp_operation::any one noted operation of whatever kind is enough, including one noted
// before the call.
bool fake_ipp_server::wait_for_operation(int operation, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return operation == ipp_operation::any ? !operations_.empty()
                                               : std::find(operations_.begin(), operations_.end(),
                                                           operation) != operations_.end();
    });
}

// Each round polls, reads and answers the clients, drops the closed ones, then accepts. The poll
// list is rebuilt every time: slot 0 is the stop signal, slot 1 the listener, and client i sits in
// slot i + 2.
void fake_ipp_server::serve() {
    std::vector<connection> clients;
    for (;;) {
        std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        const auto now = steady_clock::now();
        // Minus one waits without limit; it stays so unless a client has a timed step ahead.
        int wait_ms = -1;
        for (const auto& c : clients) {
            const bool timed = (c.paced && !c.out.empty()) || c.endless;
            // POLLOUT is asked for only while ordinary output waits. An idle socket is nearly
            // always writable, so asking at other times would make poll() return at once and spin.
            // Timed clients are woken by the timeout instead.
            const auto events = static_cast<short>(
                POLLIN | (!c.out.empty() && !c.paced && !c.endless ? POLLOUT : 0));
            fds.push_back({c.fd, events, 0});
            if (timed) {
                // Rounded up, so that 0.4 ms left waits 1 ms rather than 0 and poll() does not
                // wake before the step is due. A step already overdue becomes 0, since a negative
                // value would mean no limit.
                const auto ms =
                    std::chrono::ceil<std::chrono::milliseconds>(c.next_at - now).count();
                const int left = static_cast<int>(std::max<long long>(ms, 0));
                wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
            }
        }
        if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            connection& c = clients[i];
            const short revents = fds[i + 2].revents;
            // A hang-up or an error is also taken through recv(), whose result then tells that the
            // client has gone.
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    c.closed = got == 0 || errno != EAGAIN;
                } else {
                    c.in.append(buffer, static_cast<std::size_t>(got));
                    // One read may bring several requests, so they are taken until the rest is
                    // incomplete. Once a timed answer has begun, later requests stay in the
                    // buffer.
                    while (!c.closed && !c.paced && !c.endless && take_request(c)) {
                    }
                }
            }
            // Read again after the input is handled: take_request() may just have set next_at, and
            // the first timed step should go out in this same round.
            const auto at = steady_clock::now();
            // Applies to a slow answer even if all of it has gone out, because paced is never
            // cleared.
            if ((c.paced || c.endless) && at >= c.gives_up) {
                c.closed = true;
            } else if (!c.closed && c.endless && at >= c.next_at) {
                // Every line is a valid header with a new name, but the blank line that would end
                // the head never comes.
                const std::string line = "X-Wait-" + std::to_string(++c.filler) + ": please\r\n";
                c.closed =
                    ::send(c.fd, line.data(), line.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN;
                c.next_at = at + std::chrono::milliseconds(100);
            } else if (!c.closed && c.paced && !c.out.empty() && at >= c.next_at) {
                // At one byte a second, the 20 seconds of longest_answer let about 20 bytes
                // through, so a longer answer is cut off.
                if (::send(c.fd, c.out.data(), 1, MSG_NOSIGNAL) == 1) {
                    c.out.erase(0, 1);
                }
                c.next_at = at + std::chrono::seconds(1);
            } else if (!c.closed && !c.paced && !c.out.empty()) {
                // The socket may take only part; the rest stays in `out` and goes when POLLOUT
                // reports room. MSG_NOSIGNAL turns a write to a closed connection into an error
                // instead of a signal that would end the test program.
                const ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    c.out.erase(0, static_cast<std::size_t>(sent));
                } else if (sent < 0 && errno != EAGAIN) {
                    c.closed = true;
                }
            }
        }
        for (auto& c : clients) {
            if (c.closed) {
                ::close(c.fd);
            }
        }
        // Clients are removed, and new ones added below, only after the loop that pairs them with
        // poll slots by index.
        std::erase_if(clients, [](const connection& c) { return c.closed; });
        if ((fds[1].revents & POLLIN) != 0) {
            // One client is accepted per round; if more are waiting, the listener stays readable
            // and the next poll() returns at once.
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                connection c;
                c.fd = fd;
                clients.push_back(std::move(c));
            }
        }
    }
    for (auto& c : clients) {
        ::close(c.fd);
    }
}

// Takes one whole request off the connection's input and queues its answer: true if there was
// one.
bool fake_ipp_server::take_request(connection& c) {
    const std::size_t head_end = c.in.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        // The limit holds only while the end of the head is missing; a body may be larger.
        c.closed = c.in.size() > longest_head;
        return false;
    }
    // Keeps the CR LF of the last header line, which header() needs to find the end of that value.
    const std::string head = c.in.substr(0, head_end + 2);
    if (!c.head_counted) {
        c.head_counted = true;
        count_request();
    }
    // Such a client may hold its body back until told to go on, so this is queued before the body
    // is looked for.
    if (!c.continued && ::strcasecmp(header(head, "Expect").c_str(), "100-continue") == 0) {
        c.continued = true;
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    const std::size_t body_begin = head_end + 4;
    std::string body;
    std::size_t taken = 0;
    if (::strcasecmp(header(head, "Transfer-Encoding").c_str(), "chunked") == 0) {
        const std::size_t size = dechunk(c.in, body_begin, body);
        // Zero can only mean incomplete, as even an empty chunked body takes five bytes.
        if (size == 0) {
            return false;
        }
        taken = body_begin + size;
    } else {
        const std::string length = header(head, "Content-Length");
        // Without a length the body counts as empty and is refused below with 400.
        const std::size_t size = length.empty() ? 0 : std::stoul(length);
        if (c.in.size() < body_begin + size) {
            return false;
        }
        body = c.in.substr(body_begin, size);
        taken = body_begin + size;
    }
    // What remains belongs to the next request, so the flags for the head start afresh.
    c.in.erase(0, taken);
    c.head_counted = false;
    c.continued = false;
    // The fixed start of an IPP request is eight bytes: two of version, two of operation, four of
    // request id.
    if (body.size() < 8) {
        c.out += "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        return true;
    }
    // The cast keeps a byte of 0x80 or more from turning negative where char is signed, which
    // would spoil the shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(body[i]); };
    const auto version = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    const int operation = byte(2) << 8 | byte(3);
    const std::uint32_t request_id = static_cast<std::uint32_t>(byte(4)) << 24 |
                                     static_cast<std::uint32_t>(byte(5)) << 16 |
                                     static_cast<std::uint32_t>(byte(6)) << 8 | byte(7);
    note(operation);
    if (from_ != ipp_operation::any && operation != from_) {
        // answer() looks at how_ too, so it is set to none for this one reply and then put back.
        const misbehaviour how = std::exchange(how_, misbehaviour::none);
        c.out += answer(operation, request_id, version);
        how_ = how;
        return true;
    }
    switch (how_) {
    case misbehaviour::slow_answer:
        // The whole answer is queued here; paced makes serve() let it out byte by byte.
        c.out += answer(operation, request_id, version);
        c.paced = true;
        c.next_at = steady_clock::now();
        c.gives_up = c.next_at + longest_answer;
        return false;
    case misbehaviour::endless_headers:
        // What is queued (a 100 Continue) and the status line go now; the end never does.
        c.out += "HTTP/1.1 200 OK\r\n";
        ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        // Already sent directly, so it must not be sent again.
        c.out.clear();
        c.endless = true;
        c.next_at = steady_clock::now();
        c.gives_up = c.next_at + longest_answer;
        return false;
    case misbehaviour::redirect:
        // The target is this server itself, so a client that follows comes straight back. The
        // count runs over all connections: 100 redirects are given and the next request is reset.
        if (++redirects_ > most_redirects) {
            const linger abort_now{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
            c.closed = true;
            return false;
        }
        c.out += "HTTP/1.1 302 Found\r\nLocation: http://" + address() +
                 "/\r\nContent-Length: 0\r\n\r\n";
        return true;
    case misbehaviour::reset: {
        // Lingering for zero seconds makes close() send a reset instead of an orderly end. The
        // close itself happens in serve(), once the connection is marked.
        const linger abort_now{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
        c.closed = true;
        return false;
    }
    // Also serves no_job_id and long_message, which alter the content inside answer() and not the
    // way it is sent.
    default:
        c.out += answer(operation, request_id, version);
        return true;
    }
}

// The answer of a healthy server with one raw queue; no_job_id and long_message change theirs.
std::string fake_ipp_server::answer(int operation, std::uint32_t request_id,
                                    std::uint16_t version) {
    const std::string printer_uri = "ipp://" + address() + "/printers/" + queue;
    // The job created last, since next_job_ is one ahead. Creating a job with id 5 leaves
    // next_job_ at 6, so later requests speak of job 5 whatever id they ask for.
    const int job = next_job_ - 1;
    const std::string job_uri = "ipp://" + address() + "/jobs/" + std::to_string(job);
    switch (operation) {
    case ipp_operation::get_printer_attributes:
    case 0x4001: // CUPS-Get-Default
    case 0x4002: // CUPS-Get-Printers
    {
        // State 5 means stopped and 3 idle; the stopped printer carries a message of
        // long_message_size letters, yet still accepts jobs.
        const bool stopped = how_ == misbehaviour::long_message;
        ipp_message m(version, successful_ok, request_id);
        m.group(tag::printer_group);
        m.string(tag::name, "printer-name", queue);
        m.string(tag::uri, "printer-uri-supported", printer_uri);
        m.integer(tag::enumeration, "printer-state", stopped ? 5 : 3);
        m.string(tag::keyword, "printer-state-reasons", stopped ? "paused" : "none");
        m.string(tag::text, "printer-state-message",
                 stopped ? std::string(long_message_size, 'M') : std::string());
        m.boolean("printer-is-accepting-jobs", true);
        m.integer(tag::integer, "queued-job-count", 0);
        m.integer(tag::enumeration, "printer-type", 0);
        m.string(tag::text, "printer-make-and-model", "Local Raw Printer");
        m.string(tag::mime_type, "document-format-supported", "application/octet-stream");
        return http_answer(m.finish());
    }
    case ipp_operation::create_job: {
        // Uses its own id, because `job` above was worked out before this one was handed out.
        const int id = next_job_++;
        ipp_message m(version, successful_ok, request_id);
        m.group(tag::job_group);
        // The status still says success, so the client must notice by itself that the id is
        // missing. The number is used up all the same.
        if (how_ != misbehaviour::no_job_id) {
            m.integer(tag::integer, "job-id", id);
            m.string(tag::uri, "job-uri", "ipp://" + address() + "/jobs/" + std::to_string(id));
        }
        m.integer(tag::enumeration, "job-state", 3);
        m.string(tag::keyword, "job-state-reasons", "none");
        m.group(tag::subscription_group);
        m.integer(tag::integer, "notify-subscription-id", id);
        return http_answer(m.finish());
    }
    case ipp_operation::send_document:
    case ipp_operation::get_job_attributes:
    // All three report state 9, completed, so a client that polls for the end of its job finds it
    // at the first question, and even a cancelled job reads as completed.
    case ipp_operation::cancel_job: {
        ipp_message m(version, successful_ok, request_id);
        m.group(tag::job_group);
        m.integer(tag::integer, "job-id", job);
        m.string(tag::uri, "job-uri", job_uri);
        m.integer(tag::enumeration, "job-state", 9);
        m.string(tag::keyword, "job-state-reasons", "job-completed-successfully");
        m.integer(tag::integer, "time-at-processing", 1);
        return http_answer(m.finish());
    }
    case 0x0016: // Create-Printer-Subscriptions
    case 0x0017: // Create-Job-Subscriptions
    {
        ipp_message m(version, successful_ok, request_id);
        m.group(tag::subscription_group);
        // Matches create_job, which also gives the subscription the number of its job.
        m.integer(tag::integer, "notify-subscription-id", job);
        return http_answer(m.finish());
    }
    case 0x001C: // Get-Notifications: the job has completed
    {
        ipp_message m(version, successful_ok, request_id);
        // Added before any other group is opened, so it lands in the operation group; what follows
        // describes the event.
        m.integer(tag::integer, "notify-get-interval", 30);
        m.group(tag::event_group);
        m.string(tag::charset, "notify-charset", "utf-8");
        m.string(tag::language, "notify-natural-language", "en");
        m.integer(tag::integer, "notify-subscription-id", job);
        // The same event with the same number is returned at every request, however often the
        // client asks.
        m.integer(tag::integer, "notify-sequence-number", 1);
        m.string(tag::keyword, "notify-subscribed-event", "job-completed");
        m.string(tag::text, "notify-text", "Job completed.");
        m.string(tag::uri, "notify-printer-uri", printer_uri);
        m.integer(tag::integer, "notify-job-id", job);
        m.integer(tag::enumeration, "job-state", 9);
        m.string(tag::keyword, "job-state-reasons", "job-completed-successfully");
        return http_answer(m.finish());
    }
    default: {
        // The refusal is in the IPP status only; the HTTP answer around it is still 200 OK.
        ipp_message m(version, operation_not_supported, request_id);
        return http_answer(m.finish());
    }
    }
}

} // namespace print_servers
