#include "printer/stock_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace printer {

namespace {

constexpr int label_lines = 3;
// Cells of a label beside its two texts and the gap: the bars and the two spaces inside each.
constexpr int frame_cells = 6;
// The text filter counts whole lines and columns in the room it is given: a little more room
// than the box keeps the last one from falling onto the next line or page.
constexpr double room_slack = 0.5;

std::array<std::string, 3> label_lines_of(std::string_view text, int gap) {
    const std::size_t cells = 2 * text.size() + static_cast<std::size_t>(gap) + 4;
    const std::string border = "+" + std::string(cells, '-') + "+";
    std::string line = "|  ";
    line += text;
    line += std::string(static_cast<std::size_t>(gap), ' ');
    line += text;
    line += "  |";
    return {border, line, border};
}

std::string mm_text(double points) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mm", points / points_per_mm);
    return text;
}

} // namespace

std::string option_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

bool replaced_by_stock_layout(std::string_view option) {
    constexpr std::string_view replaced[] = {
        "PageSize",         "PageRegion",    "media",       "media-col", "orientation-requested",
        "landscape",        "number-up",     "cpi",         "lpi",       "page-left",
        "page-right",       "page-top",      "page-bottom", "columns",   "fit-to-page",
        "scaling",          "print-scaling", "prettyprint", "wrap",      "page-border",
        "number-up-layout", "mirror",        "AutoCut",     "CutLabel",  "AutoEject"};
    return std::find(std::begin(replaced), std::end(replaced), option) != std::end(replaced);
}

std::optional<std::string> text_of_label_copy(std::string_view copy) {
    // The channel's line ends are CR LF, and a text never holds a CR or an LF of its own.
    std::string lines;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] == '\r' && i + 1 < copy.size() && copy[i + 1] == '\n') {
            ++i;
        } else {
            lines += copy[i];
        }
    }
    if (lines.size() % 3 != 0 || lines.size() / 3 < 18 || (lines.size() / 3) % 2 != 0) {
        return std::nullopt;
    }
    const std::size_t width = lines.size() / 3;
    const std::size_t n = (width - 16) / 2;
    const std::string_view all(lines);
    const std::string_view line = all.substr(width, width);
    const std::string_view text = line.substr(3, n);
    const auto expected = label_lines_of(text, system_label_gap);
    if (all.substr(0, width) != expected[0] || line != expected[1] ||
        all.substr(2 * width) != expected[2]) {
        return std::nullopt;
    }
    return std::string(text);
}

namespace {

// The job's options that print the label laid out on the stock: its page, orientation, pitch
// and margins, and the driver's cut.
void set_job_options(stock_label& label, const label_stock& stock, const wrap_choice& wrap,
                     double along) {
    const double cpi = label.characters_per_inch;
    const double lpi = label.lines_per_inch;
    const double right = std::max(0.0, along - label.box_left - label.box_width - room_slack);
    const double bottom =
        std::max(0.0, stock.across - label.box_top - label.box_height - room_slack);
    std::string page_size;
    if (stock.kind == stock_kind::tape || stock.size_name.empty()) {
        // The page as the PPD measures it: across, then along when the lines run along it.
        const double width = stock.landscape ? stock.across : along;
        const double length = stock.landscape ? along : stock.across;
        page_size = "Custom." + option_number(width) + "x" + option_number(length);
    } else {
        page_size = stock.size_name;
    }
    label.options = {
        {"PageSize", page_size},
        {"orientation-requested", stock.landscape ? "4" : "3"},
        {"number-up", "1"},
        {"cpi", option_number(cpi)},
        {"lpi", option_number(lpi)},
        {"page-left", option_number(label.box_left)},
        {"page-right", option_number(right)},
        {"page-top", option_number(label.box_top)},
        {"page-bottom", option_number(bottom)},
    };
    // A full cut after every label where the driver cuts; chained, the last one waits for the
    // next job instead of being fed out and cut.
    if (stock.has_auto_cut) {
        label.options.emplace_back("AutoCut", "True");
    }
    if (stock.has_cut_label) {
        label.options.emplace_back("CutLabel", "1");
    }
    if (stock.has_auto_eject) {
        label.options.emplace_back("AutoEject", wrap.chain ? "False" : "True");
    }
}

} // namespace

stock_label lay_out_for_stock(std::string_view text, const label_stock& stock,
                              const wrap_choice& wrap) {
    stock_label label;
    const int n = static_cast<int>(text.size());
    const double band = stock.band_bottom - stock.band_top;
    // The three lines as large as the band lets them be.
    double lpi = std::max(fewest_lines_per_inch, label_lines * 72.0 / band);
    if (band <= 0 || lpi > most_lines_per_inch) {
        label.refusal = "the printable band of " + mm_text(std::max(band, 0.0)) +
                        " across the stock is too narrow for the label's three lines at a "
                        "readable size (" +
                        mm_text(label_lines * 72.0 / most_lines_per_inch) + ")";
        return label;
    }
    // The characters in the line printer's proportions: 10 an inch at 6 lines an inch.
    double cpi = lpi * 10.0 / 6.0;
    const double room_along =
        stock.kind == stock_kind::die_cut ? stock.along - 2 * stock.end_margin : 0;
    int gap = system_label_gap;
    const auto cells = [&] { return 2 * n + gap + frame_cells; };
    if (stock.kind == stock_kind::die_cut) {
        cpi = std::max(cpi, cells() * 72.0 / room_along);
    }
    if (wrap.diameter_mm) {
        // The two texts' centres half the cable's circumference apart: (n + gap) cells.
        const double half_round = std::numbers::pi * *wrap.diameter_mm / 2 * points_per_mm;
        gap = std::max(1, static_cast<int>(std::lround(half_round * cpi / 72.0)) - n);
        cpi = (n + gap) * 72.0 / half_round;
        if (stock.kind == stock_kind::die_cut && cells() * 72.0 / cpi > room_along) {
            label.refusal = "the text cannot sit twice on opposite sides of a " +
                            option_number(*wrap.diameter_mm) + " mm cable on a label of " +
                            mm_text(stock.along);
            return label;
        }
    }
    lpi = std::max(lpi, cpi * 6.0 / 10.0);
    if (cpi > most_characters_per_inch + 1e-9 || lpi > most_lines_per_inch + 1e-9) {
        if (wrap.diameter_mm) {
            label.refusal = "the text is too long to sit twice on opposite sides of a " +
                            option_number(*wrap.diameter_mm) + " mm cable at a readable size";
        } else {
            const int most_cells = static_cast<int>(room_along * most_characters_per_inch / 72.0);
            const int most = std::max(0, (most_cells - gap - frame_cells) / 2);
            label.refusal = "the text is too long for the label of " + mm_text(stock.along) +
                            " at a readable size (at most " + std::to_string(most) + " characters)";
        }
        return label;
    }

    label.gap = gap;
    label.lines = label_lines_of(text, gap);
    label.characters_per_inch = cpi;
    label.lines_per_inch = lpi;
    label.box_width = cells() * 72.0 / cpi;
    label.box_height = label_lines * 72.0 / lpi;
    double along = stock.along;
    if (stock.kind == stock_kind::tape) {
        const double lead = std::max(stock.end_margin, tape_lead_mm * points_per_mm);
        along = label.box_width + 2 * lead;
        label.box_left = lead;
    } else {
        label.box_left = (along - label.box_width) / 2;
    }
    label.box_top = stock.band_top + (band - label.box_height) / 2;
    label.length_mm = along / points_per_mm;

    set_job_options(label, stock, wrap, along);
    return label;
}

} // namespace printer
