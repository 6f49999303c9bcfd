#pragma once

// A FIFO standing in for a printer whose far end the test drives byte by byte: it takes exactly
// the bytes the test allows, never one more, and then holds (reads nothing more, so what the
// program writes waits in the FIFO) or goes away (the read end is closed, so the program's next
// write fails with EPIPE and a copy still in the FIFO is lost). Nothing here races the program:
// the count of bytes taken is the reader's own, whatever the program or the machine's load does.

#include <chrono>
#include <cstddef>
#include <string>

namespace e2e {

class fifo_printer {
public:
    fifo_printer();  // makes the FIFO in a folder of its own and opens its read end
    ~fifo_printer(); // closes it and removes the FIFO and its folder
    fifo_printer(const fifo_printer&) = delete;
    fifo_printer& operator=(const fifo_printer&) = delete;

    // Give this to the program as LPT1.
    const std::string& path() const { return path_; }

    // Takes exactly n more bytes, waiting (in poll) for them up to the time-out; false if they
    // did not all come in time. What was taken is in received() either way.
    bool take(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The reader goes away for good.
    void go_away();

    const std::string& received() const { return received_; }

private:
    std::string folder_;
    std::string path_;
    int read_fd_ = -1;
    std::string received_;
};

} // namespace e2e
