#pragma once

// What the label printers' drivers send their printers, decoded into pictures for the tests: the
// raster of Brother's P-touch and QL printers (rastertoptch), of the DYMO LabelWriter
// (raster2dymolw) and the graphic of Zebra's ZPL (CUPS's rastertolabel).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace label_output {

// One page (a piece of tape, a label) as dots: x across the print head, y along the feed.
struct bitmap {
    int width = 0;
    int height = 0;
    std::vector<char> dots;
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && dots[index(x, y)] != 0;
    }
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
    std::size_t area() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    void set(int x, int y);
    // The same picture with x and y swapped.
    bitmap transposed() const;
};

struct printout {
    std::vector<bitmap> pages;
    // The printer commands met, in order, as text: "ESC i M 40", "ESC i K 08", "ESC L 258" ...
    std::vector<std::string> commands;
    std::string error; // where the bytes were not what the format allows
};

printout decode_ptouch(std::string_view bytes);
printout decode_dymo(std::string_view bytes);
printout decode_zpl(std::string_view bytes);

// The ink of a page: its extent, and what a label's box shows of itself.
struct ink_box {
    bool any = false;
    int left = 0;  // the smallest x with ink
    int top = 0;   // the smallest y
    int right = 0; // the largest x
    int bottom = 0;
};
ink_box ink_of(const bitmap& page);

// A label's box as the ink shows it, in a picture whose x runs along the label's lines: ink at
// its four corners (the border's + at each end of both borders), and between the borders two
// copies of the text: two groups of ink of about the same width with one blank gap between them,
// apart from the bars at each end. Empty where it is so; else what is missing.
std::string box_faults(const bitmap& along_lines);

} // namespace label_output
