#include "workflow/workflow.h"

#include "workflow/label_layout.h"

#include <cstddef>
#include <source_location>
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

// The screen map, rows counted from 1 at the top; every text starts at column 1 unless a column
// is named. Rows 7-12 are never written after start-up, rows 24 and 25 never at all.
constexpr int banner_first_row = 1; // rows 1-6, blank_line on each, so the banner is 79 wide
constexpr int banner_last_row = 6;
constexpr int title_row = 3;
constexpr int title_column = 6;
constexpr int version_column = 68;
constexpr int entry_row = 13;        // the text typed, then shown back
constexpr int guide_row = 14;        // the entry guide while typing, then the underline
constexpr int prompt_row = 16;       // prompts, questions and status messages
constexpr int key_hint_row = 18;     // the key hints, RETURN in key cap colours
constexpr int instructions_row = 13; // the fitting instructions, rows 13-17
constexpr int end_prompt_row = 21;   // "Press [Return] key to end...   "
// The work area, cleared row by row on every new label and at the end.
constexpr int work_area_first_row = 13;
constexpr int work_area_last_row = 23;

// Foreground on background, in the screen's 16-colour numbering.
struct color_pair {
    int foreground;
    int background;
};

constexpr color_pair normal_colors{.foreground = 7, .background = 0};
constexpr color_pair highlight_colors{.foreground = 15, .background = 0};
// Black on grey, so that RETURN in a key hint stands out as a key cap.
constexpr color_pair key_cap_colors{.foreground = 0, .background = 7};
// Dark grey on brown.
constexpr color_pair banner_colors{.foreground = 8, .background = 14};
// Black, set once with the normal colours before the screen is first cleared.
constexpr int border_color = 0;

enum class reply { Yes, No, Other };

enum class state { NewLabel, Confirm, Ready, PrintLabel, Again, Another, Finish };

// The workflow's variables, alive for the whole run.
struct run {
    console::screen& screen;
    console::keyboard& keyboard;
    printer::printer_channel& printer;

    std::string label_text{};
    int label_width = 0;
    std::string answer{};

    // A refused pair is reported at the state that set it, as with the screen's own call.
    void set_colors(color_pair colors,
                    std::source_location where = std::source_location::current()) {
        screen.set_colors(colors.foreground, colors.background, where);
    }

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
        screen.move_cursor(prompt_row, 1);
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
        screen.set_colors(normal_colors.foreground, normal_colors.background, border_color);
        screen.clear_screen();
        screen.move_cursor(banner_first_row, 1);
        set_colors(banner_colors);
        for (int row = banner_first_row; row <= banner_last_row; ++row) {
            screen.print_line(blank_line);
        }
        screen.move_cursor(title_row, title_column);
        screen.print_line("Ostrevankalis");
        screen.move_cursor(title_row, version_column);
        screen.print_line("v 2.0");
        set_colors(normal_colors);
    }

    state new_label() {
        screen.move_cursor(work_area_first_row, 1);
        for (int row = work_area_first_row; row <= work_area_last_row; ++row) {
            screen.print_line(blank_line);
        }
        screen.move_cursor(prompt_row, 1);
        set_colors(highlight_colors);
        screen.print_line("Enter your label text:");
        set_colors(normal_colors);
        screen.move_cursor(key_hint_row, 1);
        screen.print_text("(Press only ");
        set_colors(key_cap_colors);
        screen.print_text(" RETURN ");
        set_colors(normal_colors);
        screen.print_line(" to end program)");
        screen.move_cursor(guide_row, 1);
        screen.print_line(entry_guide);
        screen.move_cursor(entry_row, 1);
        flush_type_ahead();
        label_text = keyboard.read_line("");
        clear_input_echo();
        if (label_text.empty()) {
            return state::Finish;
        }
        screen.move_cursor(prompt_row, 1);
        screen.print_line(blank_line);
        screen.move_cursor(key_hint_row, 1);
        screen.print_line(blank_line);
        label_width = label_width_for(label_text.size());
        screen.move_cursor(entry_row, 1);
        screen.print_line(label_text);
        for (std::size_t i = 0; i < label_text.size(); ++i) {
            screen.print_text("-");
        }
        screen.print_line("");
        return state::Confirm;
    }

    state confirm() {
        for (;;) {
            screen.move_cursor(prompt_row, 1);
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
        screen.move_cursor(prompt_row, 1);
        flush_type_ahead();
        screen.print_line("Insert paper into printer as required.");
        screen.print_line("");
        screen.print_text("Press ");
        set_colors(key_cap_colors);
        screen.print_text(" RETURN ");
        set_colors(normal_colors);
        screen.print_line(" when ready.");
        wait_any_key();
        return state::PrintLabel;
    }

    state print_label_copy() {
        screen.move_cursor(prompt_row, 1);
        screen.print_line(blank_line);
        screen.move_cursor(key_hint_row, 1);
        screen.print_line(blank_line);
        screen.move_cursor(prompt_row, 1);
        set_colors(highlight_colors);
        screen.print_line("Printing...");
        set_colors(normal_colors);
        if (const std::string refusal = printer.printer_label_refusal(label_text);
            !refusal.empty()) {
            return refuse_label(refusal);
        }
        print_label(printer, label_text, label_width);
        return state::Again;
    }

    // A label printer's tape or labels cannot hold this label readably: nothing is printed, and
    // the operator types another text.
    state refuse_label(const std::string& reason) {
        screen.move_cursor(prompt_row, 1);
        screen.print_line(blank_line);
        screen.move_cursor(prompt_row, 1);
        set_colors(highlight_colors);
        screen.print_line("Label does not fit the printer's stock:");
        set_colors(normal_colors);
        screen.print_line(std::string_view(reason).substr(0, blank_line.size()));
        screen.print_line(bell);
        screen.move_cursor(key_hint_row, 1);
        screen.print_text("Press ");
        set_colors(key_cap_colors);
        screen.print_text(" RETURN ");
        set_colors(normal_colors);
        screen.print_line(" to enter another text.");
        wait_any_key();
        return state::NewLabel;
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
                screen.move_cursor(prompt_row, 1);
                screen.print_line(blank_line);
                break;
            }
        }
    }

    state another() {
        for (;;) {
            clear_rows(prompt_row, work_area_last_row);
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
        clear_rows(work_area_first_row, work_area_last_row);
        if (!label_text.empty()) {
            screen.move_cursor(instructions_row, 1);
            screen.print_line("(1)  Cut label(s) per outlines.");
            screen.print_line("");
            screen.print_line("(2)  Remove protective backing from cut label(s).");
            screen.print_line("");
            screen.print_text("(3)  Wrap label around cable and join the two adhesive label ");
            screen.print_line("sides together.");
            screen.move_cursor(end_prompt_row, 1);
            flush_type_ahead();
            const std::string typed = keyboard.read_line("Press [Return] key to end...   ");
            screen.print_line(typed);
        }
        screen.move_cursor(end_prompt_row, 1);
        screen.print_line(blank_line);
    }
};

} // namespace

void run_workflow(console::screen& screen, console::keyboard& keyboard,
                  printer::printer_channel& printer) {
    run r{.screen = screen, .keyboard = keyboard, .printer = printer};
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
