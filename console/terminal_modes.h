#pragma once

#include "console/terminal_report.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// The terminal's modes as it was found: the program asks at start about every setting it changes
// (autowrap, Alt-sends-Escape, cursor blink, cursor style), takes the answers as the key decoder
// reads them, and at the end puts back what the terminal said. Where it said nothing, the
// settings most terminals start with are put back (autowrap on, Alt-sends-Escape off, the
// terminal's default cursor style) and the cursor blink is left alone. Pure: no I/O.
class terminal_modes {
public:
    // What the program changes on the terminal besides autowrap, which drawing always needs:
    // Alt-sends-Escape and the cursor style only on a terminal it reads keys from (and the
    // style only where the terminal has one to change). What it does not change it never puts
    // back.
    struct changes {
        bool alt_sends_escape = true;
        bool cursor_style = true;
    };

    terminal_modes() = default;
    explicit terminal_modes(changes what) : changes_(what) {}

    // The bytes that set what the program changes, when the screen is taken: autowrap off
    // (DECAWM), so the last cell of a row never wraps; Alt sends ESC (xterm's ?1036), the form
    // the key decoder reads.
    std::string start_sequences() const;

    // The queries, sent with the first frame: DECRQM for ?7, ?1036 and ?12, DECRQSS for the
    // cursor style (DECSCUSR), then Device Attributes (DA1). Every terminal answers DA1, and
    // answers in order, so its answer is the sentinel: nothing more is coming after it.
    static std::string_view queries();

    void take(const terminal_report& answer);

    // Whether the sentinel's answer has come.
    bool sentinel_seen() const { return sentinel_seen_; }

    // Goes up by one on every answer that changes what is put back.
    unsigned version() const { return version_; }

    // The bytes that put the settings back. The Linux console is never asked (its parser would
    // print the final letters of DECRQM, and ESC P is its palette command): it gets today's
    // defaults and its own cursor reset.
    std::string put_back(bool linux_console) const;

    // The same bytes, written into out (room for put_back_most bytes): no allocation, for the
    // hand-back at a signal or a stop. Returns how many.
    static constexpr std::size_t put_back_most = 48;
    std::size_t put_back_into(char* out, bool linux_console) const;

    // Takes every answer that stands whole in bytes as they came from the terminal, keys and
    // all, with CSI, DCS and ST in their 7-bit, 8-bit or (utf8) UTF-8-encoded C1 form: what an
    // end by a signal or a stop has read itself, or was read before the key decoder had decided
    // on it. Async-signal-safe, no allocation: scratch is room for the bytes with every C1
    // introducer in its 7-bit form, twice their size; what does not fit is not looked at.
    void take_answers_in(std::string_view bytes, bool utf8, char* scratch, std::size_t room);

private:
    changes changes_{};
    // DECRPM values (0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset);
    // -1: no answer.
    int autowrap_ = -1;
    int alt_sends_escape_ = -1;
    int cursor_blink_ = -1;
    int cursor_style_ = -1; // DECSCUSR 0-6; -1: no answer
    bool sentinel_seen_ = false;
    unsigned version_ = 0;
};

} // namespace console
