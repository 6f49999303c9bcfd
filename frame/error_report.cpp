/*
 * Builds the texts in which errors are told and keeps closing lines ready for the end of the
 * process. An error number and a code location become one report line, and foreign text is
 * stripped of control characters before it is shown. The closing lines are registered as an undo
 * with the process's ends; add() prepares each new version beside the one in use, so the writer
 * finds a complete text even when a signal runs it.
 */
#include "frame/error_report.h"

#include "common/process_ends.h"
#include "common/system_calls.h"
#include "common/utf8_lead.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace frame {

namespace {

struct error_message {
    int number;
    std::string_view text;
};

namespace en = common::error_number;

constexpr error_message messages[] = {
    {.number = en::illegal_function_call, .text = "Illegal function call"},
    {.number = en::device_timeout, .text = "Device timeout"},
    {.number = en::device_fault, .text = "Device fault"},
    {.number = en::out_of_paper, .text = "Out of paper"},
    {.number = en::device_io_error, .text = "Device I/O error"},
    {.number = en::input_past_end_of_file, .text = "Input past end of file"},
    {.number = en::device_unavailable, .text = "Device unavailable"},
    {.number = en::permission_denied, .text = "Permission denied"},
};

// The length of the valid UTF-8 character at the start of `s` (lead byte 0xC2 and up), or 0.
std::size_t utf8_length(std::string_view s) {
    // The first byte is read unchecked, so s must not be empty. The second byte has bounds that
    // depend on the lead; later ones need only lie in 0x80 to 0xBF.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const common::utf8_lead lead = common::utf8_lead_of(at(0));
    const std::size_t length = lead.length;
    if (length < 2 || s.size() < length || at(1) < lead.low || at(1) > lead.high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string shown_in_diagnostic(std::string_view text, bool utf8) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        bool control = b < 0x20 || b == 0x7F;
        if (b >= 0x80) {
            if (utf8) {
                // A broken sequence gives 0 and becomes one '?' for a single byte, after which
                // reading resumes at the next. A C1 control is also one '?' but skips both its
                // bytes. With length checked first, text[i + 1] is there to read.
                length = utf8_length(text.substr(i));
                // U+0080-U+009F, the C1 controls, are C2 80-C2 9F.
                control =
                    length == 0 || (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
                length = std::max<std::size_t>(length, 1);
            } else {
                control = b <= 0x9F;
            }
        }
        if (control) {
            shown += '?';
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

// The undo keeps this object's address, so the object must stay where it is until the destructor
// drops it.
said_after_hand_back::said_after_hand_back()
    : undo_(common::process_ends::add_undo(say_prepared, this)) {}

said_after_hand_back::~said_after_hand_back() {
    common::process_ends::drop_undo(undo_);
}

void said_after_hand_back::add(std::string_view line) {
    // The version in use is never touched: with current_ at 0, slot 1 gets slot 0's text plus the
    // new line, and only the final store makes it current. A signal before that still finds the
    // old lines whole.
    const int next = 1 - current_.load();
    lines_[next] = lines_[1 - next];
    lines_[next] += line;
    current_.store(next);
}

void said_after_hand_back::say() {
    common::process_ends::run_undo(undo_);
}

// Signal-safe: the lines in use, in one write; standard error gone or full loses them, the
// exit status still says how the run ended.
void said_after_hand_back::say_prepared(void* self) {
    const auto& said = *static_cast<const said_after_hand_back*>(self);
    const std::string& lines = said.lines_[said.current_.load()];
    const char* bytes = lines.data();
    std::size_t left = lines.size();
    // write() may take only part, so the rest is sent from where it stopped.
    while (left > 0) {
        const ssize_t n = common::calls().write(STDERR_FILENO, bytes, left);
        if (n <= 0) {
            return;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string_view error_text(int number) {
    // The returned view points at a literal and stays valid; a number outside the table gets the
    // fallback.
    for (const auto& [n, text] : messages) {
        if (n == number) {
            return text;
        }
    }
    return "Unprintable error";
}

std::string error_location(common::code_location where) {
    // Room for two groups of four hex digits, the colon and the closing null; segment 0x12 with
    // offset 0x3F gives 0012:003F.
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(where.segment),
                  static_cast<unsigned>(where.offset));
    return text;
}

std::string error_report(int number, common::code_location where) {
    std::string report = "\r\n";
    report += error_text(number);
    report += " in ";
    report += "module ";
    report += module_name;
    report += " at address ";
    report += error_location(where);
    report += "\r\n";
    return report;
}

} // namespace frame
