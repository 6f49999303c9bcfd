#include "frame/error_report.h"

#include <array>
#include <cstdio>
#include <utility>

namespace frame {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 8> messages{{
    {common::error_number::illegal_function_call, "Illegal function call"},
    {common::error_number::device_timeout, "Device timeout"},
    {common::error_number::device_fault, "Device fault"},
    {common::error_number::out_of_paper, "Out of paper"},
    {common::error_number::device_io_error, "Device I/O error"},
    {common::error_number::input_past_end_of_file, "Input past end of file"},
    {common::error_number::device_unavailable, "Device unavailable"},
    {common::error_number::permission_denied, "Permission denied"},
}};

} // namespace

std::string_view error_text(int number) {
    for (const auto& [n, text] : messages) {
        if (n == number) {
            return text;
        }
    }
    return "Unprintable error";
}

std::string error_location(common::code_location where) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(where.segment),
                  static_cast<unsigned>(where.offset));
    return text;
}

std::string error_report(int number, common::code_location where) {
    std::string report = "\r\n";
    report += error_text(number);
    report += " in ";
    report += "module ";
    report += module_name;
    report += " at address ";
    report += error_location(where);
    report += "\r\n";
    return report;
}

} // namespace frame
