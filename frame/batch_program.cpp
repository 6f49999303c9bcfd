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
#include "workflow/resume_point.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string.h>
#include <sys/stat.h>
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

// The sources of a batch's texts, numbered as their texts are kept: 0 the TEXTs of the
// command line, then the lists in their order (standard input alone is list 1). A list is named
// by its file; standard input only beside other sources, where "line 4" alone would not say
// which list.
std::vector<workflow::text_source> sources_of(const command_request& request) {
    std::vector<workflow::text_source> sources{
        {.what = workflow::text_source::kind::arguments, .name = {}}};
    if (request.texts_from_input) {
        sources.push_back({});
        return sources;
    }
    const bool alone = request.files.size() == 1 && request.texts.empty();
    for (const auto& file : request.files) {
        sources.push_back({.name = file.text != "-" ? file.text
                                   : alone          ? std::string()
                                                    : "standard input"});
    }
    return sources;
}

// How the list `name` is read: as CSV where it is named so or --csv says all are.
workflow::list_reading list_of(const command_request& request, std::string name, std::size_t source,
                               bool named_csv) {
    return {.name = std::move(name),
            .source = source,
            .format = request.csv || named_csv ? workflow::list_format::csv
                                               : workflow::list_format::lines,
            .column = request.column};
}

// The texts in the order the command line gives them: the TEXTs and the lists of -f by their
// places, or standard input alone.
void spool_texts(const command_request& request, const workflow::text_reading& reading,
                 common::text_spool& spool, workflow::text_checks& checks) {
    const auto sources = sources_of(request);
    const auto from_input = [&](std::size_t source) {
        // A standard input closed at the start stands on /dev/null: no input, not an empty one.
        if (closed_at_start(STDIN_FILENO)) {
            throw std::system_error(EBADF, std::generic_category(), "standard input");
        }
        workflow::spool_input_lines(STDIN_FILENO,
                                    list_of(request, sources[source].name, source, false), reading,
                                    spool, checks);
    };
    if (request.texts_from_input) {
        from_input(1);
        return;
    }
    // The TEXTs that stand before `position` on the command line, not spooled yet.
    std::size_t text = 0;
    const auto arguments_before = [&](int position) {
        std::vector<workflow::argument_text> before;
        for (; text < request.texts.size() && request.texts[text].position < position; ++text) {
            before.push_back({request.texts[text].text, request.texts[text].position});
        }
        workflow::spool_argument_texts(before, 0, reading, spool, checks);
    };
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const auto& file = request.files[i];
        arguments_before(file.position);
        if (file.text == "-") {
            from_input(i + 1);
        } else {
            workflow::spool_file_lines(
                file.text, list_of(request, file.text, i + 1, workflow::named_as_csv(file.text)),
                reading, spool, checks);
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

// The name of the label to go on from, where some are left, for "the next is ...": its list
// and line, its argument, or the copy of one of them; nothing where none is left.
std::string next_label_name(const command_request& request, const common::text_spool& texts,
                            std::size_t printed, std::size_t total) {
    if (printed >= total || request.copies <= 0) {
        return {};
    }
    const auto copies = static_cast<std::size_t>(request.copies);
    const std::size_t text = printed / copies;
    workflow::batch_position at{.text = texts.origin_of(text),
                                .following = std::nullopt,
                                .copy = static_cast<int>(printed % copies) + 1,
                                .copies = request.copies};
    if (text + 1 < texts.size()) {
        at.following = texts.origin_of(text + 1);
    }
    return workflow::resume_point_words(sources_of(request), at);
}

// The progress line is drawn only where nothing else draws: on a terminal whose foreground is
// this program (not a batch sent to the background), and not beside a preview that goes to the
// terminal itself or into a pipe or socket, whose reader (a pager) may draw on it.
bool progress_drawn(bool preview) {
    const pid_t foreground = common::calls().tcgetpgrp(STDERR_FILENO);
    if (foreground < 0 || foreground != ::getpgrp()) {
        return false;
    }
    if (!preview) {
        return true;
    }
    struct stat out {};
    return common::calls().fstat(STDOUT_FILENO, &out) == 0 && !S_ISFIFO(out.st_mode) &&
           !S_ISSOCK(out.st_mode) && common::calls().isatty(STDOUT_FILENO) != 1;
}

// Where the text of this index stood, for a refusal, as the list's refusals name it: "line 7",
// "list.txt: line 7", "argument 3".
std::string place_of_text(const std::vector<workflow::text_source>& sources,
                          const common::text_spool& texts, std::size_t index) {
    const common::text_origin origin = texts.origin_of(index);
    const std::string place = std::to_string(origin.place);
    if (origin.source >= sources.size() ||
        sources[origin.source].what == workflow::text_source::kind::arguments) {
        return "argument " + place;
    }
    const std::string& list = sources[origin.source].name;
    return list.empty() ? "line " + place : list + ": line " + place;
}

// A label printer's stock may not take every text: each is asked of the printer before anything
// prints, and every one it refuses is told. True when all of them can be printed.
bool stock_takes_every_text(const command_request& request, common::text_spool& texts,
                            printer::printer_device& device, const console::charset& charset) {
    bool all = true;
    const auto sources = sources_of(request);
    texts.rewind();
    std::string text;
    std::string last_text;
    std::string last_reason;
    for (std::size_t index = 0; texts.next(text); ++index) {
        if (index == 0 || text.size() != last_text.size()) {
            last_reason = device.label_refusal(text); // the layout depends on the length alone
            last_text = text;
        }
        if (!last_reason.empty()) {
            tell(shown_in_diagnostic(place_of_text(sources, texts, index) + ": " + last_reason,
                                     charset.is_utf8()));
            all = false;
        }
    }
    return all;
}

// After the count: how many more may have come out (what the device cannot tell, and a print
// job cancelled after its printer started on it), and the label to go on from, unless a job
// may still print.
std::string count_tail(const command_request& request, const common::text_spool& texts,
                       const workflow::batch_outcome& outcome) {
    std::size_t maybe = outcome.maybe;
    bool may_still_print = false;
    if (outcome.failure) {
        if (const auto& details = outcome.failure->printer_failure_details()) {
            maybe += details->in_doubt;
            may_still_print = details->may_still_print;
        }
    }
    maybe = std::min(maybe, outcome.total - std::min(outcome.printed, outcome.total));
    return batch_count_tail(
        maybe, may_still_print ? std::string()
                               : next_label_name(request, texts, outcome.printed, outcome.total));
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

// Every text is checked, and kept in code page 437, before the printer is opened; every one
// refused is told at once, so that a list is cleaned in one run. The run's status where it
// ends here; nothing where `spool` holds texts to print.
std::optional<int> spool_checked_texts(const command_request& request,
                                       const console::charset& charset,
                                       std::unique_ptr<common::text_spool>& spool) {
    try {
        spool = std::make_unique<common::text_spool>();
        workflow::text_checks checks;
        spool_texts(request, {.charset = charset, .c_locale = workflow::locale_is_c()}, *spool,
                    checks);
        // A list's name, or a character shown in a reason, may hold anything.
        if (!checks.refused.empty()) {
            for (const auto& line : checks.refused.lines()) {
                tell(shown_in_diagnostic(line, charset.is_utf8()));
            }
            // A list that cannot be read is the system's failure, whenever it comes.
            return checks.refused.unreadable() ? status_printer_failure : status_refused;
        }
        spool->finish_writing(); // a full TMPDIR is told here, before anything is printed
        // What the operator should know of texts that will be printed, before the first.
        for (const auto& line : checks.notes.lines()) {
            tell(shown_in_diagnostic(line, charset.is_utf8()));
        }
    } catch (const std::system_error& e) {
        tell(shown_in_diagnostic(e.what(), charset.is_utf8()));
        return status_printer_failure;
    }
    if (spool->size() == 0) {
        tell(shown_in_diagnostic(lists_of(request), charset.is_utf8()) + ": no texts to print");
        return status_refused;
    }
    return std::nullopt;
}

// The batch's end as told to the operator, and the run's status; a run stopped by a signal
// ends by it here.
int told_outcome(const command_request& request, const console::charset& charset,
                 const common::text_spool& texts, workflow::batch_outcome& outcome,
                 const batch_stop& stop, bool preview) {
    // A stop signal that came after the last byte still ends the run by that signal.
    if (outcome.stop_signal == 0 && !outcome.failure) {
        outcome.stop_signal = stop.signal();
    }
    if (outcome.stop_signal != 0) {
        tell("stopped by " + signal_name(outcome.stop_signal) + "; " +
             count_of(outcome.printed, outcome.total) + count_tail(request, texts, outcome));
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
             count_tail(request, texts, outcome));
        return status_printer_failure;
    }
    return 0;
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

    std::unique_ptr<common::text_spool> spool;
    if (const auto refused = spool_checked_texts(request, charset, spool)) {
        return *refused;
    }

    const batch_stop stop;
    printer::device_options options;
    options.hooks.before_wait = [&stop] { stop.check(); };
    options.hooks.wake_fd = stop.wake_fd();
    options.hooks.on_wake = [&stop] { stop.woken(); };
    options.hooks.stop_again = [&stop] { return stop.stopped_again(); };
    options.one_job = true;      // on a print queue, the whole batch is one job
    options.keep_writing = true; // copies counted as the printer takes them, not waited for
    options.cable_diameter_mm = request.cable_diameter_mm;
    options.chain_labels = request.chain_labels;
    batch_progress* progress_line = nullptr;
    options.hooks.on_job_wait = [&progress_line](const std::string& what) {
        if (progress_line != nullptr && !what.empty()) {
            progress_line->waiting(what);
        }
    };
    std::vector<std::string> notices; // said after the progress line has gone
    options.hooks.notice = [&notices](const std::string& line) { notices.push_back(line); };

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
    bool refused = false;
    try {
        refused = !preview && !stock_takes_every_text(request, *spool, *device, charset);
    } catch (const common::run_error& error) {
        if (error.which() == common::run_error::kind::stopped) {
            outcome.stop_signal = error.signal();
        } else {
            outcome.failure = error;
        }
    }
    if (refused) {
        device->close();
        return status_refused;
    }
    const std::size_t total = spool->size() * static_cast<std::size_t>(request.copies);
    if (outcome.failure || outcome.stop_signal != 0) {
        device->close();
        outcome.total = total;
    } else {
        const bool quiet = !progress_drawn(preview);
        batch_progress progress(STDERR_FILENO, quiet ? 0 : total);
        progress_line = &progress;
        outcome = workflow::print_batch(*spool, request.copies, channel,
                                        [&progress](std::size_t label) { progress.show(label); });
        progress_line = nullptr;
    } // the progress line is gone before anything is said
    for (const auto& line : notices) {
        tell(shown_in_diagnostic(line, charset.is_utf8()));
    }

    return told_outcome(request, charset, *spool, outcome, stop, preview);
}

} // namespace frame
