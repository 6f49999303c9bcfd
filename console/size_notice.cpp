#include "console/size_notice.h"

#include "console/cp437.h"

#include <algorithm>
#include <vector>

namespace console {

namespace {

// The most screen rows shown under the notice: enough for a report, the prompt after it and
// the row between them, with a few rows of context above.
constexpr int rows_shown = 6;

// The notice's words, wrapped to the terminal's width; a word wider than the terminal is cut
// at its edge (autowrap is off).
std::vector<std::string> notice_lines(int rows, int columns) {
    const std::string text = "This needs a terminal of at least " + std::to_string(screen_columns) +
                             "x" + std::to_string(screen_rows - 1) + "; this one is " +
                             std::to_string(columns) + "x" + std::to_string(rows) + ".";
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

// How many columns of a model row show something: up to its last non-blank cell.
int used_columns(const screen& model, int row) {
    int used = screen_columns;
    while (used > 0 && shows_blank(model.at(row, used).code)) {
        --used;
    }
    return used;
}

} // namespace

size_notice size_notice_of(const screen& model, int rows, int columns, const charset& glyphs) {
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    std::vector<std::string> lines = notice_lines(rows, columns);
    if (static_cast<int>(lines.size()) > rows) {
        lines.resize(static_cast<std::size_t>(rows));
    }

    // Under a blank line, the last rows of the screen down to the cursor's, as many as fit and
    // leave one row free below them for whatever comes after the program.
    const int cursor_row = std::min(model.state().cursor_row, screen_rows);
    int first = std::max(cursor_row - rows_shown + 1, 1);
    while (first <= cursor_row && used_columns(model, first) == 0) {
        ++first;
    }
    int last = cursor_row;
    while (last >= first && used_columns(model, last) == 0) {
        --last;
    }
    const auto wrapped = [&](int row) {
        return std::max((used_columns(model, row) - 1) / columns + 1, 1);
    };
    int room = rows - static_cast<int>(lines.size()) - 2;
    int from = last + 1;
    while (from > first && room >= wrapped(from - 1)) {
        --from;
        room -= wrapped(from);
    }
    if (from <= last) {
        lines.emplace_back();
        for (int r = from; r <= last; ++r) {
            const int used = used_columns(model, r);
            std::string piece;
            for (int c = 1; c <= used; ++c) {
                piece += glyphs.glyph(model.at(r, c).code);
                if (c % columns == 0 && c < used) {
                    lines.push_back(piece);
                    piece.clear();
                }
            }
            lines.push_back(piece);
        }
    }

    size_notice out;
    out.lines = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out.text += "\r\n";
        }
        out.text += lines[i];
    }
    return out;
}

} // namespace console
