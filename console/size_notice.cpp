#include "console/size_notice.h"

#include "console/cp437.h"

#include <algorithm>
#include <vector>

namespace console {

namespace {

// The most screen rows shown under the notice: enough for a report, the prompt after it and
// the row between them, with a few rows of context above.
constexpr int rows_shown = 6;

// Words wrapped to the terminal's width; a word wider than the terminal is cut at its edge
// (autowrap is off).
std::vector<std::string> wrapped_words(const std::string& text, int columns) {
    std::vector<std::string> out;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(columns)) {
            out.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    out.push_back(line);
    return out;
}

// The notice's words, in full or in their short form.
std::vector<std::string> notice_lines(int rows, int columns, bool short_form) {
    const std::string needed =
        std::to_string(screen_columns) + "x" + std::to_string(screen_rows - 1);
    const std::string has = std::to_string(columns) + "x" + std::to_string(rows);
    return wrapped_words(short_form ? "Needs " + needed + ", is " + has
                                    : "This needs a terminal of at least " + needed +
                                          "; this one is " + has + ".",
                         columns);
}

// How many columns of a model row show something: up to its last non-blank cell.
int used_columns(const screen& model, int row) {
    int used = screen_columns;
    while (used > 0 && shows_blank(model.at(row, used).code)) {
        --used;
    }
    return used;
}

// A model row's cells from..to (1-based, inclusive) as glyphs.
std::string cells(const screen& model, int row, int from, int to, const charset& glyphs) {
    std::string out;
    for (int c = from; c <= to; ++c) {
        out += glyphs.glyph(model.at(row, c).code);
    }
    return out;
}

// How many lines of the terminal's width a row's used columns take; at least one.
int pieces_of(int used, int columns) {
    return std::max((used - 1) / columns + 1, 1);
}

// The first of the rows above bottom (from first on, blank rows at the top left out) that fit
// whole, with all below them, into left lines and a blank line before them; left is lowered by
// the lines they take.
int first_row_that_fits(const screen& model, int first, int bottom, int columns, int& left) {
    int top = first;
    while (top < bottom && used_columns(model, top) == 0) {
        ++top; // no blank rows at the top
    }
    int from = bottom;
    while (from > top && left - 1 >= pieces_of(used_columns(model, from - 1), columns)) {
        --from;
        left -= pieces_of(used_columns(model, from), columns);
    }
    return from;
}

// The lines one under the other, CR LF between them.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        text += lines[i];
    }
    return text;
}

} // namespace

size_notice size_notice_of(const screen& model, int rows, int columns, const charset& glyphs) {
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    // One row stays free below for whatever comes after the program.
    const int room = rows >= 2 ? rows - 1 : rows;

    // The bottom row shown: the cursor's, or without the mark (no line typed) the last row
    // above it that shows anything.
    const screen_state& st = model.state();
    const int first = std::max(std::min(st.cursor_row, screen_rows) - rows_shown + 1, 1);
    int bottom = std::min(st.cursor_row, screen_rows);
    while (!st.cursor_shown && bottom >= first && used_columns(model, bottom) == 0) {
        --bottom;
    }
    const int cursor_column = std::clamp(st.cursor_column, 1, screen_columns);
    // The bottom row in pieces of the terminal's width, up to its text's end or the mark.
    const int bottom_used = bottom < first    ? 0
                            : st.cursor_shown ? std::max(used_columns(model, bottom), cursor_column)
                                              : used_columns(model, bottom);
    const auto pieces = [columns](int used) { return pieces_of(used, columns); };
    const int mark_piece = st.cursor_shown ? (cursor_column - 1) / columns : -1;
    const bool keeps_bottom =
        bottom >= first && rows >= notice_min_rows && columns >= notice_min_columns;

    std::vector<std::string> lines = notice_lines(rows, columns, false);
    if (keeps_bottom && static_cast<int>(lines.size()) + pieces(bottom_used) > room) {
        lines = notice_lines(rows, columns, true);
    }
    const int notice_room = keeps_bottom ? room - 1 : rows;
    if (static_cast<int>(lines.size()) > notice_room) {
        lines.resize(static_cast<std::size_t>(std::max(notice_room, 1)));
    }

    size_notice out;
    if (bottom >= first && (keeps_bottom || room - static_cast<int>(lines.size()) >= 2)) {
        // Under a blank line where it fits, the last rows of the screen down to the bottom one,
        // as many as fit; of the bottom row, the pieces up to the mark's at least.
        int left = room - static_cast<int>(lines.size());
        const int bottom_pieces = pieces(bottom_used);
        int first_piece = 0;
        int last_piece = bottom_pieces - 1;
        if (bottom_pieces > left) {
            last_piece = std::max(mark_piece, std::min(last_piece, left - 1));
            first_piece = std::max(last_piece - left + 1, 0);
        }
        left -= last_piece - first_piece + 1;
        // The rows above it, each whole, with a blank line before them where that fits too.
        const int from = first_row_that_fits(model, first, bottom, columns, left);
        if (left >= 1) {
            lines.emplace_back();
        }
        for (int r = from; r < bottom; ++r) {
            const int used = used_columns(model, r);
            for (int p = 0; p < pieces(used); ++p) {
                lines.push_back(
                    cells(model, r, p * columns + 1, std::min((p + 1) * columns, used), glyphs));
            }
        }
        for (int p = first_piece; p <= last_piece; ++p) {
            const int to_column = std::min((p + 1) * columns, used_columns(model, bottom));
            lines.push_back(cells(model, bottom, p * columns + 1, to_column, glyphs));
            if (p == mark_piece && bottom == std::min(st.cursor_row, screen_rows)) {
                out.cursor_line = static_cast<int>(lines.size());
                out.cursor_column = cursor_column - p * columns;
            }
        }
    }

    out.lines = static_cast<int>(lines.size());
    out.next_line =
        out.cursor_line == out.lines && lines.back().empty() ? out.lines : out.lines + 1;
    out.text = joined(lines);
    return out;
}

} // namespace console
