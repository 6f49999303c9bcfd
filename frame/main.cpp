#include "common/system_calls.h"
#include "console/charset.h"
#include "frame/batch_program.h"
#include "frame/command_line.h"
#include "frame/error_report.h"
#include "frame/process_setup.h"
#include "frame/program.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

constexpr int status_usage = 2;

// Help and version go to standard output; a failure to write them is not a success, nor is a
// standard output closed at the start, which stands on /dev/null.
int print_out(const std::string& text) {
    if (frame::closed_at_start(STDOUT_FILENO)) {
        errno = EBADF;
        std::perror("ostrevankalis: write error");
        return 1;
    }
    if (!common::write_all(STDOUT_FILENO, text)) {
        std::perror("ostrevankalis: write error");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        frame::prepare_process();
        if (argc <= 1) {
            return frame::start_program();
        }
        const frame::command_request request = frame::parse_command_line(argc, argv);
        using action = frame::command_request::action;
        switch (request.what) {
        case action::dialogue:
            return frame::start_program(request.cable_diameter_mm, request.chain_labels);
        case action::help:
            return print_out(frame::usage_text());
        case action::version:
            return print_out(frame::version_text());
        case action::usage_error:
            // The message quotes what was typed, which may hold anything.
            std::fputs(frame::usage_error_text(
                           frame::shown_in_diagnostic(request.message,
                                                      console::charset::from_locale().is_utf8()))
                           .c_str(),
                       stderr);
            return status_usage;
        case action::print:
            return frame::run_batch(request);
        }
        return status_usage;
    } catch (const std::exception& e) {
        // Not an end of the program's own: the terminal has been handed back on the way here.
        std::fprintf(stderr, "ostrevankalis: internal error: %s\n", e.what());
        return 70;
    }
}
