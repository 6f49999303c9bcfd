#pragma once

#include "common/run_error.h"

#include <atomic>
#include <string>
#include <string_view>

namespace frame {

// The program's name in every fatal report: eight characters, two trailing blanks included.
inline constexpr std::string_view module_name = "KESTRA  ";

// The message of an error number, or "Unprintable error" for a number without one.
std::string_view error_text(int number);

// The place of the failing call as four upper-case hexadecimal digits, ":", four more.
std::string error_location(common::code_location where);

// The whole report: CR LF, the message, the module and the place, CR LF.
std::string error_report(int number, common::code_location where);

// The lines said on standard error once the terminal is handed back: the printer's notices and
// a failure's diagnostic. They are ready before the end waits (the return prompt), so that an
// end by a signal there says them too: its undo is registered before the terminal's, and so
// runs after the terminal has been handed back. One for the dialogue, made before the terminal
// is taken.
class said_after_hand_back {
public:
    said_after_hand_back();
    ~said_after_hand_back();
    said_after_hand_back(const said_after_hand_back&) = delete;
    said_after_hand_back& operator=(const said_after_hand_back&) = delete;

    // One more line, its line end included.
    void add(std::string_view line);
    // Says every line now, at the end; what is added later is not said.
    void say();

private:
    static void say_prepared(void* self);

    std::string lines_[2]; // the one in use is whole; add() fills the other, then switches
    std::atomic<int> current_{0};
    int undo_ = 0;
};

// Text from outside (an argument, a printer's name, a server's reason) as a diagnostic shows it
// on standard error: every control character, C0, DEL and C1, and in UTF-8 every byte that is
// not part of a valid character, is shown as '?', so that nothing in it acts on the terminal.
// utf8: the text is in UTF-8, else in the locale's 8-bit charset.
std::string shown_in_diagnostic(std::string_view text, bool utf8);

} // namespace frame
