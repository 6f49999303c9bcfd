/*
 * Turns the bytes sent to a label printer back into dots and checks that the dots show the
 * expected box. The P-touch, Dymo and ZPL decoders each fill a printout with pages, the commands
 * met and, where reading has to stop, an error. The first two gather raster lines in a
 * page_builder, which makes the bitmap when a page ends; the ZPL one unpacks whole graphics
 * itself. Given a page with its text along x, box_faults takes the ink's bounds from ink_of and
 * tests the corners and the two copies within them, returning an empty string if it finds no
 * fault.
 */
#include "label_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace label_output {

namespace {

std::string hex(unsigned char b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b);
    return text;
}

// A raster line's bytes as dots, most significant bit first, from dot `start`.
void put_line(bitmap& page, int y, std::string_view bytes, int start = 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((static_cast<unsigned char>(bytes[i]) >> (7 - bit)) & 1) {
                page.set(start + static_cast<int>(i) * 8 + bit, y);
            }
        }
    }
}

// TIFF PackBits, as the P-touch's compressed lines are.
std::string unpack_bits(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        // Below 128 the count byte is followed by n + 1 bytes to copy; above it the next byte is
        // repeated 257 - n times, so FE 41 gives three bytes of 41. 128 itself is skipped.
        const auto n = static_cast<unsigned char>(in[i++]);
        if (n < 128) {
            out.append(in.substr(i, n + 1U));
            i += n + 1U;
        } else if (n > 128 && i < in.size()) {
            out.append(257U - n, in[i++]);
        }
    }
    return out;
}

// Pages whose lines come one by one: the lines so far, and the page they make.
struct page_builder {
    std::vector<std::string> lines; // each a line's dots, as bytes
    std::vector<int> starts;
    int width = 0;
    void add(std::string line, int start = 0) {
        // The page becomes as wide as its widest line, blank start included: 4 bytes from dot 16
        // need 48 dots.
        width = std::max(width, start + static_cast<int>(line.size()) * 8);
        lines.push_back(std::move(line));
        starts.push_back(start);
    }
    // Lines are drawn only now, since the width is not known before the last one. Clearing the
    // state lets the same builder collect the next page.
    void end(printout& out) {
        bitmap page;
        page.width = width;
        page.height = static_cast<int>(lines.size());
        page.dots.assign(page.area(), 0);
        for (std::size_t y = 0; y < lines.size(); ++y) {
            put_line(page, static_cast<int>(y), lines[y], starts[y]);
        }
        out.pages.push_back(std::move(page));
        lines.clear();
        starts.clear();
        width = 0;
    }
};

} // namespace

void bitmap::set(int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) {
        dots[index(x, y)] = 1;
    }
}

// Swaps the axes: the dot (2, 1) of a 3 by 2 page lands at (1, 2) of a 2 by 3 one. It is a
// mirroring about the diagonal, not a rotation.
bitmap bitmap::transposed() const {
    bitmap t;
    t.width = height;
    t.height = width;
    t.dots.assign(dots.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (at(x, y)) {
                t.set(y, x);
            }
        }
    }
    return t;
}

