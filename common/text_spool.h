#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The checked texts of a batch, in code page 437, kept in an anonymous temporary file between
// the pass that checks them all and the pass that prints them, so that a list of any length
// costs the memory of one text. The file has no name and goes with the process.
// A failure of the file raises std::system_error.
class text_spool {
public:
    text_spool();
    ~text_spool();
    text_spool(const text_spool&) = delete;
    text_spool& operator=(const text_spool&) = delete;

    // Codes of a checked text: never a line end, which separates them in the file.
    void append(std::string_view codes);
    std::size_t size() const { return count_; }

    // Back to the first text; then next() gives them in order, false after the last.
    void rewind();
    bool next(std::string& codes);

private:
    void flush();
    bool fill();

    int fd_ = -1;
    std::size_t count_ = 0;
    std::vector<char> buffer_;
    std::size_t begin_ = 0; // reading: the unread part of buffer_ is [begin_, end_)
    std::size_t end_ = 0;
    bool reading_ = false;
};

} // namespace common
