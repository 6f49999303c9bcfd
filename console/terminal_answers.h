#pragma once

#include "console/terminal_report.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The terminal's answers to the queries sent at start, read beside the keys:
//   DECRPM   CSI ? Ps ; Pm $ y      mode Ps is in state Pm (0 not known, 1 set, 2 reset, 3, 4
//                                   permanently set or reset)
//   DA1      CSI ? Ps ; ... c       the sentinel, answered after every other query
//   DECRQSS  DCS 1 $ r Ps SP q ST   the cursor style is DECSCUSR Ps (ST is ESC \)
//            DCS 0 $ r ST           the query was not understood
// No key sends CSI ? or DCS with a parameter, so whatever begins so is an answer: one that does
// not parse, or that a byte breaks off (the byte is decoded afresh), is consumed and gives
// nothing. Pure: the key decoder hands over the bytes it holds and the time that passes.

// Whether s begins an answer: CSI ? or DCS with a parameter byte.
bool begins_answer(std::string_view s);

// An answer read from the front of the held bytes.
struct answer_read {
    bool complete = false;                   // false: the bytes so far do not tell yet
    std::size_t length = 0;                  // the bytes it takes
    std::optional<terminal_report> report{}; // none: broken or unknown, consumed for nothing
    bool overlong = false;                   // given up on at its limit; its rest is to be skipped
    bool string = false;                     // overlong: a DCS answer, its rest runs to its ST
};

// s begins an answer. With settle, no further byte of it is coming: an answer not complete is
// broken off there.
answer_read read_answer(std::string_view s, bool settle);

// The rest of an over-long DCS answer, already given up on: it runs up to its ST, and any other
// control byte ends it too (that byte is not its own, and is decoded afresh).
struct answer_string_rest {
    enum class end : std::uint8_t {
        not_yet, // all of s is its rest, or an ESC at the end of s may yet begin its ST
        st,      // ended by its ST
        other,   // ended by a byte that is not its own
    };
    std::size_t length = 0; // the bytes at the front of s that are its rest, its ST included
    end ends = end::not_yet;
};

// With settle, no further byte of s is coming: an ESC at its end is not an ST.
answer_string_rest rest_of_answer_string(std::string_view s, bool settle);

// Whether s is the beginning of one of the answers asked for, well formed as far as it goes and
// not complete: CSI ? digits and semicolons, then perhaps the $ of a DECRPM; or DCS 0/1 $ r, the
// DECSCUSR digits, SP q, and the ESC of the ST. Typing does not look like that.
bool answer_goes_on(std::string_view s);

// How long an end (the normal one, a signal's, a stop's) waits for answers still due: up to
// answers_end_wait_ms, or up to answers_arriving_wait_ms while their bytes are still arriving
// (one within the last answers_arriving_gap_ms), so that a slow link leaves none for the shell.
// Rules of thumb: a terminal answers within the short time, a slow link keeps bytes coming.
inline constexpr int answers_end_wait_ms = 200;
inline constexpr int answers_arriving_wait_ms = 2000;
inline constexpr int answers_arriving_gap_ms = 1000;

// How much longer that wait goes on, passed_ms after it began and since_answer_byte_ms after the
// last answer byte (-1: none has come); 0 or less when it is over. Signal-safe.
int answers_end_wait_left_ms(int passed_ms, int since_answer_byte_ms);

// Whether answers are still to come, and so how long held bytes that may begin one wait for
// their next byte; and an answer broken off by time while they are due, kept aside for its rest.
// It has no clock: it is told the time that passes.
//
// A slow link carries the answers at its own pace, and the operator may type meanwhile: the keys
// come in between the answers. So nothing the operator types closes the wait; only the Device
// Attributes answer does, or time with no answer byte: the window (about 1 s) while none has
// come at all (a terminal that answers nothing), the stall time once answers have begun (a link
// held up, or a terminal that stopped answering), so that answers that never end cost bounded
// time.
class answer_wait {
public:
    // After expect(): an ESC that could begin an answer waits while the window is open:
    // window_ms of time passed since the call, or stall_ms since the last byte of an answer once
    // one has come, whether or not bytes are held meanwhile. The Device Attributes answer closes
    // it. A begun answer waits timeout_ms for its next byte.
    answer_wait(int window_ms, int timeout_ms, int stall_ms);

    // The queries have been sent.
    void expect();

    // An answer has been read. Device Attributes comes after every other answer asked for: it
    // ends the wait. Any other says the rest are coming: the window opens afresh.
    void answered(const terminal_report& r);

    // A byte came that carries a possible answer on (an ESC, or ESC then P): once an answer has
    // come, the window, while it is open, opens afresh, so an answer dribbled slower than the
    // lone-ESC time is still waited for; once the link has stalled, only a byte that is surely an
    // answer's opens it again (carried). Before that it does not: on a terminal that answers
    // nothing, an Esc typed (or Esc and a P typed after it) does not hold the window open.
    void progress();

    // A byte came that belongs to an answer: a begun one (CSI ? or DCS with a parameter, which
    // no key sends), or one set aside. Answers have come: the window opens afresh for stall_ms.
    void carried();

    // Time passed.
    void elapse(int ms);

    // How much longer an ESC, ESC [ or ESC P waits for its next byte at least; 0 when no answer
    // is expected now.
    int window_left_ms() const { return window_left_ms_; }

    // How much longer a begun answer waits for its next byte, idle_ms after the last.
    int timeout_left_ms(int idle_ms) const { return timeout_ms_ - idle_ms; }

    // Whether Device Attributes, the last answer, is still to come.
    bool due() const { return due_; }

    // Time passed since the last byte that belonged to an answer; -1 when none has come since
    // the queries.
    int ms_since_answer_byte() const { return since_answer_byte_ms_; }

    // Held bytes that time has broken off: while answers are due (asked, and Device Attributes
    // not answered yet, however long ago), an answer well formed so far, or ESC [ alone, is kept
    // aside, not decided on. True when kept.
    bool set_aside(std::string_view held);

    // What was kept aside, for what comes next to go on from; empty when nothing was.
    std::string take_set_aside();
    bool has_set_aside() const { return !set_aside_.empty(); }

private:
    int window_ms_;
    int timeout_ms_;
    int stall_ms_;
    bool due_ = false;       // asked, and Device Attributes not answered yet
    int window_left_ms_ = 0; // of window_ms_; above 0 only while answers are expected
    int since_answer_byte_ms_ = -1;
    bool answers_came_ = false;
    std::string set_aside_; // an answer begun, broken off by time while answers are due

    void reopen(); // while answers are due, the window opens afresh
};

} // namespace console
