#include "workflow/batch_input.h"

#include "common/system_calls.h"
#include "workflow/csv_records.h"
#include "workflow/label_layout.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workflow {

namespace {

// What a spreadsheet's "CSV UTF-8" puts before the first line.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The printer channel's line: a label line longer than this is broken onto the next.
constexpr std::size_t printer_line = 80;

// The bytes from 0x80 up that Windows-1252 has no character for: a list that holds one was
// more likely written in a DOS code page.
constexpr bool windows_1252_lacks(std::uint8_t b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

void note_refusal(text_checks& checks, std::string place, const label_text_decoder& text) {
    checks.refused.add({.place = std::move(place), .reason = text.refusal()});
    if (text.refused_in_c_locale()) {
        checks.refused.note_c_locale();
    }
}

std::string list_named(const list_reading& list) {
    return list.name.empty() ? "standard input" : list.name;
}

// A checked text goes into the spool; what the operator should know of it, into the notes.
// `place` gives where it stood, in words, only where a note needs it.
template <class Place>
void keep(const label_text_decoder& text, const common::text_origin& origin, const Place& place,
          common::text_spool& spool, text_checks& checks) {
    spool.append(text.codes(), origin);
    checks.notes.replaced(text.replaced());
    const auto columns = static_cast<std::size_t>(label_width_for(text.codes().size())) + 2;
    if (columns > printer_line) {
        checks.notes.wide(place(), columns);
    }
}

// The texts of a list's records, checked as they come and spooled.
class list_texts final : public record_sink {
public:
    list_texts(const list_reading& list, const text_reading& reading, common::text_spool& spool,
               text_checks& checks)
        : list_(list), reading_(reading), spool_(spool), checks_(checks),
          text_(reading.charset, true, reading.c_locale),
          place_prefix_(list.name.empty() ? "line " : list.name + ": line ") {}

    void cell_bytes(std::string_view bytes) override { text_.feed(bytes); }

    void record_end(std::size_t line, std::string_view fault) override {
        text_.finish();
        if (!fault.empty()) {
            checks_.refused.add({.place = place(line), .reason = std::string(fault)});
        } else if (!text_.refusal().empty()) {
            note_refusal(checks_, place(line), text_);
            if (reading_.charset.is_utf8() && text_.invalid_utf8_byte() != 0) {
                not_utf8_ = true;
                lacks_1252_ = lacks_1252_ || windows_1252_lacks(text_.invalid_utf8_byte());
            }
        } else if (!text_.blank()) {
            keep(
                text_, {.source = list_.source, .place = line}, [&] { return place(line); }, spool_,
                checks_);
        }
        utf8_seen_ = utf8_seen_ || text_.utf8_seen();
        text_.reset();
    }

    // At the end of the list: a list with bytes that are not UTF-8 and no character that is
    // more than one byte of it is most likely in another charset, and the hint says which.
    // One that has UTF-8 characters too is UTF-8 with damage, which converting would spoil.
    void finish() {
        if (not_utf8_ && !utf8_seen_) {
            checks_.refused.note_not_utf8(list_named(list_), lacks_1252_);
        }
    }

private:
    std::string place(std::size_t line) const { return place_prefix_ + std::to_string(line); }

    const list_reading& list_;
    const text_reading& reading_;
    common::text_spool& spool_;
    text_checks& checks_;
    label_text_decoder text_;
    std::string place_prefix_;
    bool not_utf8_ = false;   // a line refused as not UTF-8
    bool lacks_1252_ = false; // at a byte that Windows-1252 has no character for
    bool utf8_seen_ = false;  // a character of more than one byte of UTF-8
};

// One read of `fd`, as a blocking one would be: -1 at a failure, with errno telling why.
ssize_t read_waiting(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n =
            common::again_if_interrupted([&] { return common::calls().read(fd, buffer, size); });
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return n;
        }
        // Left non-blocking by whoever shares it: wait for the next line in the kernel.
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (common::calls().poll(&p, 1, -1) < 0 && errno != EINTR) {
            return -1;
        }
    }
}

// Reads `fd` to its end into `records`, the byte-order mark at the start left out. False at a
// failure to read, with errno telling why.
template <class Records> bool read_records(int fd, Records& records, record_sink& sink) {
    std::size_t mark_seen = 0; // bytes of a byte-order mark at the start, while it may be one
    bool mark_due = true;
    // Off the stack, and not cleared: only what read() fills is ever touched.
    constexpr std::size_t buffer_size = std::size_t{64} * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    // What looked like the start of a byte-order mark and is not one is text.
    const auto mark_is_text = [&] {
        mark_due = false;
        if (mark_seen > 0) {
            records.feed(byte_order_mark.substr(0, mark_seen), sink);
        }
    };
    for (;;) {
        const ssize_t n = read_waiting(fd, buffer.get(), buffer_size);
        if (n < 0) {
            return false;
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
            mark_due = ++mark_seen < byte_order_mark.size();
        }
        records.feed(rest, sink);
    }
    if (mark_due) {
        mark_is_text();
    }
    records.finish(sink);
    return true;
}

} // namespace