// The stream: an invalidate of NULs, ESC @, ESC i commands (each of its fixed length), M for
// compression, then per raster line G nL nH and its bytes (PackBits under M 02; 'g' 00 n on the
// QL), Z for an empty line; FF ends a page, 0x1A the last.
printout decode_ptouch(std::string_view d) {
    printout out;
    page_builder page;
    bool packed = false;
    int line_bytes = 16; // 128 pins; a QL line says its length
    std::size_t i = 0;
    // Sets the error when it fails, which stops the main loop. It has to come before any read past
    // i, hence its place ahead of the d[i + 1] tests.
    const auto need = [&](std::size_t n) {
        if (i + n > d.size()) {
            out.error = "cut short at byte " + std::to_string(i);
            return false;
        }
        return true;
    };
    while (i < d.size() && out.error.empty()) {
        const auto c = static_cast<unsigned char>(d[i]);
        if (c == 0) {
            ++i;
        } else if (c == 0x1b && need(2) && d[i + 1] == '@') {
            out.commands.emplace_back("ESC @");
            i += 2;
        } else if (c == 0x1b && need(3) && d[i + 1] == 'i') {
            const char what = d[i + 2];
            // Counts the argument bytes after the letter; letters not listed take one. ESC i z is
            // thus 13 bytes in all, and a wrong count would have arguments read as commands.
            std::size_t n = 1;
            switch (what) {
            case 'S':
                n = 0;
                break;
            case 'd':
                n = 2;
                break;
            case 'z':
                n = 10;
                break;
            case 'U':
                n = 15;
                break;
            default:
                break;
            }
            if (!need(3 + n)) {
                break;
            }
            std::string command = std::string("ESC i ") + what;
            for (std::size_t k = 0; k < n; ++k) {
                command += " " + hex(static_cast<unsigned char>(d[i + 3 + k]));
            }
            out.commands.push_back(command);
            i += 3 + n;
        } else if (c == 'M' && need(2)) {
            packed = d[i + 1] == 2;
            out.commands.push_back("M " + hex(static_cast<unsigned char>(d[i + 1])));
            i += 2;
        } else if (c == 'Z') {
            // An empty line is as long as the last G or g line was after unpacking, or 16 bytes
            // before the first.
            page.add(std::string(static_cast<std::size_t>(line_bytes), '\0'));
            ++i;
        } else if ((c == 'G' || c == 'g') && need(3)) {
            // G gives its length low byte first, so 2C 01 is 300; g has it in the third byte
            // alone. This is the length in the stream, needed for the step past the line, while
            // line_bytes takes the unpacked one.
            const std::size_t n = c == 'g' ? static_cast<unsigned char>(d[i + 2])
                                           : static_cast<unsigned char>(d[i + 1]) +
                                                 256U * static_cast<unsigned char>(d[i + 2]);
            if (!need(3 + n)) {
                break;
            }
            std::string line =
                packed ? unpack_bits(d.substr(i + 3, n)) : std::string(d.substr(i + 3, n));
            line_bytes = static_cast<int>(line.size());
            page.add(std::move(line));
            i += 3 + n;
        } else if (c == 0x0c || c == 0x1a) {
            out.commands.emplace_back(c == 0x0c ? "FF" : "end");
            // Lines reach out.pages through this call alone. 0x1A ends a page just as FF does, and
            // reading goes on after it.
            page.end(out);
            ++i;
        } else {
            out.error = "byte " + hex(c) + " at " + std::to_string(i);
        }
    }
    return out;
}

// The stream: ESC ESC ... (a resync), ESC commands of fixed lengths (ESC D sets the line's bytes,
// ESC B the blank bytes before the next line's dots, ESC L the label's length), lines as SYN and
// the line's bytes (ESC D, after the blank ones), or ETB and runs (the top bit the colour, the rest
// one less than the count); ESC E ends a label, ESC G (a short feed) comes before the last.
printout decode_dymo(std::string_view d) {
    printout out;
    page_builder page;
    // This and skip hold from line to line, and across labels, until the next ESC D or ESC B.
    int line_bytes = 0;
    int skip = 0;
    std::size_t i = 0;
    while (i < d.size() && out.error.empty()) {
        const auto c = static_cast<unsigned char>(d[i]);
        if (c == 0x1b && i + 1 < d.size()) {
            const char what = d[i + 1];
            std::size_t n = 0;
            switch (what) {
            case 0x1b:
                // Steps over one ESC so that the second can still start a command: in ESC ESC ESC
                // E the last ESC belongs to E.
                ++i;
                continue;
            case 'Q':
            case 'L':
            case 'f':
                n = 2;
                break;
            case 'B':
            case 'D':
                n = 1;
                break;
            default:
                break;
            }
            if (i + 2 + n > d.size()) {
                out.error = "cut short";
                break;
            }
            const auto arg = [&](std::size_t k) {
                return static_cast<unsigned char>(d[i + 2 + k]);
            };
            if (what == 'D') {
                line_bytes = arg(0);
            } else if (what == 'B') {
                skip = arg(0);
            }
            std::string command = std::string("ESC ") + what;
            if (what == 'L') {
                command += " " + std::to_string(arg(0) * 256 + arg(1));
            } else if (n > 0) {
                command += " " + std::to_string(arg(0));
            }
            out.commands.push_back(command);
            if (what == 'E') {
                page.end(out);
            }
            i += 2 + n;
        } else if (c == 0x16) {
            const auto n = static_cast<std::size_t>(line_bytes);
            page.add(std::string(d.substr(i + 1, n)), skip * 8);
            i += 1 + n;
        } else if (c == 0x17) {
            ++i;
            const int dots = line_bytes * 8;
            std::string line(static_cast<std::size_t>(line_bytes), '\0');
            int x = 0;
            // The line ends when its dots are full, not at a mark. With 2 bytes to a line, 87 07
            // is eight black dots and eight white ones, and a run that passes the end is cut
            // there.
            while (x < dots && i < d.size()) {
                const auto run = static_cast<unsigned char>(d[i++]);
                const int count = (run & 0x7f) + 1;
                for (int k = 0; k < count && x < dots; ++k, ++x) {
                    if (run & 0x80) {
                        auto& byte = line[static_cast<std::size_t>(x / 8)];
                        byte = static_cast<char>(static_cast<unsigned char>(byte) |
                                                 (0x80U >> (x % 8)));
                    }
                }
            }
            page.add(std::move(line), skip * 8);
        } else {
            out.error = "byte " + hex(c) + " at " + std::to_string(i);
        }
    }
    return out;
}

