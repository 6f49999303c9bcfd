#include "frame/program.h"
#include "common/write_whole.h"

#include "common/run_error.h"
#include "console/charset.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "frame/error_report.h"
#include "frame/process_setup.h"
#include "printer/lpt_device.h"
#include "printer/printer_channel.h"
#include "printer/printer_factory.h"
#include "workflow/workflow.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <unistd.h>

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
// reason. Control bytes in either (a path or a server's message may hold any) are shown as '?',
// so that nothing in them acts on the terminal: C0 and DEL, and the C1 controls as the locale's
// terminal reads them (U+0080-U+009F in UTF-8, the bytes 0x80-0x9F in an 8-bit charset).
std::string printer_diagnostic(const common::printer_failure& failure) {
    const bool utf8 = console::charset::from_locale().is_utf8();
    std::string line = "ostrevankalis: ";
    for (const std::string* part : {&failure.printer, &failure.reason}) {
        const std::string& text = *part;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto u = static_cast<unsigned char>(text[i]);
            const bool c1 = utf8 ? u == 0xC2 && i + 1 < text.size() &&
                                       static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                                       static_cast<unsigned char>(text[i + 1]) <= 0x9F
                                 : u >= 0x80 && u <= 0x9F;
            if (u < 0x20 || u == 0x7F || c1) {
                line += '?';
                i += c1 && utf8 ? 1 : 0; // both bytes of the character
            } else {
                line += text[i];
            }
        }
        line += part == &failure.printer ? ": " : "\n";
    }
    return line;
}

// Standard error may be gone or full: the diagnostic is then lost, the exit status still says
// that the run failed.
void write_diagnostic(const std::string& line) { common::write_whole(STDERR_FILENO, line); }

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
    }

    int end_program() {
        current_error.reset();
        // The printer has the last copy only once it has taken it all: a loss found now still
        // ends the run with its report.
        try {
            printer.printer_finish();
        } catch (const common::run_error& error) {
            if (error.which() == common::run_error::kind::numbered) {
                return report_error(error);
            }
        }
        printer.printer_close();
        release_console();
        return status_normal;
    }

    int report_error(const common::run_error& error) {
        current_error = error.which();
        screen.write_plain(error_report(error.number(), error.where()));
        printer.printer_close();
        release_console();
        if (const auto& failure = error.printer_failure_details()) {
            write_diagnostic(printer_diagnostic(*failure));
        }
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
        printer.printer_close();
        release_console();
        return status_normal;
    }
};

} // namespace

int start_program() {
    prepare_process();
    if (console::terminal::cannot_place_cursor()) {
        return start_up_failure("Requires a terminal that can place the cursor");
    }
    console::screen screen;
    screen.init_screen();
    // Taking the terminal puts the keyboard into raw mode, which also keeps the system's own
    // Ctrl-C handling from ending the program; every way out of this function hands it back.
    console::terminal terminal(screen);
    const bool output_is_console = terminal.output_is_console();
    const bool input_is_console = terminal.input_is_console();
    screen.set_output_is_console(output_is_console);
    console::keyboard keyboard(screen, terminal);

    printer::lpt_options printer_options;
    printer_options.before_wait = [&terminal] { terminal.present(); };
    printer_options.wake_fd = terminal.wake_fd();
    printer_options.on_wake = [&terminal] { terminal.handle_wakeups(); };
    const auto device = printer::make_printer_device(std::getenv("LPT1"), printer_options);
    printer::printer_channel printer(*device);

    console_services services{screen,           terminal,          keyboard, printer,
                              input_is_console, output_is_console, {}};
    try {
        workflow::run_workflow(screen, keyboard, printer);
    } catch (const common::run_error& error) {
        switch (error.which()) {
        case common::run_error::kind::numbered:
            return services.report_error(error);
        case common::run_error::kind::user_break:
            return services.break_program();
        case common::run_error::kind::end_of_input:
            break;
        }
    }
    return services.end_program();
}

} // namespace frame
