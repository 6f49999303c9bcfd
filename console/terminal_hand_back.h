#pragma once

#include "console/renderer.h"
#include "console/screen.h"
#include "console/terminal_modes.h"

#include <string>
#include <string_view>
#include <termios.h>

namespace console {

// The terminal's hand-back: what every end puts back on the terminal (the last screen's restore
// bytes, the modes as the terminal said it had them, the line settings as found), and the one
// record that holds it. The undo registered with the process's ends runs from that record alone,
// in a signal handler at an ending signal or a stop as on the normal way out, so it only polls,
// reads, writes and sets the line settings; the terminal reads the same record for what it has
// taken (which descriptors, which settings as found). There is one record: one terminal is taken
// at a time.
class terminal_hand_back {
public:
    // Starts the record for a terminal about to be taken and registers its undo, before the
    // first change it puts back: a signal or a stop from here on finds it, with only what has
    // been changed by then to put back.
    terminal_hand_back(int input_fd, int draw_fd, bool utf8, bool linux_console);
    ~terminal_hand_back();
    terminal_hand_back(const terminal_hand_back&) = delete;
    terminal_hand_back& operator=(const terminal_hand_back&) = delete;

    int input_fd() const;
    int draw_fd() const;

    // Puts a descriptor's line settings into `wanted`, with what it had recorded first: putting
    // back settings not yet changed is harmless, a change not yet undoable is not. False when
    // the change did not hold (nothing is then put back there).
    bool take_input_mode(const termios& found, const termios& wanted);
    bool take_draw_mode(const termios& found, const termios& wanted);
    bool input_taken() const;
    bool draw_taken() const;

    // The queries have gone out: until the Device Attributes answer comes, an end waits for the
    // answers, and the input is kept (log_input) for what the end puts back.
    void answers_asked();
    void log_input(std::string_view bytes);
    bool logging() const;
    // The sentinel's answer has come: nothing more is due.
    void answers_came();

    // What a stop read while it waited for the answers (answers, and any key typed), for the
    // decoder once the program is continued; empty when it read nothing. Kept for the hand-back
    // until the decoder has them (in the log): read_at_stop_taken() then lets them go.
    std::string read_at_stop() const;
    void read_at_stop_taken();

    // The bytes for the model and the answers as they are now: the normal end's, and a signal's
    // with the cursor on a fresh line below the typed text. With close_log, the answers in them
    // say all that the log would: the log is emptied.
    void publish(const renderer& drawing, const screen& model, const terminal_modes& modes,
                 bool close_log);
    // Nothing to send: the terminal is gone, or the shell's.
    void forget_restore();
    // Stopped and left in the background: the stop put the line settings back, and the
    // terminal is the shell's now.
    void forget_modes();

    // Hands the terminal back now (the normal way out); the undo is then done.
    void run();
    // The drawing terminal is closed: nothing more goes there.
    void draw_closed();

private:
    int undo_ = -1;
};

// Sets line settings, again where a signal interrupts it (a stop, then a continue, in the middle
// of it); false when they did not hold.
bool set_line_settings(int fd, const termios& settings);

// Whether the process may use the terminal now: in the background (after `bg`, or once the
// shell has taken the terminal back) the screen and the line settings are the shell's, and a
// change of the modes from there would stop the program (SIGTTOU). A terminal that is not the
// program's controlling one has no foreground: it counts as the program's. Signal-safe.
bool in_foreground(int fd);

} // namespace console
