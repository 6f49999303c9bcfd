// The queries and what they put back:
//
//   CSI ? 7 $ p      DECRQM autowrap (DECAWM), which the screen turns off for the run
//   CSI ? 1036 $ p   DECRQM xterm's Alt-sends-Escape, which the keyboard turns on
//   CSI ? 12 $ p     DECRQM cursor blink, which the cursor shapes change
//   DCS $ q SP q ST  DECRQSS the cursor style (DECSCUSR)
//   CSI c            DA1, the sentinel
//
// Put back in this order, so that each setting lands: DECSCUSR first, since on xterm it sets the
// blink as well; then ?12, the blink as the terminal said; then ?7 and ?1036. A mode answered as
// permanently set or reset cannot have been changed and is left alone.

#include "console/terminal_modes.h"

#include "console/sequence_lexing.h"
#include "console/terminal_answers.h"

#include <charconv>

namespace console {

namespace {

// Bytes written into a fixed room, for the signal path; what does not fit is left out.
class fixed_out {
public:
    fixed_out(char* out, std::size_t room) : out_(out), room_(room) {}
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            if (length_ < room_) {
                out_[length_++] = c;
            }
        }
    }
    void add_number(int n) {
        char digits[12];
        const char* end = std::to_chars(digits, digits + sizeof digits, n < 0 ? 0 : n).ptr;
        add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t room_;
    std::size_t length_ = 0;
};

// h or l for a mode as the terminal answered it, the default where it did not say; nothing for a
// permanent mode or, without a default, for one it did not say.
void put_mode(fixed_out& out, int number, int answered, char fallback) {
    char final = fallback;
    if (answered == 1) {
        final = 'h';
    } else if (answered == 2) {
        final = 'l';
    } else if (answered == 3 || answered == 4) {
        final = '\0';
    }
    if (final != '\0') {
        out.add("\x1b[?");
        out.add_number(number);
        out.add(std::string_view(&final, 1));
    }
}

} // namespace

std::string_view terminal_modes::queries() {
    return "\x1b[?7$p\x1b[?1036$p\x1b[?12$p\x1bP$q q\x1b\\\x1b[c";
}

void terminal_modes::take(const terminal_report& answer) {
    switch (answer.type) {
    case terminal_report::kind::mode:
        if (answer.value < 0 || answer.value > 4) {
            return;
        }
        if (answer.mode == 7) {
            autowrap_ = answer.value;
        } else if (answer.mode == 1036) {
            alt_sends_escape_ = answer.value;
        } else if (answer.mode == 12) {
            cursor_blink_ = answer.value;
        } else {
            return;
        }
        break;
    case terminal_report::kind::cursor_style:
        if (answer.value < 0 || answer.value > 6) {
            return;
        }
        cursor_style_ = answer.value;
        break;
    case terminal_report::kind::device_attributes:
        sentinel_seen_ = true;
        return;
    }
    ++version_;
}

std::string terminal_modes::start_sequences() const {
    return changes_.alt_sends_escape ? "\x1b[?7l\x1b[?1036h" : "\x1b[?7l";
}

std::string terminal_modes::put_back(bool linux_console) const {
    char out[put_back_most];
    return {out, put_back_into(out, linux_console)};
}

std::size_t terminal_modes::put_back_into(char* room, bool linux_console) const {
    fixed_out out(room, put_back_most);
    if (linux_console) {
        out.add("\x1b[?7h");
        if (changes_.alt_sends_escape) {
            out.add("\x1b[?1036l");
        }
        if (changes_.cursor_style) {
            out.add("\x1b[?0c");
        }
        return out.length();
    }
    if (changes_.cursor_style) {
        out.add("\x1b[");
        out.add_number(cursor_style_ >= 0 ? cursor_style_ : 0);
        out.add(" q");
        put_mode(out, 12, cursor_blink_, '\0');
    }
    put_mode(out, 7, autowrap_, 'h');
    if (changes_.alt_sends_escape) {
        put_mode(out, 1036, alt_sends_escape_, 'l');
    }
    return out.length();
}

void terminal_modes::take_answers_in(std::string_view bytes, bool utf8, char* scratch,
                                     std::size_t room) {
    // The introducers in their 7-bit form, as the answers' reader takes them.
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes.size() && length + 2 <= room; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (utf8 && b == 0xC2 && i + 1 < bytes.size() &&
            !seven_bit_form(static_cast<unsigned char>(bytes[i + 1])).empty()) {
            b = static_cast<unsigned char>(bytes[++i]);
        }
        const std::string_view form = seven_bit_form(b);
        if (form.empty()) {
            scratch[length++] = bytes[i];
        } else {
            scratch[length++] = form[0];
            scratch[length++] = form[1];
        }
    }
    const std::string_view s(scratch, length);
    for (std::size_t i = 0; i < s.size();) {
        const std::string_view from = s.substr(i);
        if (!begins_answer(from)) {
            ++i;
            continue;
        }
        const answer_read answer = read_answer(from, true);
        if (answer.report) {
            take(*answer.report);
        }
        // A broken answer is passed over by its introducer only: what follows may be whole.
        i += answer.report ? answer.length : 1;
    }
}

} // namespace console
