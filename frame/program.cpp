#include "frame/program.h"

#include "common/process_ends.h"

#include "common/run_error.h"
#include "common/system_calls.h"
#include "console/charset.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "frame/error_report.h"
#include "frame/job_wait_line.h"
#include "frame/process_owner.h"
#include "frame/process_setup.h"
#include "printer/printer_channel.h"
#include "printer/printer_device.h"
#include "printer/printer_factory.h"
#include "workflow/workflow.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace frame {

namespace {

// The pause before the return prompt takes its key: keys typed just before or during it are
// thrown away, so a key still held from the failure does not dismiss the report unread.
void pause_before_prompt() {
    timespec left{0, 150'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The diagnostic after a printer failure: one line naming the program, the printer and the
// reason. A path or a server's message may hold any byte: nothing in them acts on the terminal.
std::string printer_diagnostic(const common::printer_failure& failure) {
    const bool utf8 = console::charset::from_locale().is_utf8();
    return "ostrevankalis: " + shown_in_diagnostic(failure.printer, utf8) + ": " +
           shown_in_diagnostic(failure.reason, utf8) + "\n";
}

// Standard error may be gone or full: the diagnostic is then lost, the exit status still says
// that the run failed.
void write_diagnostic(const std::string& line) {
    common::write_all(STDERR_FILENO, line);
}

// The exit status: 0 at a normal end, after a break and at the end of redirected input (also
// when it is reported, as input past its end); 1 when any other report ended the run, so that a
// script can tell that a label did not come out.
constexpr int status_normal = 0;
constexpr int status_failed = 1;

int report_status(int number) {
    return number == common::error_number::input_past_end_of_file ? status_normal : status_failed;
}

struct console_services {
    console::screen& screen;
    console::terminal& terminal;
    console::keyboard& keyboard;
    printer::printer_channel& printer;
    bool input_is_console;
    bool output_is_console;
    std::optional<common::run_error::kind> current_error;
    said_after_hand_back& said; // the printer's notices and a failure's diagnostic

    void return_prompt() {
        screen.write_plain("\r\nHit any key to return to system");
        terminal.present();
        pause_before_prompt();
        keyboard.wait_for_key();
        screen.write_plain("\r\n");
    }

    void release_console() {
        if (current_error && input_is_console && output_is_console) {
            return_prompt();
        }
        screen.restore_screen();
        terminal.hand_back();
        said.say();
    }

    // The printer has the last copy only once it has taken it all (a print queue's job is not
    // aborted, a network printer has not dropped the line): the loss found now, if any.
    // Each copy of the dialogue has been waited for at its end, so this is a last look, not a
    // wait: the screen is not drawn for it, and the end goes out in the hand-back's one write.
    std::optional<common::run_error> finish_printer() {
        try {
            printer.printer_finish();
        } catch (const common::run_error& error) {
            if (error.which() == common::run_error::kind::numbered) {
                return error;
            }
        }
        return std::nullopt;
    }

    int end_program() {
        current_error.reset();
        if (const auto failure = finish_printer()) {
            return report_error(*failure);
        }
        printer.printer_close();
        release_console();
        return status_normal;
    }

    int report_error(const common::run_error& error) {
        current_error = error.which();
        screen.write_plain(error_report(error.number(), error.where()));
        // Ready before the return prompt waits: a signal there says it too.
        if (const auto& failure = error.printer_failure_details()) {
            said.add(printer_diagnostic(*failure));
        }
        printer.printer_close();
        release_console();
        return report_status(error.number());
    }

    // The line editor has put the cursor right after the typed text.
    int break_program() {
        // Keys typed ahead wait in the keyboard; redirected input has none.
        if (input_is_console) {
            keyboard.discard_keys();
        }
        current_error = common::run_error::kind::user_break;
        screen.write_plain("*Break*");
        // A break ends the run by the operator's choice, not the copies printed before it: one
        // that the printer lost is reported under it, like at any other end.
        if (const auto failure = finish_printer()) {
            return report_error(*failure);
        }
        printer.printer_close();
        release_console();
        return status_normal;
    }
};

// A redirected standard output that could not be written ends the run (as the end of input
// does) and fails it: the output is not what it should be.
int after_output_failure(const console::terminal& terminal, int status) {
    const auto failure = terminal.output_failure();
    if (!failure) {
        return status;
    }
    write_diagnostic("ostrevankalis: standard output: " + common::system_reason(*failure) + "\n");
    return status_failed;
}

} // namespace

int start_program(std::optional<double> cable_diameter_mm, bool chain_labels) {
    if (console::terminal::cannot_place_cursor()) {
        return start_up_failure("Requires a terminal that can place the cursor", "TERM=dumb");
    }
    // Every handler and the undo of every change are in place before anything is changed.
    const process_owner ends(true);
    if (!ends.started()) {
        write_diagnostic("ostrevankalis: " + ends.failure() + "\n");
        return status_failed;
    }
    // Said after the terminal's hand-back at every end, a signal's too: registered before it.
    said_after_hand_back said;
    // The screen and the terminal each hold a screen's cells: on the heap, not the stack.
    const auto screen_owner = std::make_unique<console::screen>();
    console::screen& screen = *screen_owner;
    screen.init_screen();
    // Taking the terminal puts the keyboard into raw mode, which also keeps the system's own
    // Ctrl-C handling from ending the program; every way out of this function hands it back.
    const auto terminal_owner = std::make_unique<console::terminal>(screen);
    console::terminal& terminal = *terminal_owner;
    const bool output_is_console = terminal.output_is_console();
    const bool input_is_console = terminal.input_is_console();
    screen.set_output_is_console(output_is_console);
    console::keyboard keyboard(screen, terminal);

    printer::device_options printer_options;
    printer_options.hooks.before_wait = [&terminal] { terminal.present(); };
    printer_options.hooks.wake_fd = terminal.wake_fd();
    printer_options.hooks.on_wake = [&terminal] {
        terminal.handle_wakeups();
        // A signal noted while a print job is open: the job is cancelled on the way out.
        if (const int sig = common::process_ends::stop_signal(); sig != 0) {
            throw common::run_error::stopped_by(sig);
        }
    };
    printer_options.hooks.hold_signals = [](bool on) {
        common::process_ends::set_outside_signals(
            on ? common::process_ends::outside_signals::stop_batch
               : common::process_ends::outside_signals::end_at_once);
        // One noted as the job ended, with no wait left to see it: its end now.
        if (const int sig = common::process_ends::stop_signal(); !on && sig != 0) {
            common::process_ends::end_by_signal(sig);
        }
    };
    printer_options.hooks.on_job_wait = [&screen](const std::string& what) {
        show_job_wait(screen, what);
    };
    printer_options.cable_diameter_mm = cable_diameter_mm;
    printer_options.chain_labels = chain_labels;
    const bool utf8 = console::charset::from_locale().is_utf8();
    printer_options.hooks.notice = [&said, utf8](const std::string& line) {
        said.add("ostrevankalis: " + shown_in_diagnostic(line, utf8) + "\n");
    };
    const auto device = printer::make_printer_device(std::getenv("LPT1"), printer_options);
    printer::printer_channel printer(*device);

    console_services services{screen,           terminal,          keyboard, printer,
                              input_is_console, output_is_console, {},       said};
    try {
        workflow::run_workflow(screen, keyboard, printer);
    } catch (const common::run_error& error) {
        switch (error.which()) {
        case common::run_error::kind::numbered:
            return after_output_failure(terminal, services.report_error(error));
        case common::run_error::kind::user_break:
            return after_output_failure(terminal, services.break_program());
        case common::run_error::kind::end_of_input:
            break;
        case common::run_error::kind::stopped:
            // An outside signal while a print job was open, which is cancelled now: the end
            // the signal asked for, the terminal handed back on the way.
            device->close();
            common::process_ends::end_by_signal(error.signal());
        }
    }
    return after_output_failure(terminal, services.end_program());
}

} // namespace frame
