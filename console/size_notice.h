#pragma once

#include "console/charset.h"
#include "console/screen.h"

#include <string>

namespace console {

// What a terminal too small for the screen (under 80x24) shows in its place: a notice of the size
// needed and the size it has, and under it what the operator must know to go on, the last rows
// of the screen down to the cursor's (the last report, the prompt waited at, the question asked),
// each wrapped to the terminal's width. Pure.
struct size_notice {
    std::string text; // from row 1, column 1, its lines joined by CR LF; colours as they are
    int lines = 1;    // rows it takes, always fewer than the terminal has when it has two
};

size_notice size_notice_of(const screen& model, int rows, int columns, const charset& glyphs);

} // namespace console
