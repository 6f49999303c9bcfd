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

namespace console {

namespace {

// h or l for a mode as the terminal answered it, the default where it did not say; nothing for a
// permanent mode or, without a default, for one it did not say.
void put_mode(std::string& out, int number, int answered, char fallback) {
    char final = fallback;
    if (answered == 1) {
        final = 'h';
    } else if (answered == 2) {
        final = 'l';
    } else if (answered == 3 || answered == 4) {
        final = '\0';
    }
    if (final != '\0') {
        out += "\x1b[?" + std::to_string(number) + final;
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
    std::string out;
    if (linux_console) {
        out = "\x1b[?7h";
        if (changes_.alt_sends_escape) {
            out += "\x1b[?1036l";
        }
        if (changes_.cursor_style) {
            out += "\x1b[?0c";
        }
        return out;
    }
    if (changes_.cursor_style) {
        out = "\x1b[" + std::to_string(cursor_style_ >= 0 ? cursor_style_ : 0) + " q";
        put_mode(out, 12, cursor_blink_, '\0');
    }
    put_mode(out, 7, autowrap_, 'h');
    if (changes_.alt_sends_escape) {
        put_mode(out, 1036, alt_sends_escape_, 'l');
    }
    return out;
}

} // namespace console
