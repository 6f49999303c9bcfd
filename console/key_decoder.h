#pragma once

#include "console/charset.h"
#include "console/key.h"
#include "console/terminal_report.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// Turns the bytes a terminal sends into PC keys. A push parser with no I/O of its own: it is fed
// bytes as they arrive and told how much time has passed without a byte, which is what settles a
// lone ESC (Esc) and a sequence that never completes.
class key_decoder {
public:
    struct options {
        bool inside_tmux = false;   // LF is tmux's keypad Enter
        int escape_timeout_ms = 50; // a lone ESC is Esc once this long has passed with no byte
        // The charset typed text arrives in; none is UTF-8. Must outlive the decoder.
        const charset* text_charset = nullptr;
    };

    key_decoder();
    explicit key_decoder(options opts);

    void feed(std::string_view bytes);

    // Time passed since the last byte fed, with no byte arriving.
    void elapse(int ms);

    // The next decoded key, in the order typed. Dropped keys come out as key::dropped().
    std::optional<key> next();

    // The terminal has been asked for its modes: until its Device Attributes answer comes (or a
    // short while has passed), bytes that may begin an answer are held longer than a lone ESC.
    void expect_answers();

    // The next answer of the terminal to a query, in the order received.
    std::optional<terminal_report> next_report();

    // Whether bytes are held for a sequence that is not complete yet.
    bool has_partial() const;

    // Milliseconds until elapse() would settle the held bytes; -1 when nothing is held.
    int ms_until_timeout() const;

    // Bytes held for a sequence not yet complete.
    std::size_t pending_bytes() const;

private:
    options opts_;
    std::string held_;      // the start of a key that is not complete yet
    int idle_ms_ = 0;       // time passed since the last byte fed
    bool skipping_ = false; // inside an over-long sequence, already given out as one dropped key
    std::deque<key> keys_;  // decoded, not yet taken
    std::deque<terminal_report> reports_; // answers read, not yet taken

    // Decodes what is held into keys. With settle, no further byte of the held ones is coming:
    // every incomplete key is decided on what it has.
    void decode(bool settle);
};

} // namespace console
