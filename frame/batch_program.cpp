#include "frame/batch_program.h"

#include "common/process_ends.h"
#include "common/system_calls.h"
#include "common/text_spool.h"
#include "console/charset.h"
#include "frame/batch_progress.h"
#include "frame/batch_stop.h"
#include "frame/error_report.h"
#include "frame/process_owner.h"
#include "frame/process_setup.h"
#include "printer/device_error.h"
#include "printer/printer_channel.h"
#include "printer/printer_factory.h"
#include "printer/stdout_device.h"
#include "workflow/batch.h"
#include "workflow/batch_input.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace frame {

namespace {

constexpr int status_printer_failure = 1;
constexpr int status_refused = 2;

// Diagnostics go out whole, one write each; a failure to write one has nowhere to be told.
void tell(const std::string& line) {
    common::write_all(STDERR_FILENO, "ostrevankalis: " + line + "\n");
}

std::string count_of(std::size_t printed, std::size_t total) {
    return std::to_string(printed) + " of " + std::to_string(total) + " labels printed";
}

// The texts in the order the command line gives them: the TEXTs and the lists of -f by their
// places, or standard input alone.
void spool_texts(const command_request& request, const workflow::text_reading& reading,
                 common::text_spool& spool, workflow::refused_texts& refused) {
    const auto from_input = [&](std::string_view list) {
        // A standard input closed at the start stands on /dev/null: no input, not an empty one.
        if (closed_at_start(STDIN_FILENO)) {
            throw std::system_error(EBADF, std::generic_category(), "standard input");
        }
        workflow::spool_input_lines(STDIN_FILENO, list, reading, spool, refused);
    };
    if (request.texts_from_input) {
        from_input("");
        return;
    }
    // The TEXTs that stand before `position` on the command line, not spooled yet.
    std::size_t text = 0;
    const auto arguments_before = [&](int position) {
        std::vector<workflow::argument_text> before;
        for (; text < request.texts.size() && request.texts[text].position < position; ++text) {
            before.push_back({request.texts[text].text, request.texts[text].position});
        }
        workflow::spool_argument_texts(before, reading, spool, refused);
    };
    for (const auto& file : request.files) {
        arguments_before(file.position);
        if (file.text == "-") {
            from_input(request.files.size() == 1 ? "" : "standard input");
        } else {
            workflow::spool_file_lines(file.text, reading, spool, refused);
        }
    }
    arguments_before(INT_MAX);
}

// What a batch with no texts at all names: its one list, or all of them.
std::string lists_of(const command_request& request) {
    if (request.texts_from_input ||
        (request.files.size() == 1 && request.files.front().text == "-")) {
        return "standard input";
    }
    if (request.files.size() == 1) {
        return request.files.front().text;
    }
    return "the lists";
}

// The write met a pipe or a socket with no reader (EPIPE).
bool reader_gone(const common::run_error& failure) {
    const auto& details = failure.printer_failure_details();
    return failure.number() == common::error_number::device_io_error && details &&
           details->reason == printer::system_reason(EPIPE);
}

// The name of the label to go on from, where some are left ("line 472", "argument 5"), or
// nothing where it cannot be named: a text given as an argument is named by its place on the
// command line, a line of standard input or of a list by its line.
std::string next_label_name(const command_request& request, const common::text_spool& texts,
                            std::size_t printed, std::size_t total) {
    if (printed >= total || request.copies <= 0) {
        return {};
    }
    const std::size_t text = printed / static_cast<std::size_t>(request.copies);
    if (request.texts_from_input) {
        return "line " + std::to_string(texts.place_of(text));
    }
    if (!request.files.empty()) {
        // One list alone is named by its line; where lists and TEXTs mix, the count says it.
        if (request.files.size() != 1 || !request.texts.empty()) {
            return {};
        }
        const std::string& list = request.files.front().text;
        return "line " + std::to_string(texts.place_of(text)) + (list == "-" ? "" : " of " + list);
    }
    if (text >= request.texts.size()) {
        return {};
    }
    return "argument " + std::to_string(request.texts[text].position);
}

// After the count: how many more may have come out, and the label to go on from.
std::string count_tail(const command_request& request, const common::text_spool& texts,
                       const workflow::batch_outcome& outcome) {
    return batch_count_tail(outcome.maybe,
                            next_label_name(request, texts, outcome.printed, outcome.total));
}

std::string signal_name(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

// The printer as the operator named it, for a failure that does not name it itself.
std::string printer_as_given(const command_request& request) {
    if (request.printer && !request.printer->empty()) {
        return *request.printer;
    }
    const char* lpt1 = std::getenv("LPT1");
    return lpt1 != nullptr && *lpt1 != '\0' ? lpt1 : "the default printer";
}

} // namespace

std::string printer_failure_line(std::string_view printer, std::string_view error,
                                 std::string_view reason, std::size_t printed, std::size_t total) {
    std::string line(printer);
    line += ": ";
    line += error;
    // A reason that only repeats the error says nothing more.
    if (!reason.empty() && reason != error) {
        line += " (";
        line += reason;
        line += ")";
    }
    line += "; " + count_of(printed, total);
    return line;
}

std::string batch_count_tail(std::size_t maybe, std::string_view next) {
    std::string tail;
    if (maybe > 0) {
        tail += "; up to " + std::to_string(maybe) + " more may have come out";
    }
    if (!next.empty()) {
        tail += maybe > 0 ? "; the next certain one is " : "; the next is ";
        tail += next;
    }
    return tail;
}

int run_batch(const command_request& request) {
    const console::charset charset = console::charset::from_locale();
    // Every handler and the undo of every change are in place before anything is changed.
    const process_owner ends(false);
    if (!ends.started()) {
        tell(ends.failure());
        return status_printer_failure;
    }

    // Every text is checked, and kept in code page 437, before the printer is opened; every
    // one refused is told at once, so that a list is cleaned in one run.
    std::unique_ptr<common::text_spool> spool;
    try {
        spool = std::make_unique<common::text_spool>();
        workflow::refused_texts refused;
        spool_texts(request, {.charset = charset, .c_locale = workflow::locale_is_c()}, *spool,
                    refused);
        if (!refused.empty()) {
            // A list's name, or a character shown in a reason, may hold anything.
            for (const auto& line : refused.lines()) {
                tell(shown_in_diagnostic(line, charset.is_utf8()));
            }
            return status_refused;
        }
    } catch (const std::system_error& e) {
        tell(shown_in_diagnostic(e.what(), charset.is_utf8()));
        return status_printer_failure;
    }
    if (spool->size() == 0) {
        tell(shown_in_diagnostic(lists_of(request), charset.is_utf8()) + ": no texts to print");
        return status_refused;
    }

    const batch_stop stop;
    printer::device_options options;
    options.before_wait = [&stop] { stop.check(); };
    options.wake_fd = stop.wake_fd();
    options.on_wake = [&stop] { stop.woken(); };
    options.stop_again = [&stop] { return stop.stopped_again(); };
    options.one_job = true;      // on a print queue, the whole batch is one job
    options.keep_writing = true; // copies counted as the printer takes them, not waited for
    batch_progress* progress_line = nullptr;
    options.on_job_wait = [&progress_line](const std::string& what) {
        if (progress_line != nullptr) {
            progress_line->waiting(what);
        }
    };
    std::vector<std::string> notices; // said after the progress line has gone
    options.notice = [&notices](const std::string& line) { notices.push_back(line); };

    const bool preview = request.printer && *request.printer == "-";
    std::unique_ptr<printer::printer_device> device;
    if (preview) {
        // A standard output closed at the start stands on /dev/null, which would take every
        // label and print none: the preview fails at its open instead.
        device = std::make_unique<printer::stdout_device>(
            [&charset](std::uint8_t code) { return charset.glyph(code); }, options,
            closed_at_start(STDOUT_FILENO) ? -1 : STDOUT_FILENO);
    } else {
        const char* named = request.printer ? request.printer->c_str() : std::getenv("LPT1");
        device = printer::make_printer_device(named, options);
    }
    printer::printer_channel channel(*device);

    workflow::batch_outcome outcome;
    {
        const std::size_t total = spool->size() * static_cast<std::size_t>(request.copies);
        // A preview on the terminal shows its own progress; a count among its lines would
        // only break them.
        const bool quiet = preview && ::isatty(STDOUT_FILENO) == 1;
        batch_progress progress(STDERR_FILENO, quiet ? 1 : total);
        progress_line = &progress;
        outcome = workflow::print_batch(*spool, request.copies, channel,
                                        [&progress](std::size_t label) { progress.show(label); });
        progress_line = nullptr;
    } // the progress line is gone before anything is said
    for (const auto& line : notices) {
        tell(shown_in_diagnostic(line, charset.is_utf8()));
    }

    // A stop signal that came after the last byte still ends the run by that signal.
    if (outcome.stop_signal == 0 && !outcome.failure) {
        outcome.stop_signal = stop.signal();
    }
    if (outcome.stop_signal != 0) {
        tell("stopped by " + signal_name(outcome.stop_signal) + "; " +
             count_of(outcome.printed, outcome.total) + count_tail(request, *spool, outcome));
        common::process_ends::end_by_signal(outcome.stop_signal);
    }
    // A preview whose reader has gone (head, less quitting) ends quietly by SIGPIPE, the way
    // the tools of a pipeline do; a printer named by its path keeps reporting.
    if (outcome.failure && preview && reader_gone(*outcome.failure) &&
        !common::process_ends::pipe_signal_ignored_at_start()) {
        common::process_ends::end_by_signal(SIGPIPE);
    }
    if (outcome.failure) {
        const auto& error = *outcome.failure;
        const auto& details = error.printer_failure_details();
        const std::string printer =
            details && !details->printer.empty() ? details->printer : printer_as_given(request);
        // A path or a server's message may hold anything.
        tell(printer_failure_line(
                 shown_in_diagnostic(printer, charset.is_utf8()), error_text(error.number()),
                 shown_in_diagnostic(details ? details->reason : std::string(), charset.is_utf8()),
                 outcome.printed, outcome.total) +
             count_tail(request, *spool, outcome));
        return status_printer_failure;
    }
    return 0;
}

} // namespace frame
