/*
 * Stores texts one after another, each ended by a line end, through a single buffer that serves
 * first for writing and then for reading. append() collects texts there and flush() moves them to
 * the file; rewind() ends the writing, and next() then cuts texts out of what fill() reads. All
 * appends must come before the first rewind(), which turns the buffer over to reading.
 */
#include "common/text_spool.h"

#include "common/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace common {

namespace {

constexpr std::size_t buffer_size = std::size_t{64} * 1024;
constexpr char separator = '\n';

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// On disk where the temporary directory allows files without a name; in memory otherwise.
int anonymous_file() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') {
        dir = "/tmp";
    }
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        fd = ::memfd_create("ostrevankalis-texts", MFD_CLOEXEC);
    }
    if (fd < 0) {
        fail("cannot keep the texts");
    }
    return fd;
}

} // namespace

text_spool::text_spool() : fd_(anonymous_file()) {
    buffer_.reserve(buffer_size);
}

text_spool::~text_spool() {
    ::close(fd_);
}

void text_spool::append(std::string_view codes) {
    // The 1 is the separator's room: with 65530 bytes held, a text of 5 still fits and one of 6
    // flushes first.
    if (buffer_.size() + codes.size() + 1 > buffer_size) {
        flush();
    }
    buffer_.insert(buffer_.end(), codes.begin(), codes.end());
    buffer_.push_back(separator);
    ++count_;
}

void text_spool::append(std::string_view codes, std::size_t place) {
    // count_ is still the index of the text about to be added. Places 1, 2, 5, 6 keep one jump,
    // (2, 5); index 3 then gives 5 + (3 - 2) = 6.
    if (place != place_of(count_)) {
        jumps_.emplace_back(count_, place);
    }
    append(codes);
}

std::size_t text_spool::place_of(std::size_t index) const {
    const auto after =
        std::upper_bound(jumps_.begin(), jumps_.end(), index,
                         [](std::size_t i, const std::pair<std::size_t, std::size_t>& jump) {
                             return i < jump.first;
                         });
    if (after == jumps_.begin()) {
        return index + 1;
    }
    const auto& jump = *(after - 1);
    return jump.second + (index - jump.first);
}

void text_spool::flush() {
    if (!common::write_all(fd_, std::string_view(buffer_.data(), buffer_.size()))) {
        fail("cannot keep the texts");
    }
    buffer_.clear();
}

void text_spool::rewind() {
    // Only the first call has texts waiting; later the buffer holds bytes already read, which must
    // not be written again.
    if (!reading_) {
        flush();
        reading_ = true;
    }
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
        fail("cannot read the texts back");
    }
    // read() fills the buffer through its data pointer, so the vector needs its full size, not
    // only the capacity.
    buffer_.assign(buffer_size, '\0');
    begin_ = end_ = 0;
}

bool text_spool::fill() {
    // What is left of a text moves to the front; a text is never longer than the buffer.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    const ssize_t n = again_if_interrupted(
        [&] { return ::read(fd_, buffer_.data() + end_, buffer_.size() - end_); });
    if (n < 0) {
        fail("cannot read the texts back");
    }
    end_ += static_cast<std::size_t>(n);
    return n > 0;
}

bool text_spool::next(std::string& codes) {
    for (;;) {
        // The iterators are taken anew after each fill(), which moves the unread bytes to the
        // front.
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
        const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        const auto line_end = std::find(first, last, separator);
        if (line_end != last) {
            codes.assign(first, line_end);
            begin_ = static_cast<std::size_t>(line_end - buffer_.begin()) + 1;
            return true;
        }
        if (!fill()) {
            return false;
        }
    }
}

} // namespace common
