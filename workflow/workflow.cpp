#include "workflow/workflow.h"

#include "workflow/label_layout.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace workflow {

namespace {

// 79 blanks, not 80: printed with a line end from column 1 it clears columns 1-79 of a row and
// never writes column 80.
constexpr std::string_view blank_line =
    "                                                                               ";
static_assert(blank_line.size() == 79);

constexpr std::string_view entry_guide = "------------------------------";
constexpr std::string_view bell = "\a";

enum class reply { Yes, No, Other };

enum class state { NewLabel, Confirm, Ready, PrintLabel, Again, Another, Finish };

// The workflow's variables, alive for the whole run.
struct run {
    console::screen& screen;
    console::keyboard& keyboard;
    printer::printer_channel& printer;

    std::string label_text;
    int label_width = 0;
    std::string answer;

    void normal_colors() { screen.set_colors(7, 0); }

    void clear_rows(int first, int last) {
        for (int row = first; row <= last; ++row) {
            screen.move_cursor(row, 1);
            screen.print_line(blank_line);
        }
    }

    // Wipes the row under the entry line once the text has been read.
    void clear_input_echo() {
        constexpr std::string_view blanks_26 = "                          ";
        screen.print_text(blanks_26);
        screen.print_text(blanks_26);
        screen.print_text(blanks_26);
        screen.print_line(" ");
    }

    void flush_type_ahead() {
        while (!keyboard.poll_key().empty()) {
        }
    }

    void wait_any_key() {
        for (;;) {
            // Blocks until a key is there, so the loop never spins.
            keyboard.wait_for_input();
            if (!keyboard.poll_key().empty()) {
                return;
            }
        }
    }

    reply ask_yes_no(std::string_view prompt) {
        screen.move_cursor(16, 1);
        flush_type_ahead();
        const std::string typed = keyboard.read_line(prompt);
        answer = typed.substr(0, 1);
        if (answer == "Y" || answer == "y") {
            return reply::Yes;
        }
        if (answer == "N" || answer == "n") {
            return reply::No;
        }
        return reply::Other;
    }

    void draw_banner() {
        screen.set_text_mode();
        screen.hide_key_line();
        screen.set_colors(7, 0, 0);
        screen.clear_screen();
        screen.move_cursor(1, 1);
        screen.set_colors(8, 14);
        for (int row = 1; row <= 6; ++row) {
            screen.print_line(blank_line);
        }
        screen.move_cursor(3, 6);
        screen.print_line("Ostrevankalis");
        screen.move_cursor(3, 68);
        screen.print_line("v 2.0");
        normal_colors();
    }

    state new_label() {
        screen.move_cursor(13, 1);
        for (int row = 13; row <= 23; ++row) {
            screen.print_line(blank_line);
        }
        screen.move_cursor(16, 1);
        screen.set_colors(15, 0);
        screen.print_line("Enter your label text:");
        normal_colors();
        screen.move_cursor(18, 1);
        screen.print_text("(Press only ");
        screen.set_colors(0, 7);
        screen.print_text(" RETURN ");
        normal_colors();
        screen.print_line(" to end program)");
        screen.move_cursor(14, 1);
        screen.print_line(entry_guide);
        screen.move_cursor(13, 1);
        flush_type_ahead();
        label_text = keyboard.read_line("");
        clear_input_echo();
        if (label_text.empty()) {
            return state::Finish;
        }
        screen.move_cursor(16, 1);
        screen.print_line(blank_line);
        screen.move_cursor(18, 1);
        screen.print_line(blank_line);
        label_width = label_width_for(label_text.size());
        screen.move_cursor(13, 1);
        screen.print_line(label_text);
        for (std::size_t i = 0; i < label_text.size(); ++i) {
            screen.print_text("-");
        }
        screen.print_line("");
        return state::Confirm;
    }

    state confirm() {
        for (;;) {
            screen.move_cursor(16, 1);
            screen.print_line(blank_line);
            switch (ask_yes_no("Is entry correct? (y/n)  ")) {
            case reply::Yes:
                return state::Ready;
            case reply::No:
                return state::NewLabel;
            case reply::Other:
                screen.print_line(bell);
                break;
            }
        }
    }

    state ready() {
        screen.move_cursor(16, 1);
        flush_type_ahead();
        screen.print_line("Insert paper into printer as required.");
        screen.print_line("");
        screen.print_text("Press ");
        screen.set_colors(0, 7);
        screen.print_text(" RETURN ");
        normal_colors();
        screen.print_line(" when ready.");
        wait_any_key();
        return state::PrintLabel;
    }

    state print_label_copy() {
        screen.move_cursor(16, 1);
        screen.print_line(blank_line);
        screen.move_cursor(18, 1);
        screen.print_line(blank_line);
        screen.move_cursor(16, 1);
        screen.set_colors(15, 0);
        screen.print_line("Printing...");
        normal_colors();
        print_label(printer, label_text, label_width);
        return state::Again;
    }

    state again() {
        for (;;) {
            switch (ask_yes_no("Want this label printed again?  (y/n)  ")) {
            case reply::Yes:
                return state::PrintLabel;
            case reply::No:
                return state::Another;
            case reply::Other:
                screen.print_line(bell);
                screen.move_cursor(16, 1);
                screen.print_line(blank_line);
                break;
            }
        }
    }

    state another() {
        for (;;) {
            clear_rows(16, 23);
            switch (ask_yes_no("Another (different) label to do?  (y/n)  ")) {
            case reply::Yes:
                return state::NewLabel;
            case reply::No:
                return state::Finish;
            case reply::Other:
                screen.print_line(bell);
                break;
            }
        }
    }

    void finish() {
        clear_rows(13, 23);
        if (!label_text.empty()) {
            screen.move_cursor(13, 1);
            screen.print_line("(1)  Cut label(s) per outlines.");
            screen.print_line("");
            screen.print_line("(2)  Remove protective backing from cut label(s).");
            screen.print_line("");
            screen.print_text("(3)  Wrap label around cable and join the two adhesive label ");
            screen.print_line("sides together.");
            screen.move_cursor(21, 1);
            flush_type_ahead();
            const std::string typed = keyboard.read_line("Press [Return] key to end...   ");
            screen.print_line(typed);
        }
        screen.move_cursor(21, 1);
        screen.print_line(blank_line);
    }
};

} // namespace

void run_workflow(console::screen& screen, console::keyboard& keyboard,
                  printer::printer_channel& printer) {
    run r{screen, keyboard, printer, {}, 0, {}};
    r.draw_banner();
    state s = state::NewLabel;
    for (;;) {
        switch (s) {
        case state::NewLabel:
            s = r.new_label();
            break;
        case state::Confirm:
            s = r.confirm();
            break;
        case state::Ready:
            s = r.ready();
            break;
        case state::PrintLabel:
            s = r.print_label_copy();
            break;
        case state::Again:
            s = r.again();
            break;
        case state::Another:
            s = r.another();
            break;
        case state::Finish:
            r.finish();
            return;
        }
    }
}

} // namespace workflow