// ~DGR:NAME,TOTAL,ROW, then the rows in hex with ZPL's compression: G-Y repeat the next digit
// 1-19 times, g-z 20-400 times (and add up), ',' fills the row with 0, '!' with F, ':' repeats
// the row before. ^XA ... ^XZ is one label; ^PW its width.
printout decode_zpl(std::string_view d) {
    printout out;
    std::size_t at = 0;
    while ((at = d.find("~DG", at)) != std::string_view::npos) {
        // The commas end the name, TOTAL and ROW. Once one is not found the later ones stay npos,
        // so the test of comma3 covers all three.
        const std::size_t comma1 = d.find(',', at);
        const std::size_t comma2 =
            comma1 == std::string_view::npos ? comma1 : d.find(',', comma1 + 1);
        const std::size_t comma3 =
            comma2 == std::string_view::npos ? comma2 : d.find(',', comma2 + 1);
        if (comma3 == std::string_view::npos) {
            out.error = "a ~DG without its sizes";
            return out;
        }
        const long total = std::strtol(std::string(d.substr(comma1 + 1)).c_str(), nullptr, 10);
        const long row = std::strtol(std::string(d.substr(comma2 + 1)).c_str(), nullptr, 10);
        if (row <= 0 || total <= 0) {
            out.error = "a ~DG of no size";
            return out;
        }
        const std::size_t row_nibbles = static_cast<std::size_t>(row) * 2;
        std::vector<std::string> rows;
        std::string current;
        int repeat = 0;
        std::size_t i = comma3 + 1;
        // Stores the row if it is full. A fill digit pads it first, so a lone comma gives a whole
        // blank row; a fill of 0, unlike '0', pads nothing and a part row waits for more. Digits
        // past the row's end are dropped.
        const auto end_row = [&](char fill) {
            if (fill != 0) {
                current.resize(row_nibbles, fill);
            }
            if (current.size() >= row_nibbles) {
                rows.push_back(current.substr(0, row_nibbles));
                current.clear();
            }
        };
        while (i < d.size() && static_cast<long>(rows.size()) * row < total) {
            const char c = d[i++];
            if (c >= 'G' && c <= 'Y') {
                // Counts add up until a digit uses them: h is 40 and H is 2, so hHF gives 42 Fs. A
                // digit with no count stands once.
                repeat += c - 'F';
            } else if (c >= 'g' && c <= 'z') {
                repeat += 20 * (c - 'f');
            } else if (c == ',') {
                end_row('0');
                repeat = 0;
            } else if (c == '!') {
                end_row('F');
                repeat = 0;
            } else if (c == ':') {
                // Replaces whatever was gathered of the current row; with no row before it, a
                // blank one is taken.
                current = rows.empty() ? std::string(row_nibbles, '0') : rows.back();
                end_row(0);
                repeat = 0;
            } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
                current.append(static_cast<std::size_t>(std::max(1, repeat)), c);
                repeat = 0;
                end_row(0);
            } else if (c == '^' || c == '~') {
                break;
            }
        }
        bitmap page;
        page.width = static_cast<int>(row * 8);
        page.height = static_cast<int>(rows.size());
        page.dots.assign(page.area(), 0);
        for (std::size_t y = 0; y < rows.size(); ++y) {
            std::string bytes;
            for (std::size_t k = 0; k + 1 < rows[y].size(); k += 2) {
                bytes += static_cast<char>(std::stoi(rows[y].substr(k, 2), nullptr, 16));
            }
            put_line(page, static_cast<int>(y), bytes);
        }
        out.pages.push_back(std::move(page));
        out.commands.emplace_back("~DG");
        // Moves the search on; from the old place find would return the same ~DG for ever.
        at = i;
    }
    // Added after all the graphics, so commands does not show how ~DG and ^XZ were interleaved in
    // the stream.
    for (std::size_t x = 0; (x = d.find("^XZ", x)) != std::string_view::npos; x += 3) {
        out.commands.emplace_back("^XZ");
    }
    return out;
}

