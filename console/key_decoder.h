#pragma once

#include "console/charset.h"
#include "console/key.h"
#include "console/terminal_answers.h"
#include "console/terminal_report.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// Turns the bytes a terminal sends into PC keys, and the terminal's answers to queries into
// reports. A push parser with no I/O of its own: it is fed bytes as they arrive and told how much
// time has passed without a byte, which is what settles a lone ESC (Esc) and a sequence that
// never completes. A character split over several reads waits for its continuation however long
// it takes: no time settles it.
class key_decoder {
public:
    struct options {
        bool inside_tmux = false;   // LF is tmux's keypad Enter
        int escape_timeout_ms = 50; // a lone ESC is Esc once this long has passed with no byte
        // The charset typed text arrives in; none is UTF-8. Must outlive the decoder.
        const charset* text_charset = nullptr;
        // A begun answer (CSI ? or DCS), which no key sends, waits this long for its next byte;
        // until the Device Attributes answer, one well formed so far that time breaks off is
        // not dropped: what comes next goes on from it, however late.
        int answer_timeout_ms = 500;
        // After expect_answers(): how long, in time passed since the call, the last answer or
        // the last byte of a possible answer (whether or not bytes are held meanwhile), an ESC
        // that could begin an answer waits. The Device Attributes answer ends the wait; keys
        // typed meanwhile do not (on a slow link they come in between the answers). Bytes that
        // come after an ESC has waited the lone-ESC time go on from it only where they make an
        // answer; otherwise it is Esc and they are typed.
        int answer_window_ms = 1000;
        // Once an answer has come, the window stays open this long after the last byte of one:
        // a slow link that holds the answers up (even just after an ESC or ESC [) still has them
        // read as answers. A rule of thumb: no link holds a terminal's answer up longer, and a
        // terminal that stops answering costs no more than this.
        int answer_stall_ms = 5000;
    };

    key_decoder();
    explicit key_decoder(options opts);

    void feed(std::string_view bytes);

    // Time passed since the last byte fed, with no byte arriving. Told of all time that passes,
    // bytes held or not: the answer window is time since the queries.
    void elapse(int ms);

    // The next decoded key, in the order typed. Dropped keys come out as key::dropped().
    std::optional<key> next();

    // The terminal has been asked for its modes: until its Device Attributes answer comes (or
    // the answer window has closed), bytes that may begin an answer are held longer than a lone
    // ESC, so that an answer split by a slow link is not typed as Esc and letters. Answers are
    // read in their 7-bit and 8-bit (C1) forms alike.
    void expect_answers();

    // The next answer of the terminal to a query, in the order received. Answers are never keys;
    // a broken one is consumed and gives nothing.
    std::optional<terminal_report> next_report();

    // Whether bytes are held that time will settle (a possible lone ESC, a sequence not complete
    // yet). The start of a split character is held too, but no time settles it: it does not count
    // here, so a wait with nothing else held blocks until the next byte.
    bool has_partial() const;

    // Milliseconds until elapse() would settle the held bytes; -1 when has_partial() is false.
    int ms_until_timeout() const;

    // Bytes held for a key or an answer not yet complete, a split character's included.
    std::size_t pending_bytes() const;

    // Whether the terminal has been asked and its Device Attributes answer has not come yet.
    bool answers_due() const { return answers_.due(); }

    // Time passed since the last byte of an answer came (a byte that is one, or may begin one
    // while answers are due); -1 when none has come since the queries.
    int ms_since_answer_byte() const { return answers_.ms_since_answer_byte(); }

private:
    enum class skip : std::uint8_t {
        none,
        sequence, // the rest of an over-long CSI or SS3 sequence, up to its final byte
        string,   // the rest of an over-long DCS answer, up to its ST
    };

    options opts_;
    std::string held_; // the start of a key or an answer that is not complete yet
    // Where in held_ the bytes begin that came after the lone-ESC time had passed with the
    // bytes before them held; npos when none did.
    std::size_t late_from_ = std::string::npos;
    // How the bytes fed so far stand in UTF-8: continuation bytes still due for a character,
    // the range of the next one, and whether the character began with C2 (U+0080-U+00BF, the
    // C1 controls among them), which is then held back until its next byte says which.
    int utf8_left_ = 0;
    unsigned char utf8_low_ = 0x80;
    unsigned char utf8_high_ = 0xBF;
    bool after_c2_ = false;
    bool c1_introducer_ = false; // the byte just fed was a C1 introducer (in either form)
    int idle_ms_ = 0;            // time passed since the last byte fed
    skip skipping_ = skip::none; // inside an over-long sequence, already decided on
    answer_wait answers_;        // whether answers are due, and how long they are waited for
    std::deque<key> keys_;       // decoded, not yet taken
    std::deque<terminal_report> reports_; // answers read, not yet taken

    // Appends bytes to what is held, with the C1 introducers of a terminal set to 8-bit controls
    // in their 7-bit form.
    void feed_byte(std::string_view byte);
    void append(std::string_view bytes);
    bool append_continuation(char byte);
    // Bytes that came late, after held bytes had waited the lone-ESC time: they go on with what
    // is held only where they make an answer of it, in the form of the answers asked for.
    void take_late_bytes();
    // Decodes what is held into keys and reports. With settle, no further byte of the held ones
    // is coming: every incomplete key is decided on what it has (a split character excepted).
    void decode(bool settle);
};

} // namespace console
