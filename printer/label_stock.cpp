#include "printer/label_stock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace printer {

namespace {

// The widest stock a label printer takes: 4.25 in. A PPD whose every size is this narrow on its
// shorter side is a label printer's, whatever its driver.
constexpr double widest_label = 4.25 * 72.0;
// Die-cut labels are cut to within about a millimetre: the box keeps that far from the edge.
constexpr double die_cut_edge = 1.0 * points_per_mm;

// Where a P-touch prints across each tape (tz-*: the PPD claims the whole width). Brother's print
// areas are 128 pins on 24 mm tape, 112 on 18, 70 on 12, 50 on 9, 32 on 6 and 24 on 3.5, centred
// on the tape; rastertoptch puts the page's edge at the top of the text on pin 121 of the head
// for 24 mm tape and centres narrower tapes on it (measured from its output), so the band is
// where both meet. Points from the edge at the top of the text, in landscape.
struct ptouch_band {
    double tape_width; // the PPD's width of the tape
    double top;
    double bottom;
};
constexpr std::array<ptouch_band, 6> ptouch_bands{{
    {.tape_width = 68, .top = 0.0, .bottom = 48.8}, // 24 mm: pins 121-0 of 128
    {.tape_width = 51, .top = 2.8, .bottom = 47.6}, // 18 mm: 112 pins
    {.tape_width = 34, .top = 2.8, .bottom = 30.8}, // 12 mm: 70 pins
    {.tape_width = 26, .top = 2.8, .bottom = 22.8}, // 9 mm: 50 pins
    {.tape_width = 17, .top = 1.6, .bottom = 14.4}, // 6 mm: 32 pins
    {.tape_width = 10, .top = 0.8, .bottom = 10.4}, // 3.5 mm: 24 pins (the page is wider)
}};

double to_points(double value, std::string_view unit) {
    if (unit == "mm") {
        return value * points_per_mm;
    }
    if (unit == "cm") {
        return value * 10 * points_per_mm;
    }
    if (unit == "in") {
        return value * 72;
    }
    return value; // points, or no unit
}

// "WxL" followed by a unit (or none): the two numbers, in points.
std::optional<media_dimensions> pair_of(std::string_view text, std::string_view default_unit) {
    const std::string s(text);
    char* end = nullptr;
    const double width = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != 'x') {
        return std::nullopt;
    }
    const char* second = end + 1;
    const double length = std::strtod(second, &end);
    if (end == second || width <= 0 || length <= 0) {
        return std::nullopt;
    }
    std::string_view unit(end);
    if (unit.empty()) {
        unit = default_unit;
    }
    if (unit != "mm" && unit != "cm" && unit != "in" && unit != "pt" && !unit.empty()) {
        return std::nullopt;
    }
    return media_dimensions{.width = to_points(width, unit), .length = to_points(length, unit)};
}

// A QL roll is named by its width alone ("62mm"); its die-cut labels by both sides ("62x29mm").
bool is_ql_roll(const ppd_page_size& size) {
    if (size.name.empty()) {
        return true; // a custom size on a QL is cut from the roll
    }
    const auto digits = size.name.find_first_not_of("0123456789");
    return digits != std::string::npos && digits > 0 && size.name.substr(digits) == "mm";
}

// The size of the PPD that `media` names: by its name, else by its dimensions; a custom size gets
// the PPD's hardware margins.
std::optional<ppd_page_size> size_of(const ppd_facts& ppd, std::string_view media) {
    if (const ppd_page_size* named = ppd.size_named(media.empty() ? ppd.default_size : media)) {
        return *named;
    }
    const auto dimensions = dimensions_of_media(media);
    if (!dimensions) {
        return std::nullopt;
    }
    constexpr double within = 1.0; // PWG names round sizes to a hundredth of a millimetre
    for (const auto& size : ppd.sizes) {
        if (std::abs(size.width - dimensions->width) <= within &&
            std::abs(size.length - dimensions->length) <= within) {
            return size;
        }
    }
    if (ppd.driver == label_driver::ptouch_tape || ppd.driver == label_driver::ptouch_ql) {
        // On a roll only the width is the stock's: the length is the job's.
        for (const auto& size : ppd.sizes) {
            if (std::abs(size.width - dimensions->width) <= within &&
                (ppd.driver == label_driver::ptouch_tape || is_ql_roll(size))) {
                return size;
            }
        }
    }
    const auto within_range = [](double value, double least, double most) {
        return most <= 0 || (value >= least - 0.5 && value <= most + 0.5);
    };
    if (!ppd.custom_sizes ||
        !within_range(dimensions->width, ppd.custom_min_width, ppd.custom_max_width) ||
        !within_range(dimensions->length, ppd.custom_min_length, ppd.custom_max_length)) {
        return std::nullopt;
    }
    return ppd_page_size{.name = {},
                         .width = dimensions->width,
                         .length = dimensions->length,
                         .left = ppd.hw_left,
                         .bottom = ppd.hw_bottom,
                         .right = dimensions->width - ppd.hw_right,
                         .top = dimensions->length - ppd.hw_top};
}

