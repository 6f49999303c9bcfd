#pragma once

// What the generic PDF printer's driver sends its printer, read back with poppler for the tests:
// the PDF inside the job's job language, its pages' size, its first page's picture and its pages'
// text, and the labels the text shows.

#include <cstddef>
#include <string>
#include <vector>

namespace pdf_output {

// Whether poppler's pdfinfo, pdftoppm and pdftotext are there to read a job with.
bool poppler_available();

// pdfinfo's report of a job's PDF ("Page size: 595 x 842 pts (A4)" ...); empty where the job
// holds no PDF.
std::string pdf_info(const std::string& job);

// The first page of a job's PDF rendered in grey at 72 dpi, as the bytes of a PGM image; empty
// where the job holds no PDF or it cannot be rendered.
std::string first_page_grey(const std::string& job);

// The text of each page of a job's PDF, as pdftotext -layout lays it out; none where the job
// holds no PDF.
std::vector<std::string> pdf_pages_text(const std::string& job);

// The labels on pages of that text, whole or not. The PDF's font has no map back to characters:
// a border is told from a text line by its first glyph, that of the page's first line (a border).
// Columns stand side by side on a line: each word is one column's line.
struct sheet_labels {
    std::size_t labels = 0; // the text lines
    std::string faults;     // a page whose border lines are not twice its text lines, and its text
};
sheet_labels labels_on(const std::vector<std::string>& pages);

} // namespace pdf_output
