#pragma once

#include "common/run_error.h"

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

// Text from outside (an argument, a printer's name, a server's reason) as a diagnostic shows it
// on standard error: every control character, C0, DEL and C1, and in UTF-8 every byte that is
// not part of a valid character, is shown as '?', so that nothing in it acts on the terminal.
// utf8: the text is in UTF-8, else in the locale's 8-bit charset.
std::string shown_in_diagnostic(std::string_view text, bool utf8);

} // namespace frame
