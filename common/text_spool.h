#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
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
    // The same, for a text that stood at `place` (its line in a list, from 1).
    void append(std::string_view codes, std::size_t place);
    std::size_t size() const { return count_; }
    // Where the text of this index (from 0) stood: its place, else its number from 1.
    std::size_t place_of(std::size_t index) const;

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
    // The texts whose place is not the one after the text before (blank lines were left out
    // before them): their index and place. Only these are kept, so places cost nothing in a list
    // without gaps.
    std::vector<std::pair<std::size_t, std::size_t>> jumps_;
};

} // namespace common
