/*
 * Reads a batch's texts from a descriptor, a file or the command line and sorts them into codes
 * for the spool and refusals to report. One label_text_decoder per call judges the texts in turn:
 * bytes are fed, finish() settles the verdict, and reset() readies it for the next text. A refused
 * text does not stop the others. File lists go through the same line reader as descriptors, once
 * opened.
 */
#include "workflow/batch_input.h"

#include "common/system_calls.h"
#include "workflow/label_texts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace workflow {

namespace {

// What a spreadsheet's "CSV UTF-8" puts before the first line.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Must run before the decoder's reset(), which clears both the reason and the C-locale mark.
void add_refusal(refused_texts& refused, std::string place, const label_text_decoder& text) {
    refused.add({.place = std::move(place), .reason = text.refusal()});
    if (text.refused_in_c_locale()) {
        refused.note_c_locale();
    }
}

} // namespace

void refused_texts::add(text_refusal refusal) {
    // 25 refusals leave 20 in told_ and 25 in count_, so lines() can still report the other 5.
    if (told_.size() < most_told) {
        told_.push_back(std::move(refusal));
    }
    ++count_;
}

std::vector<std::string> refused_texts::lines() const {
    std::vector<std::string> lines;
    lines.reserve(told_.size() + 2);
    for (const auto& r : told_) {
        lines.push_back(r.place + ": " + r.reason);
    }
    if (count_ > told_.size()) {
        lines.push_back("and " + std::to_string(count_ - told_.size()) +
                        " more texts cannot be printed");
    }
    if (c_locale_) {
        lines.emplace_back("the locale is C: set LANG, e.g. LANG=C.UTF-8, to print UTF-8 text");
    }
    return lines;
}

bool locale_is_c() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

void spool_input_lines(int fd, std::string_view list, const text_reading& reading,
                       common::text_spool& spool, refused_texts& refused) {
    label_text_decoder line(reading.charset, true, reading.c_locale);
    // Skipped and refused lines are counted too, so a place matches the line number in the list.
    std::size_t number = 1;
    bool line_open = false;    // bytes of the current line seen since its start
    std::size_t mark_seen = 0; // bytes of a byte-order mark at the start, while it may be one
    bool mark_due = true;
    // Off the stack, and not cleared: only what read() fills is ever touched.
    constexpr std::size_t buffer_size = std::size_t{64} * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    const std::string place_prefix = list.empty() ? "line " : std::string(list) + ": line ";

    const auto end_line = [&] {
        // Comes before the verdict is read: a line cut inside a UTF-8 sequence is refused only
        // here, and a CR held back from before the LF is dropped.
        line.finish();
        if (!line.refusal().empty()) {
            add_refusal(refused, place_prefix + std::to_string(number), line);
        } else if (!line.blank()) {
            spool.append(line.codes(), number);
        }
        line.reset();
        ++number;
        line_open = false;
    };
    // What looked like the start of a byte-order mark and is not one is text.
    const auto mark_is_text = [&] {
        mark_due = false;
        if (mark_seen > 0) {
            // The withheld bytes matched the mark, so its own prefix stands in for them, even if
            // they came in an earlier read. For EF BB 41, two bytes are fed here and 41 follows as
            // ordinary text.
            line.feed(byte_order_mark.substr(0, mark_seen));
            line_open = true;
        }
    };

    for (;;) {
        const ssize_t n =
            common::again_if_interrupted([&] { return ::read(fd, buffer.get(), buffer_size); });
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Left non-blocking by whoever shares it: wait for the next line in the kernel.
                pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
                // The wait has no time limit. Its result is not examined further, as the next read
                // tells data, end and error apart.
                if (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            throw std::system_error(errno, std::generic_category(),
                                    list.empty() ? "standard input" : std::string(list));
        }
        if (n == 0) {
            break;
        }
        std::string_view rest(buffer.get(), static_cast<std::size_t>(n));
        // The mark may come split over reads, as a pipe delivers it.
        while (mark_due && !rest.empty()) {
            if (rest.front() != byte_order_mark[mark_seen]) {
                mark_is_text();
                break;
            }
            rest.remove_prefix(1);
            // A complete mark leaves line_open false, so input holding nothing else yields no
            // line.
            mark_due = ++mark_seen < byte_order_mark.size();
        }
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            line.feed(rest.substr(0, lf)); // after a refusal, the rest of the line is only counted
            line_open = true;
            if (lf == std::string_view::npos) {
                break;
            }
            end_line();
            rest.remove_prefix(lf + 1);
        }
    }
    if (mark_due) {
        mark_is_text();
    }
    // "a\nb" ends its second line here, while "a\n" has nothing left open.
    if (line_open) {
        end_line();
    }
}

void spool_file_lines(const std::string& path, const text_reading& reading,
                      common::text_spool& spool, refused_texts& refused) {
    const common::unique_fd file(common::again_if_interrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); }));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) < 0) {
        refused.add({.place = path, .reason = common::system_reason(errno)});
        return;
    }
    // Opening a directory read-only succeeds and only reading it fails, which would throw; caught
    // here, it is a refusal like any other.
    if (S_ISDIR(st.st_mode)) {
        refused.add({.place = path, .reason = common::system_reason(EISDIR)});
        return;
    }
    spool_input_lines(file.get(), path, reading, spool, refused);
}

void spool_argument_texts(const std::vector<argument_text>& texts, const text_reading& reading,
                          common::text_spool& spool, refused_texts& refused) {
    // Without line input a CR is a refused character and an empty text is refused by finish(), so
    // no blank check is needed below.
    label_text_decoder text(reading.charset, false, reading.c_locale);
    for (const auto& t : texts) {
        text.reset();
        text.feed(t.text);
        text.finish();
        if (!text.refusal().empty()) {
            add_refusal(refused, "argument " + std::to_string(t.position), text);
        } else {
            spool.append(text.codes());
        }
    }
}

} // namespace workflow
