#pragma once

#include "console/charset.h"
#include "console/key_decoder.h"
#include "console/key_source.h"
#include "console/renderer.h"
#include "console/screen.h"
#include "console/terminal_hand_back.h"
#include "console/terminal_modes.h"

#include <deque>
#include <optional>
#include <string>
#include <termios.h>

namespace console {

// The console on a real terminal. Taking it puts the keyboard's terminal into raw mode and the
// drawing terminal into the state the renderer needs; hand_back() (or the destructor, on every
// other way out) puts both back exactly as they were found.
//
// Which terminal is which: the keyboard is standard input when that is a terminal; the screen is
// drawn on standard output when that is a terminal, otherwise on the controlling terminal
// (/dev/tty) if there is one, otherwise nowhere (the model alone).
//
// The terminal that is both drawn on and read from is asked for the modes the program changes
// (terminal_modes); its answers come in with the keys, and at every end, a signal's and a stop's
// included, it gets back what it said, also where the signal path read the answers itself. In
// the background (the terminal's foreground group not the program's) an end or a stop touches
// nothing: the terminal is the shell's. The charset is the locale's (charset::from_locale).
class terminal final : public key_source {
public:
    // Whether the screen would be drawn on a terminal that cannot place its cursor (TERM=dumb):
    // the program cannot start there. With no terminal to draw on at all, nothing is drawn, and
    // the dialogue runs on standard input and output as it would anywhere.
    static bool cannot_place_cursor();

    explicit terminal(screen& model);
    ~terminal() override;
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    bool input_is_console() const { return input_is_tty_; }

    // Why a write to redirected standard output failed (its errno), once one has: the run
    // then ends as at the end of input, and the frame says so. None while all is well.
    std::optional<int> output_failure() const {
        return output_failed_ ? std::optional<int>(output_errno_) : std::nullopt;
    }
    bool output_is_console() const { return output_is_tty_; }

    // Brings the terminal up to date with the model and sends what the model queued for standard
    // output. Cheap when nothing changed.
    void present();

    // Draws the last frame, hands the terminal back as it was found, and stops drawing.
    // Idempotent. A terminal asked at start whose answers have not all come is given the time
    // an end waits for them first (answers_end_wait_ms; keys read meanwhile are thrown away),
    // so none is left for the shell.
    void hand_back();

    // A descriptor that becomes readable when a resize or a resume is due, for a wait elsewhere
    // (the printer's) to poll beside its own; -1 when there is none. handle_wakeups() then
    // takes the modes again after a stop and redraws as needed. The process's ends
    // (common/process_ends) must be started first: the terminal registers its hand-back there.
    int wake_fd() const;
    void handle_wakeups();

    bool key_waiting() override;
    key take_key() override;
    void wait_for_input() override;

private:
    bool have_key();
    void take_raw_mode();
    bool retake_after_stop();
    void read_available(int timeout_ms);
    key take_redirected_key();
    bool wait_for_redirected_byte();
    void feed(std::string_view bytes);
    void take_reports();
    void await_answers();
    void publish_restore();
    void write_all(int fd, std::string_view bytes);
    void query_size();
    bool ended() const { return input_ended_ || output_failed_; }
    // The descriptors, as the hand-back's record holds them: standard input, and where the screen
    // is drawn (-1: nowhere).
    int input_fd() const;
    int draw_fd() const;

    screen& model_;
    charset charset_; // before the renderer and the decoder, which use it
    renderer renderer_;
    key_decoder decoder_;
    terminal_modes modes_;
    // What every end puts back, and which descriptors and line settings have been taken.
    std::optional<terminal_hand_back> hand_back_;
    std::deque<key> ready_;     // decoded, not yet taken
    std::string pending_start_; // the start sequences and the queries, until the first frame
    bool own_draw_fd_ = false;
    bool input_is_tty_ = false;
    bool output_is_tty_ = false;
    bool draw_is_input_ = false;
    bool asking_ = false;       // the terminal is asked for its modes
    bool asked_ = false;        // ... and the queries have gone out
    bool watch_output_ = false; // standard output is a pipe or socket whose reader may go
    bool input_ended_ = false;
    bool output_failed_ = false; // a write to redirected standard output failed
    int output_errno_ = 0;
    bool draw_lost_ = false;
    bool handed_back_ = false;
    bool away_ = false;    // stopped and continued in the background: the terminal is the shell's
    termios input_raw_{};  // the keyboard's settings for the run
    termios draw_quiet_{}; // a drawing terminal's that is not the keyboard
    std::uint64_t presented_generation_ = ~std::uint64_t{0};
    unsigned presented_modes_ = 0;
};

} // namespace console
