#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// Where a text of a batch stood: which of the batch's sources (the command line, a list) and
// its place there (a line of the list, an argument's position), both as the batch numbers them.
struct text_origin {
    std::size_t source = 0;
    std::size_t place = 0;
    bool operator==(const text_origin&) const = default;
};

// The checked texts of a batch, in code page 437, kept between the pass that checks them all
// and the pass that prints them. A list that fits the spool's buffer stays in memory; a longer
// one goes to an anonymous temporary file in TMPDIR (else /tmp), so that a list of any length
// costs the memory of one buffer. The file has no name and goes with the process. A failure of
// the file raises std::system_error, whose words name the folder ("cannot keep the texts in
// /tmp: No space left on device").
class text_spool {
public:
    text_spool();
    ~text_spool();
    text_spool(const text_spool&) = delete;
    text_spool& operator=(const text_spool&) = delete;

    // Codes of a checked text: never a line end, which separates them in the file. Without an
    // origin it stands right after the text before (source 0, place 1 for the first).
    void append(std::string_view codes);
    void append(std::string_view codes, text_origin origin);
    std::size_t size() const { return count_; }
    // Where the text of this index (from 0) stood.
    text_origin origin_of(std::size_t index) const;

    // Every text is in: the last of them written out, where the spool is a file, so that a
    // failure to keep them is known before the first is printed. Called by rewind() too.
    void finish_writing();
    // Back to the first text; then next() gives them in order, false after the last.
    void rewind();
    bool next(std::string& codes);

private:
    void flush();
    bool fill();

    int fd_ = -1;        // the file, once the texts outgrow the buffer
    std::string folder_; // where the file is: "/tmp", "/var/tmp (TMPDIR)", "memory"
    std::size_t count_ = 0;
    std::vector<char> buffer_;
    std::size_t begin_ = 0; // reading: the unread part of buffer_ is [begin_, end_)
    std::size_t end_ = 0;
    bool reading_ = false;
    // The texts whose origin is not the one after the text before (another source, or blank
    // lines left out before them): their index and origin. Only these are kept, so origins cost
    // nothing in a list without gaps.
    std::vector<std::pair<std::size_t, text_origin>> jumps_;
};

} // namespace common
