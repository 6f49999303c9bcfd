#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a queue's PPD says of the stock it prints on and of the options its driver has: pure, read
// from the PPD's text, so that each driver's file is tested without a server.

namespace printer {

// One page size of the PPD, in points, with its imageable area (left, bottom, right, top from
// the page's lower left corner, as PPDs give them).
struct ppd_page_size {
    std::string name; // the PageSize keyword: tz-24, 62x29mm, w54h144
    double width = 0;
    double length = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
};

// The driver behind the PPD, where it is one whose stock the program lays labels out for.
enum class label_driver {
    none,         // any other driver: a page printer, as far as the program knows
    ptouch_tape,  // rastertoptch for Brother P-touch tape printers (ptouch-pt)
    ptouch_ql,    // rastertoptch for Brother QL (ptouch-ql): continuous rolls and die-cut labels
    dymo,         // raster2dymolw for DYMO LabelWriter: die-cut labels
    label_raster, // CUPS's rastertolabel (Zebra ZPL, EPL, CPCL, Intellitech): die-cut labels
};

// Whether the driver reads the printer's state back (the DYMO's out of labels, wrong labels):
// rastertoptch and rastertolabel send and never listen.
constexpr bool label_driver_reports_status(label_driver driver) {
    return driver == label_driver::dymo;
}

struct ppd_facts {
    std::vector<ppd_page_size> sizes;
    std::string default_size;
    // A custom page size, its smallest and largest width and length in points; the margins of a
    // custom page are the HWMargins.
    bool custom_sizes = false;
    double custom_min_width = 0;
    double custom_max_width = 0;
    double custom_min_length = 0;
    double custom_max_length = 0;
    double hw_left = 0;
    double hw_bottom = 0;
    double hw_right = 0;
    double hw_top = 0;
    label_driver driver = label_driver::none;
    // The options of the PPD (OpenUI keywords without the star: AutoCut, CutLabel, AutoEject).
    std::vector<std::string> options;

    bool has_option(std::string_view name) const;
    const ppd_page_size* size_named(std::string_view name) const;
};

// Reads the facts from a PPD's text. Lines it does not know are passed over, and so is the
// inside of a value that runs over several lines.
ppd_facts read_ppd_facts(std::string_view ppd);

} // namespace printer
