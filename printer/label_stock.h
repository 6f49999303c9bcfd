#pragma once

#include "printer/ppd_facts.h"

#include <optional>
#include <string>
#include <string_view>

// The stock a queue's printer prints on, as the label sees it: sheets (the line printer's label,
// unchanged), continuous tape (the piece is as long as the label), or die-cut labels (one label a
// copy, of the label's size). Pure: from the PPD's facts and the media the job prints on.

namespace printer {

enum class stock_kind { sheet, tape, die_cut };

inline constexpr double points_per_mm = 72.0 / 25.4;

// All lengths in points. The label's lines run "along"; "across" is the tape's width or the
// label's other side, measured from the edge at the top of the text.
struct label_stock {
    stock_kind kind = stock_kind::sheet;
    label_driver driver = label_driver::none;
    std::string size_name; // the PPD's name of the size; empty for a custom one
    double page_width = 0; // the page as the PPD gives it (portrait)
    double page_length = 0;
    bool landscape = false; // the lines run along the page's length
    double across = 0;      // the side across the lines
    double along = 0;       // die-cut: the side along the lines
    // Where the driver prints across the lines: from band_top to band_bottom below the edge.
    double band_top = 0;
    double band_bottom = 0;
    // What the driver leaves blank at each end along the lines (the label's edge or its feed).
    double end_margin = 0;
    // Sheets: the page found for the media among the PPD's sizes, with its imageable area (left,
    // bottom, right, top from the lower left corner); none where the media is not one of them.
    std::optional<ppd_page_size> sheet;
    // The driver's cutting options: a cut after each label, and chain printing.
    bool has_auto_cut = false;
    bool has_cut_label = false;
    bool has_auto_eject = false;
};

// A stock, or why the queue's stock cannot be told.
struct stock_reading {
    std::optional<label_stock> stock;
    std::string reason; // set where the stock cannot be told
};

// The width and length in points that a media name gives by itself: Custom.WxL (points, or with
// mm, cm or in), a PWG name (iso_a4_210x297mm, custom_23.99x100.19mm, na_letter_8.5x11in), or a
// DYMO and Zebra PPD name (w54h144).
struct media_dimensions {
    double width = 0;
    double length = 0;
};
std::optional<media_dimensions> dimensions_of_media(std::string_view name);

// The stock of a PPD queue whose job prints on `media` (a PPD size name, a custom size or a PWG
// name; empty: the PPD's default).
stock_reading read_label_stock(const ppd_facts& ppd, std::string_view media);

} // namespace printer