// All four edges are inclusive. On a blank page any is false and the edges measure nothing, so
// callers have to test it first.
ink_box ink_of(const bitmap& page) {
    ink_box box;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (!page.at(x, y)) {
                continue;
            }
            if (!box.any) {
                box = {.any = true, .left = x, .top = y, .right = x, .bottom = y};
            }
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

std::string box_faults(const bitmap& page) {
    const ink_box box = ink_of(page);
    if (!box.any) {
        return "no ink";
    }
    const int width = box.right - box.left + 1;
    const int height = box.bottom - box.top + 1;
    // A corner's + lies within a few dots of the ink's corner: a twentieth of the box's height.
    const int reach = std::max(2, height / 8);
    // Searches a square from a corner of the ink's bounds, dx and dy pointing into the box. A
    // height of 80 gives a reach of 10, so 11 by 11 dots.
    const auto ink_near = [&](int x0, int y0, int dx, int dy) {
        for (int a = 0; a <= reach; ++a) {
            for (int b = 0; b <= reach; ++b) {
                if (page.at(x0 + dx * a, y0 + dy * b)) {
                    return true;
                }
            }
        }
        return false;
    };
    std::string faults;
    if (!ink_near(box.left, box.top, 1, 1)) {
        faults += "no top left corner; ";
    }
    if (!ink_near(box.right, box.top, -1, 1)) {
        faults += "no top right corner; ";
    }
    if (!ink_near(box.left, box.bottom, 1, -1)) {
        faults += "no bottom left corner; ";
    }
    if (!ink_near(box.right, box.bottom, -1, -1)) {
        faults += "no bottom right corner; ";
    }
    // The text line: the middle third of the box, inside its bars (a tenth of the width in from
    // each end keeps them out).
    const int y0 = box.top + height / 3 + 1;
    const int y1 = box.bottom - height / 3 - 1;
    const int x0 = box.left + std::max(2, width / 40);
    const int x1 = box.right - std::max(2, width / 40);
    // One flag for each x, set if the band has ink there. In a very narrow box x1 falls below x0,
    // and max keeps the negative count from turning into a huge size.
    std::vector<bool> column(static_cast<std::size_t>(std::max(0, x1 - x0 + 1)), false);
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            if (page.at(x, y)) {
                column[static_cast<std::size_t>(x - x0)] = true;
            }
        }
    }
    const auto first = std::find(column.begin(), column.end(), true);
    const auto last = std::find(column.rbegin(), column.rend(), true);
    if (first == column.end()) {
        return faults + "no text between the borders";
    }
    // The widest blank run between the first and the last ink is the gap between the copies.
    const auto from = static_cast<std::size_t>(first - column.begin());
    // last counts from the right: with 10 columns and the last ink at 7 it is 2 steps in, and 10 -
    // 1 - 2 gives 7.
    const auto to = column.size() - 1 - static_cast<std::size_t>(last - column.rbegin());
    std::size_t gap_start = from;
    std::size_t gap_length = 0;
    // x moves in the body, by one over ink and by a whole run over blanks. The strict comparison
    // keeps the first of equally wide runs.
    for (std::size_t x = from; x <= to;) {
        if (column[x]) {
            ++x;
            continue;
        }
        const std::size_t start = x;
        while (x <= to && !column[x]) {
            ++x;
        }
        if (x - start > gap_length) {
            gap_length = x - start;
            gap_start = start;
        }
    }
    // With ink from 20 to 279 and a gap of 60 at 120, left is 100 and right is 280 - 180, also
    // 100. With no gap, gap_start is still from and left is 0.
    const std::size_t left_copy = gap_start - from;
    const std::size_t right_copy = to + 1 - (gap_start + gap_length);
    if (gap_length == 0 || left_copy == 0 || right_copy == 0) {
        return faults + "not two copies of the text";
    }
    // Copies may differ by about a tenth: 95 dots against 100 passes, 88 against 100 does not.
    const double ratio = static_cast<double>(left_copy) / static_cast<double>(right_copy);
    if (ratio < 0.9 || ratio > 1.1) {
        faults += "the two copies differ (" + std::to_string(left_copy) + " and " +
                  std::to_string(right_copy) + " dots)";
    }
    return faults;
}

} // namespace label_output
