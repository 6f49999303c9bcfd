#pragma once

#include "console/charset.h"
#include "console/screen.h"

#include <string>

namespace console {

// What a terminal too small for the screen (under 80x24) shows in its place: a notice of the size
// needed and the size it has, and under it what the operator must know to go on, the last rows
// of the screen down to the cursor's (the last report, the prompt waited at, the question asked,
// the line being typed), each wrapped to the terminal's width. Pure.
//
// The cursor's row, where a line is typed, always shows on a terminal of at least
// notice_min_columns x notice_min_rows: the notice takes a shorter form, the rows above and the
// blank line give way first, and of a typed line longer than fits, the part up to the cursor
// shows. Smaller still, the notice alone, cut at the terminal's edges.
inline constexpr int notice_min_columns = 20;
inline constexpr int notice_min_rows = 3;

struct size_notice {
    std::string text; // from row 1, column 1, its lines joined by CR LF; colours as they are
    int lines = 1;    // rows it takes, always fewer than the terminal has when it has two
    // Where the model's cursor stands in it (1-based); 0 when its cell is not shown.
    int cursor_line = 0;
    int cursor_column = 0;
    // The row where what follows the program begins: the one under it, or the last when that is
    // the cursor's row and shows nothing.
    int next_line = 2;
};

size_notice size_notice_of(const screen& model, int rows, int columns, const charset& glyphs);

} // namespace console
