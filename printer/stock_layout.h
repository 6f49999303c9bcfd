#pragma once

#include "printer/label_stock.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The label laid out for a label printer's stock: the box and its two texts placed inside the
// printable band, at the largest size that fits (never larger than the line printer's 10
// characters and 6 lines an inch), as text/plain that the queue's text filter sets at the job's
// cpi and lpi on a page of the label's size. Pure.

namespace printer {

// How the label is wrapped: the system's label (the text twice, 10 cells apart) unless the
// cable's outside diameter is given, which sets the gap so that the two texts sit on opposite
// sides of the cable; and whether the driver chains the labels (no feed and cut after the last).
struct wrap_choice {
    std::optional<double> diameter_mm;
    bool chain = false;
};

inline constexpr int system_label_gap = 10;
// The smallest readable text: 12 lines an inch (characters about 2 mm high) and 20 characters
// an inch. The largest: the line printer's 6 lines and 10 characters an inch.
inline constexpr double most_lines_per_inch = 12.0;
inline constexpr double most_characters_per_inch = 20.0;
inline constexpr double fewest_lines_per_inch = 6.0;
// Tape left before and after the box on a continuous roll: enough that a cut never touches it.
inline constexpr double tape_lead_mm = 2.0;

struct stock_label {
    // Set where the label cannot be laid out readably on the stock; nothing else then is.
    std::string refusal;
    // The job's options, in order (each replaces any the destination has of the same name).
    std::vector<std::pair<std::string, std::string>> options;
    // The three lines of the label in code page 437: the box, with the text twice.
    std::array<std::string, 3> lines;
    int gap = system_label_gap;
    double characters_per_inch = 0;
    double lines_per_inch = 0;
    // The page along the lines, in millimetres: the piece of tape, or the die-cut label.
    double length_mm = 0;
    // Where the box stands on the page, in points from the page's edges in the text's frame.
    double box_left = 0;
    double box_top = 0;
    double box_width = 0;
    double box_height = 0;
};

// The label of `text` (code page 437, one byte a character) on a tape or die-cut stock.
stock_label lay_out_for_stock(std::string_view text, const label_stock& stock,
                              const wrap_choice& wrap);

// Whether a destination's option (lpoptions) gives way to a label printer's layout: the page, its
// orientation, margins and text size are the layout's, and the options that would move, scale
// or split it go.
bool replaced_by_stock_layout(std::string_view option);

// The text of a label from the bytes of one copy as the printer channel laid it out (its three
// lines, with the line ends the channel put in, also inside a long line); none where the bytes
// are not a label of the system's form.
std::optional<std::string> text_of_label_copy(std::string_view copy);

// A number as a job option takes it: at most two decimals, no trailing zeros.
std::string option_number(double value);

} // namespace printer
