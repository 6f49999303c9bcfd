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

} // namespace frame
