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

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// On disk where the temporary folder allows files without a name; in memory where it does not
// (a file system without O_TMPFILE, a folder that is missing or not writable). `folder` is
// told where it went, as a failure names it.
int anonymous_file(std::string& folder) {
    const char* dir = std::getenv("TMPDIR");
    const bool named = dir != nullptr && *dir != '\0';
    if (!named) {
        dir = "/tmp";
    }
    int fd = calls().open_unnamed(dir, O_RDWR | O_CLOEXEC);
    folder = std::string(dir) + (named ? " (TMPDIR)" : "");
    if (fd < 0) {
        const int open_error = errno;
        fd = calls().memfd_create("ostrevankalis-texts", MFD_CLOEXEC);
        if (fd < 0) {
            errno = open_error;
            fail("cannot keep the texts in " + folder);
        }
        folder = "memory";
    }
    return fd;
}

} // namespace

text_spool::text_spool() {
    buffer_.reserve(buffer_size);
}

text_spool::~text_spool() {
    if (fd_ >= 0) {
        calls().close(fd_);
    }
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

void text_spool::append(std::string_view codes, text_origin origin) {
    if (origin != origin_of(count_)) {
        jumps_.emplace_back(count_, origin);
    }
    append(codes);
}

text_origin text_spool::origin_of(std::size_t index) const {
    const auto after =
        std::upper_bound(jumps_.begin(), jumps_.end(), index,
                         [](std::size_t i, const std::pair<std::size_t, text_origin>& jump) {
                             return i < jump.first;
                         });
    if (after == jumps_.begin()) {
        return {.source = 0, .place = index + 1};
    }
    const auto& [first, origin] = *(after - 1);
    return {.source = origin.source, .place = origin.place + (index - first)};
}

void text_spool::flush() {
    if (fd_ < 0) {
        fd_ = anonymous_file(folder_);
    }
    if (!common::write_all(fd_, std::string_view(buffer_.data(), buffer_.size()))) {
        if (errno == 0) {
            errno = ENOSPC; // a write that took nothing
        }
        fail("cannot keep the texts in " + folder_);
    }
    buffer_.clear();
}

void text_spool::finish_writing() {
    if (reading_) {
        return;
    }
    reading_ = true;
    if (fd_ < 0) {
        end_ = buffer_.size(); // all of them in the buffer: no file at all
        return;
    }
    flush();
    buffer_.assign(buffer_size, '\0');
}

void text_spool::rewind() {
    finish_writing();
    if (fd_ < 0) {
        begin_ = 0;
        return;
    }
    if (calls().lseek(fd_, 0, SEEK_SET) < 0) {
        fail("cannot read the texts back from " + folder_);
    }
    begin_ = end_ = 0;
}

bool text_spool::fill() {
    if (fd_ < 0) {
        return false; // the buffer holds them all
    }
    // What is left of a text moves to the front; a text is never longer than the buffer.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    const ssize_t n = again_if_interrupted(
        [&] { return calls().read(fd_, buffer_.data() + end_, buffer_.size() - end_); });
    if (n < 0) {
        fail("cannot read the texts back from " + folder_);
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
