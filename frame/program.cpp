#include "frame/program.h"

#include "common/run_error.h"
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
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace frame {

namespace {

// The pause before the return prompt takes its key: keys typed just before or during it are
// thrown away, so a key still held from the failure does not dismiss the report unread.
void pause_before_prompt() {
    timespec left{0, 150'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

    int release_console() {
        if (current_error && input_is_console && output_is_console) {
            return_prompt();
        }
        screen.restore_screen();
        terminal.hand_back();
        return 0;
    }

    int end_program() {
        current_error.reset();
        printer.printer_close();
        return release_console();
    }

    int report_error(const common::run_error& error) {
        current_error = error.which();
        screen.write_plain(error_report(error.number(), error.where()));
        printer.printer_close();
        return release_console();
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
        return release_console();
    }
};

} // namespace

int start_program() {
    prepare_process();
    // The terminal's charset is the locale's.
    std::setlocale(LC_CTYPE, "");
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