void refused_texts::add(text_refusal refusal) {
    // 25 refusals leave 20 in told_ and 25 in count_, so lines() can still report the other 5.
    if (told_.size() < most_told) {
        told_.push_back(std::move(refusal));
    }
    ++count_;
}

void refused_texts::add_unreadable(std::string list, int err) {
    add({.place = std::move(list), .reason = common::system_reason(err)});
    unreadable_ = true;
}

void refused_texts::note_not_utf8(std::string list, bool dos) {
    not_utf8_.push_back({.name = std::move(list), .dos = dos});
}

std::vector<std::string> refused_texts::lines() const {
    std::vector<std::string> lines;
    lines.reserve(told_.size() + 2 + not_utf8_.size());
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
    // A spreadsheet saved on Windows writes its code page; a list kept since DOS, code page 437.
    for (const auto& list : not_utf8_) {
        const std::string charset = list.dos ? "CP437" : "WINDOWS-1252";
        std::string hint = list.name + " is not UTF-8; it is likely " + charset;
        hint += ": convert it with iconv -f " + charset + " -t UTF-8";
        lines.push_back(std::move(hint));
    }
    return lines;
}

void text_notes::columns_ignored(const std::string& list, char separator, std::size_t column,
                                 std::size_t columns) {
    columns_.push_back(list + ": column " + std::to_string(column) + " of " +
                       std::to_string(columns) + " printed (separator " +
                       csv_records::separator_named(separator) +
                       "); the other columns are ignored");
}

void text_notes::wide(const std::string& place, std::size_t label_columns) {
    if (wide_count_++ == 0) {
        first_wide_ = place + ": the label is " + std::to_string(label_columns) +
                      " columns wide, wider than the printer's line of " +
                      std::to_string(printer_line) +
                      ": each of its lines is broken over the printer's lines";
    }
}

std::vector<std::string> text_notes::lines() const {
    std::vector<std::string> lines = columns_;
    if (replaced_ != 0) {
        lines.push_back("printed as plain characters: " + replacements_named(replaced_));
    }
    if (wide_count_ > 0) {
        const std::size_t more = wide_count_ - 1;
        lines.push_back(first_wide_ + (more == 0   ? std::string()
                                       : more == 1 ? " (and so is the label of 1 more text)"
                                                   : " (and so are the labels of " +
                                                         std::to_string(more) + " more texts)"));
    }
    return lines;
}

bool locale_is_c() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

bool named_as_csv(std::string_view path) {
    constexpr std::string_view suffix = ".csv";
    if (path.size() <= suffix.size()) {
        return false;
    }
    const std::string_view end = path.substr(path.size() - suffix.size());
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

void spool_input_lines(int fd, const list_reading& list, const text_reading& reading,
                       common::text_spool& spool, text_checks& checks) {
    list_texts texts(list, reading, spool, checks);
    bool read = false;
    if (list.format == list_format::csv) {
        csv_records records(list.column);
        read = read_records(fd, records, texts);
        if (read && records.first_columns() > 0 && records.first_columns() < list.column) {
            checks.refused.add({.place = list_named(list),
                                .reason = "there is no column " + std::to_string(list.column) +
                                          ": its first line has " +
                                          std::to_string(records.first_columns()) +
                                          (records.first_columns() == 1 ? " column" : " columns")});
        } else if (read && records.most_columns() > 1) {
            checks.notes.columns_ignored(list_named(list), records.separator(), list.column,
                                         records.most_columns());
        }
    } else {
        line_records records;
        read = read_records(fd, records, texts);
    }
    if (!read) {
        const int err = errno;
        checks.refused.add_unreadable(list_named(list), err);
        return;
    }
    texts.finish();
}

void spool_file_lines(const std::string& path, list_reading list, const text_reading& reading,
                      common::text_spool& spool, text_checks& checks) {
    list.name = path;
    const common::unique_fd file(common::again_if_interrupted(
        [&] { return common::calls().open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); }));
    struct stat st {};
    const int error = file.get() < 0 || common::calls().fstat(file.get(), &st) < 0 ? errno
                      : S_ISDIR(st.st_mode)                                        ? EISDIR
                                                                                   : 0;
    if (error != 0) {
        checks.refused.add_unreadable(path, error);
        return;
    }
    spool_input_lines(file.get(), list, reading, spool, checks);
}

void spool_argument_texts(const std::vector<argument_text>& texts, std::size_t source,
                          const text_reading& reading, common::text_spool& spool,
                          text_checks& checks) {
    label_text_decoder text(reading.charset, false, reading.c_locale);
    for (const auto& t : texts) {
        text.reset();
        text.feed(t.text);
        text.finish();
        std::string place = "argument " + std::to_string(t.position);
        if (!text.refusal().empty()) {
            note_refusal(checks, place, text);
        } else {
            keep(
                text,
                {.source = source, .place = static_cast<std::size_t>(std::max(t.position, 0))},
                [&] { return place; }, spool, checks);
        }
    }
}

} // namespace workflow