bool is_label_printer(const ppd_facts& ppd) {
    if (ppd.driver != label_driver::none) {
        return true;
    }
    return !ppd.sizes.empty() &&
           std::all_of(ppd.sizes.begin(), ppd.sizes.end(), [](const ppd_page_size& s) {
               return std::min(s.width, s.length) <= widest_label;
           });
}

std::string millimetres(double points) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f mm", points / points_per_mm);
    return text;
}

} // namespace

std::optional<media_dimensions> dimensions_of_media(std::string_view name) {
    if (name.starts_with("Custom.")) {
        return pair_of(name.substr(7), "pt");
    }
    if (name.size() > 3 && name[0] == 'w') {
        // w54h144, w102h252.1: points, with a tail after the dot that tells sizes apart.
        const std::string s(name.substr(1));
        char* end = nullptr;
        const double width = std::strtod(s.c_str(), &end);
        if (end != s.c_str() && *end == 'h') {
            const char* second = end + 1;
            const double length = std::strtod(second, &end);
            if (end != second && width > 0 && length > 0) {
                return media_dimensions{.width = width, .length = std::floor(length)};
            }
        }
    }
    // A PWG self-describing name: class_name_WxLunit; the dimensions are after the last '_'.
    const auto last = name.rfind('_');
    if (last != std::string_view::npos) {
        const std::string_view tail = name.substr(last + 1);
        if (tail.ends_with("mm") || tail.ends_with("in")) {
            return pair_of(tail, "");
        }
    }
    return std::nullopt;
}

stock_reading read_label_stock(const ppd_facts& ppd, std::string_view media) {
    const auto size = size_of(ppd, media);
    if (!is_label_printer(ppd)) {
        label_stock sheets;
        sheets.sheet = size;
        return {.stock = sheets, .reason = {}};
    }
    const std::string named = media.empty() ? ppd.default_size : std::string(media);
    if (!size) {
        return {.stock = std::nullopt,
                .reason = "the label printer's media " +
                          (named.empty() ? std::string("is not set")
                                         : "'" + named + "' is not one of its sizes")};
    }
    label_stock stock;
    stock.driver = ppd.driver;
    stock.size_name = size->name;
    stock.page_width = size->width;
    stock.page_length = size->length;
    stock.has_auto_cut = ppd.has_option("AutoCut");
    stock.has_cut_label = ppd.has_option("CutLabel");
    stock.has_auto_eject = ppd.has_option("AutoEject");
    const bool roll = ppd.driver == label_driver::ptouch_tape ||
                      (ppd.driver == label_driver::ptouch_ql && is_ql_roll(*size));
    if (roll) {
        // Continuous tape: the lines run along it, the piece as long as the label.
        stock.kind = stock_kind::tape;
        stock.landscape = true;
        stock.across = size->width;
        stock.end_margin = std::max(size->bottom, size->length - size->top);
        if (ppd.driver == label_driver::ptouch_tape) {
            const auto band =
                std::find_if(ptouch_bands.begin(), ptouch_bands.end(), [&](const ptouch_band& b) {
                    return std::abs(b.tape_width - size->width) <= 1.5;
                });
            if (band == ptouch_bands.end()) {
                return {.stock = std::nullopt,
                        .reason = "the P-touch tape of " + millimetres(size->width) +
                                  " is not a width whose printable band is known"};
            }
            stock.band_top = band->top;
            stock.band_bottom = band->bottom;
        } else {
            const double side = std::max(size->left, size->width - size->right);
            stock.band_top = side;
            stock.band_bottom = size->width - side;
        }
        return {.stock = stock, .reason = {}};
    }
    // Die-cut labels, or the small cards of a label printer: one label a copy, the lines along
    // its longer side.
    stock.kind = stock_kind::die_cut;
    stock.landscape = size->length > size->width;
    double across_margin = 0;
    if (stock.landscape) {
        stock.across = size->width;
        stock.along = size->length;
        across_margin = std::max(size->left, size->width - size->right);
        stock.end_margin = std::max(size->bottom, size->length - size->top);
    } else {
        stock.across = size->length;
        stock.along = size->width;
        across_margin = std::max(size->bottom, size->length - size->top);
        stock.end_margin = std::max(size->left, size->width - size->right);
    }
    across_margin = std::max(across_margin, die_cut_edge);
    stock.end_margin = std::max(stock.end_margin, die_cut_edge);
    stock.band_top = across_margin;
    stock.band_bottom = stock.across - across_margin;
    return {.stock = stock, .reason = {}};
}

} // namespace printer
