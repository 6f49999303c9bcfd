// A label printer's stock and the label laid out on it, without a server: the PPDs' facts (in
// excerpts of the drivers' own files), the stock they give for the media a job prints on, and the
// box, its size and the job's options for each stock.

#include "printer/label_stock.h"
#include "printer/ppd_facts.h"
#include "printer/stock_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using printer::label_driver;
using printer::stock_kind;

// Excerpts of the PPDs of printer-driver-ptouch (PT-2430PC, QL-570), printer-driver-dymo (LW 450),
// CUPS's sample Zebra ZPL and cups-filters' generic PDF printer: the lines the program reads, with
// a value that runs over lines, as the Foomatic ones have.
constexpr const char* ptouch_ppd = R"(*PPD-Adobe: "4.3"
*FoomaticIDs: Brother-PT-2430PC ptouch-pt
*FoomaticRIPCommandLine: "gs -q -dBATCH &&
*PaperDimension tz-99/not a size: "1 1"
-sOutputFile=- -"
*cupsFilter:	"application/vnd.cups-pdf 0 foomatic-rip"
*HWMargins: 0 0 0 0
*CustomPageSize True: "pop pop pop
<</PageSize[5 -2 roll]>>setpagedevice"
*End
*ParamCustomPageSize Width: 1 points 36 100000
*ParamCustomPageSize Height: 2 points 36 100000
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: tz-24
*PageSize tz-12/12mm (TZ Tape): "<</PageSize[34 284]/ImagingBBox null>>setpagedevice"
*PageSize tz-24/24mm (TZ Tape): "<</PageSize[68 284]/ImagingBBox null>>setpagedevice"
*ImageableArea tz-6/6mm (TZ Tape): "0 0 17 284"
*ImageableArea tz-12/12mm (TZ Tape): "0 0 34 284"
*ImageableArea tz-24/24mm (TZ Tape): "0 0 68 284"
*PaperDimension tz-6/6mm (TZ Tape): "17 284"
*PaperDimension tz-12/12mm (TZ Tape): "34 284"
*PaperDimension tz-24/24mm (TZ Tape): "68 284"
*OpenUI *AutoCut/Auto Cut: Boolean
*DefaultAutoCut: True
*OpenUI *AutoEject/Auto Eject: Boolean
*OpenUI *CutLabel/Cut every: PickOne
)";

// The inch sign in names such as 62mm (2.4") puts a quote before the colon, so a value cannot be
// taken from the first quote on its line. The two sizes share the width of 176 points, yet the
// tests expect a tape from 62mm and a die-cut label from 62x29mm. CutLabel must stay absent here,
// since the cutting test relies on that.
constexpr const char* ql_ppd = R"(*FoomaticIDs: Brother-QL-570 ptouch-ql
*HWMargins: 4.32 8.40 4.32 8.4
*CustomPageSize True: "pop pop pop"
*DefaultPageSize: 62mm
*ImageableArea 62mm/62mm (2.4"): "4.32 8.40 171.68 275.60"
*ImageableArea 62x29mm/62mm x 29mm (2.3" x 1.1"): "4.32 8.40 171.68 73.60"
*PaperDimension 62mm/62mm (2.4"): "176 284"
*PaperDimension 62x29mm/62mm x 29mm (2.3" x 1.1"): "176 82"
*OpenUI *AutoCut/Auto Cut: Boolean
*OpenUI *AutoEject/Auto Eject: Boolean
)";

// The imageable areas are uneven: on w54h144 the margins are 4.08 and 2.88 points across, 4.32 and
// 16.32 along. The expected values below depend on this. There is no cutter option, and custom
// widths end at 161.28 points.
constexpr const char* dymo_ppd = R"(*cupsFilter:    "application/vnd.cups-raster 0 raster2dymolw"
*DefaultPageSize: w167h288
*ImageableArea w54h144/11355 Multi-Purpose: "4.08 4.32 51.12 127.68"
*ImageableArea w167h288/30256 Shipping: "4.08 4.32 163.68 271.20"
*PaperDimension w54h144/11355 Multi-Purpose: "54 144"
*PaperDimension w167h288/30256 Shipping: "167 288"
*CustomPageSize True/Custom Page Size: "pop pop pop"
*ParamCustomPageSize Width:        1 points 10 161.28
*ParamCustomPageSize Height:       2 points 10 7680
)";

// With no CustomPageSize line, a media outside these three sizes has nothing to fall back on,
// which is what the refusal of Letter needs. The imageable areas equal the paper, so the
// millimetre kept off the edges has to come from the layout's side.
constexpr const char* zebra_ppd = R"(*cupsFilter: "application/vnd.cups-raster 50 rastertolabel"
*DefaultPageSize: w288h360
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea w144h72/2.00x1.00": "0 0 144 72"
*ImageableArea w288h360/4.00x5.00": "0 0 288 360"
*PaperDimension A4/A4: "595 842"
*PaperDimension w144h72/2.00x1.00": "144 72"
*PaperDimension w288h360/4.00x5.00": "288 360"
)";

// Neither a Foomatic id nor a label filter appears here, so the driver reads as none and the stock
// as a sheet whatever the media, even for w54h144, which is not listed.
constexpr const char* sheet_ppd = R"(*cupsFilter2: "application/pdf application/pdf 0 -"
*DefaultPageSize: A4
*ImageableArea A4/A4: "18 36 577 806"
*ImageableArea Letter/US Letter: "18 36 594 756"
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/US Letter: "612 792"
*CustomPageSize True: "pop"
)";

// Sizes count without a *PageSize line of their own: tz-6 has only its *ImageableArea and
// *PaperDimension and is still one of the three.
TEST(ppd_facts, the_sizes_options_and_driver_of_each_ppd) {
    const printer::ppd_facts pt = printer::read_ppd_facts(ptouch_ppd);
    EXPECT_EQ(pt.driver, label_driver::ptouch_tape);
    EXPECT_EQ(pt.default_size, "tz-24");
    ASSERT_EQ(pt.sizes.size(), 3U); // not the one inside the command line's value
    // The lookup gives a pointer that may be null, so the test has to stop here before the fields
    // are read.
    const printer::ppd_page_size* tz12 = pt.size_named("tz-12");
    ASSERT_NE(tz12, nullptr);
    EXPECT_EQ(tz12->width, 34);
    EXPECT_EQ(tz12->length, 284);
    // Taken from the third number of *ImageableArea, "0 0 34 284", while width and length come
    // from *PaperDimension.
    EXPECT_EQ(tz12->right, 34);
    EXPECT_TRUE(pt.custom_sizes);
    // In "1 points 36 100000" the first number is the parameter's order; the smallest and largest
    // values follow the unit.
    EXPECT_EQ(pt.custom_min_width, 36);
    EXPECT_EQ(pt.custom_max_length, 100000);
    EXPECT_TRUE(pt.has_option("AutoCut"));
    EXPECT_TRUE(pt.has_option("CutLabel"));
    // An option must match by its whole name: Cut is the start of CutLabel and the end of AutoCut.
    EXPECT_FALSE(pt.has_option("Cut"));

    const struct {
        const char* ppd;
        label_driver driver;
        const char* default_size;
    } cases[] = {
        {ql_ppd, label_driver::ptouch_ql, "62mm"},
        {dymo_ppd, label_driver::dymo, "w167h288"},
        {zebra_ppd, label_driver::label_raster, "w288h360"},
        {sheet_ppd, label_driver::none, "A4"},
    };
    for (const auto& c : cases) {
        const printer::ppd_facts facts = printer::read_ppd_facts(c.ppd);
        EXPECT_EQ(facts.driver, c.driver) << c.default_size;
        EXPECT_EQ(facts.default_size, c.default_size);
        // The default must also be found among the sizes read, or a job that names no media would
        // have no dimensions.
        EXPECT_NE(facts.size_named(c.default_size), nullptr) << c.default_size;
    }
    const printer::ppd_facts ql = printer::read_ppd_facts(ql_ppd);
    // *HWMargins lists left, bottom, right, top, so the second number is the bottom margin and the
    // third the right one.
    EXPECT_EQ(ql.hw_bottom, 8.4);
    EXPECT_EQ(ql.hw_right, 4.32);
}

// A name without a unit is in points; mm and in are converted, as 24 mm * 72 / 25.4 = 68.03. In
// w102h252.1 the ".1" is a suffix and not a fraction, so the length stays 252. An unknown unit or
// a missing number gives no dimensions, not a partial result.
TEST(dimensions_of_media, custom_pwg_and_label_names) {
    const struct {
        const char* name;
        double width; // points; 0: no dimensions in the name
        double length;
    } cases[] = {
        {"Custom.68x204", 68, 204},
        {"Custom.24x72mm", 68.03, 204.09},
        {"Custom.2x1in", 144, 72},
        {"custom_23.99x100.19mm", 68.0, 284.0},
        {"iso_a4_210x297mm", 595.28, 841.89},
        {"na_letter_8.5x11in", 612, 792},
        {"custom_4x5in_4x5in", 288, 360},
        {"w54h144", 54, 144},
        {"w102h252.1", 102, 252},
        {"tz-24", 0, 0},
        {"A4", 0, 0},
        {"Custom.x5", 0, 0},
        {"Custom.5x5furlong", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto d = printer::dimensions_of_media(c.name);
        // A width of 0 in the table marks a name that must give nothing; there is then no value to
        // compare.
        if (c.width == 0) {
            EXPECT_FALSE(d) << c.name;
            continue;
        }
        ASSERT_TRUE(d) << c.name;
        EXPECT_NEAR(d->width, c.width, 0.05) << c.name;
        EXPECT_NEAR(d->length, c.length, 0.05) << c.name;
    }
}

// Die-cut stock is measured with its shorter side across: 62x29mm is 176 by 82 points, so across
// is 82, along is 176 and the text needs no turn. The band keeps the larger of the two margins on
// both sides, as in 54 - 4.08 = 49.92 for w54h144, though its imageable area reaches 51.12. Media
// in millimetres match a size within rounding: 11.99 mm is 33.99 points, taken as the tape of 34.
TEST(read_label_stock, each_driver_and_media_gives_its_stock) {
    const struct {
        const char* ppd;
        const char* media;
        stock_kind kind;
        double across; // points
        double band_top;
        double band_bottom;
        // Stays 0 for tape, whose length is not fixed by the stock but by the label laid out on
        // it.
        double along; // die-cut only
        bool landscape;
    } cases[] = {
        // The P-touch prints 128 pins on 24 mm tape, from the page's top edge; 70 on 12 mm.
        {ptouch_ppd, "", stock_kind::tape, 68, 0, 48.8, 0, true},
        {ptouch_ppd, "tz-12", stock_kind::tape, 34, 2.8, 30.8, 0, true},
        {ptouch_ppd, "custom_11.99x100.19mm", stock_kind::tape, 34, 2.8, 30.8, 0, true},
        {ptouch_ppd, "Custom.68x204", stock_kind::tape, 68, 0, 48.8, 0, true},
        // A QL roll prints inside its imageable area; its die-cut labels are labels.
        {ql_ppd, "", stock_kind::tape, 176, 4.32, 171.68, 0, true},
        {ql_ppd, "62x29mm", stock_kind::die_cut, 82, 8.4, 73.6, 176, false},
        {dymo_ppd, "w54h144", stock_kind::die_cut, 54, 4.08, 49.92, 144, true},
        {dymo_ppd, "custom_19.05x50.8mm", stock_kind::die_cut, 54, 4.08, 49.92, 144, true},
        // A label without margins keeps the box a millimetre off its edges.
        {zebra_ppd, "w144h72", stock_kind::die_cut, 72, 2.83, 69.17, 144, false},
        {zebra_ppd, "", stock_kind::die_cut, 288, 2.83, 285.17, 360, true},
        // A4 on a label printer, and any page printer: sheets.
        {zebra_ppd, "A4", stock_kind::die_cut, 595, 2.83, 592.17, 842, true},
        {sheet_ppd, "", stock_kind::sheet, 0, 0, 0, 0, false},
        {sheet_ppd, "w54h144", stock_kind::sheet, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto reading = printer::read_label_stock(printer::read_ppd_facts(c.ppd), c.media);
        // A reading holds either a stock or the reason there is none, so a failure prints that
        // reason.
        ASSERT_TRUE(reading.stock) << c.media << ": " << reading.reason;
        const printer::label_stock& s = *reading.stock;
        EXPECT_EQ(s.kind, c.kind) << c.media;
        // A sheet has no band or label length to compare; the zeros in its rows are only fillers.
        if (c.kind == stock_kind::sheet) {
            continue;
        }
        // The tolerance covers the table's rounding, such as 2.83 for a millimetre of 2.8346
        // points.
        EXPECT_NEAR(s.across, c.across, 0.05) << c.media;
        EXPECT_NEAR(s.band_top, c.band_top, 0.05) << c.media;
        EXPECT_NEAR(s.band_bottom, c.band_bottom, 0.05) << c.media;
        EXPECT_NEAR(s.along, c.along, 0.05) << c.media;
        EXPECT_EQ(s.landscape, c.landscape) << c.media;
    }
}

// A custom size within the PPD's limits can still be refused: 40 points lies between 36 and
// 100000, but it is 14.1 mm and no band is known for that tape. The 999 points of w999h999 exceed
// the DYMO's custom limits and match no listed size.
TEST(read_label_stock, a_stock_that_cannot_be_told_says_why) {
    const struct {
        const char* ppd;
        const char* media;
        const char* reason;
    } cases[] = {
        {ptouch_ppd, "Custom.40x200",
         "the P-touch tape of 14 mm is not a width whose printable "
         "band is known"},
        {dymo_ppd, "w999h999", "the label printer's media 'w999h999' is not one of its sizes"},
        {zebra_ppd, "Letter", "the label printer's media 'Letter' is not one of its sizes"},
    };
    for (const auto& c : cases) {
        const auto reading = printer::read_label_stock(printer::read_ppd_facts(c.ppd), c.media);
        EXPECT_FALSE(reading.stock) << c.media;
        EXPECT_EQ(reading.reason, c.reason);
    }
}

// Only for media that are known to give a stock, since the optional is read without a check. The
// stock is returned by value because the reading it comes from is a temporary.
printer::label_stock stock_of(const char* ppd, const char* media) {
    return *printer::read_label_stock(printer::read_ppd_facts(ppd), media).stock;
}

// Gives "(none)" for an option that is not set, so that a missing option differs from one with an
// empty value.
std::string option(const printer::stock_label& label, const std::string& name) {
    const auto found = std::find_if(label.options.begin(), label.options.end(),
                                    [&](const auto& o) { return o.first == name; });
    return found != label.options.end() ? found->second : "(none)";
}

// For PUMP 3 a line has 2 * 6 + 10 + 6 = 28 cells, which is 201.6 points at 10 to the inch; two
// ends of 2 mm add 11.34 and give 212.94. On 12 mm tape the band of 28 points sets the size: 3 *
// 72 / 28 = 7.71 lines, and characters keep the ratio of 10 to 6. On the DYMO label the length
// does: 144 - 2 * 16.32 = 111.36 points for 28 cells gives 18.1.
TEST(lay_out_for_stock, the_box_inside_the_band_at_the_largest_readable_size) {
    const struct {
        const char* ppd;
        const char* media;
        std::string text;
        const char* page_size;
        double length_mm; // the piece or the label
        double lpi;
        double cpi;
    } cases[] = {
        // 24 mm tape: the line printer's size; the piece is the box and 2 mm at each end.
        {ptouch_ppd, "tz-24", "PUMP 3", "Custom.68x212.94", 75.12, 6, 10},
        {ptouch_ppd, "tz-24", "A", "Custom.68x140.94", 49.72, 6, 10},
        {ptouch_ppd, "tz-24", std::string(30, 'W'), "Custom.68x558.54", 197.04, 6, 10},
        // 12 mm tape: three lines in its 9.9 mm.
        {ptouch_ppd, "tz-12", "PUMP 3", "Custom.34x168.14", 59.32, 7.71, 12.86},
        // A QL roll, along the tape.
        {ql_ppd, "62mm", "PUMP 3", "Custom.176x218.4", 77.05, 6, 10},
        // Die-cut labels keep their size; the characters shrink to fit its length.
        {dymo_ppd, "w54h144", "PUMP 3", "w54h144", 50.8, 10.86, 18.1},
        {zebra_ppd, "w144h72", "PUMP 3", "w144h72", 50.8, 8.74, 14.57},
        {zebra_ppd, "w144h72", "A", "w144h72", 50.8, 6, 10},
    };
    for (const auto& c : cases) {
        const printer::label_stock stock = stock_of(c.ppd, c.media);
        const printer::stock_label label = printer::lay_out_for_stock(c.text, stock, {});
        // The measurements below only mean something for a label that was not refused.
        ASSERT_EQ(label.refusal, "") << c.media << " " << c.text;
        EXPECT_EQ(option(label, "PageSize"), c.page_size) << c.media << " " << c.text;
        EXPECT_NEAR(label.length_mm, c.length_mm, 0.05) << c.media << " " << c.text;
        EXPECT_NEAR(label.lines_per_inch, c.lpi, 0.01) << c.media << " " << c.text;
        EXPECT_NEAR(label.characters_per_inch, c.cpi, 0.01) << c.media << " " << c.text;
        // The box: inside the band across, inside the page along; never smaller than readable.
        EXPECT_GE(label.box_top, stock.band_top - 1e-6) << c.media << " " << c.text;
        // The small allowance is for rounding, as the box may fill the band exactly: three lines
        // at 7.71 to the inch take all 28 points of the 12 mm tape.
        EXPECT_LE(label.box_top + label.box_height, stock.band_bottom + 1e-6) << c.media;
        EXPECT_GE(label.box_left, stock.end_margin - 1e-6) << c.media << " " << c.text;
        // The length is kept in millimetres and the box in points, hence the conversion.
        EXPECT_LE(label.box_left + label.box_width, label.length_mm * 72 / 25.4 + 1e-6);
        EXPECT_LE(label.lines_per_inch, printer::most_lines_per_inch);
        EXPECT_LE(label.characters_per_inch, printer::most_characters_per_inch);
        // The system's label: the text twice, 10 cells apart.
        EXPECT_EQ(label.lines[1], "|  " + c.text + std::string(10, ' ') + c.text + "  |");
        EXPECT_EQ(label.lines[0].size(), label.lines[1].size());
        EXPECT_EQ(label.lines[2], label.lines[0]);
        // These are the IPP values of orientation-requested: 3 is portrait, 4 is landscape.
        EXPECT_EQ(option(label, "orientation-requested"), stock.landscape ? "4" : "3");
    }
}

// An option is sent only if the printer's PPD offers it. Chaining labels turns off AutoEject,
// which is otherwise True.
TEST(lay_out_for_stock, cuts_after_each_label_where_the_driver_cuts) {
    const auto pt = printer::lay_out_for_stock("X", stock_of(ptouch_ppd, "tz-24"), {});
    EXPECT_EQ(option(pt, "AutoCut"), "True");
    EXPECT_EQ(option(pt, "CutLabel"), "1");
    EXPECT_EQ(option(pt, "AutoEject"), "True");
    const auto chained = printer::lay_out_for_stock("X", stock_of(ptouch_ppd, "tz-24"),
                                                    {.diameter_mm = std::nullopt, .chain = true});
    EXPECT_EQ(option(chained, "AutoEject"), "False");
    const auto ql = printer::lay_out_for_stock("X", stock_of(ql_ppd, "62mm"), {});
    EXPECT_EQ(option(ql, "AutoCut"), "True");
    EXPECT_EQ(option(ql, "CutLabel"), "(none)"); // the QL's PPD has no CutLabel
    const auto dymo = printer::lay_out_for_stock("X", stock_of(dymo_ppd, "w54h144"), {});
    EXPECT_EQ(option(dymo, "AutoCut"), "(none)");
}

// Half the circumference must lie between the centres of the two texts. On 8 mm that is 12.57 mm;
// PUMP 3 with the smallest gap takes 7 cells, or 17.78 mm at 10 to the inch, so the characters
// have to shrink.
TEST(lay_out_for_stock, a_diameter_puts_the_texts_on_opposite_sides) {
    const struct {
        const char* ppd;
        const char* media;
        std::string text;
        double diameter;
    } cases[] = {
        {ptouch_ppd, "tz-24", "PUMP 3", 8},   {ptouch_ppd, "tz-24", "PUMP 3", 40},
        {ptouch_ppd, "tz-24", "A", 3},        {ptouch_ppd, "tz-12", std::string(30, 'W'), 60},
        {zebra_ppd, "w144h72", "PUMP 3", 12},
    };
    for (const auto& c : cases) {
        const auto label = printer::lay_out_for_stock(c.text, stock_of(c.ppd, c.media),
                                                      {.diameter_mm = c.diameter, .chain = false});
        ASSERT_EQ(label.refusal, "") << c.text << " on " << c.diameter;
        const double cell_mm = 25.4 / label.characters_per_inch;
        // Both copies are equally long, so centre to centre is one text plus the gap. The gap is a
        // whole number of cells, so the cell's width has to make up the rest: 62.83 mm on a 40 mm
        // cable could be 25 cells of 2.51 mm.
        const double centres_mm = (static_cast<double>(c.text.size()) + label.gap) * cell_mm;
        EXPECT_NEAR(centres_mm, M_PI * c.diameter / 2, 0.01) << c.text << " on " << c.diameter;
        EXPECT_GE(label.gap, 1);
        // The 6 is a bar and two blanks at each end.
        EXPECT_EQ(label.lines[1].size(), 2 * c.text.size() + label.gap + 6);
    }
}

// Each row meets a different limit. The tape's band is lower than three readable lines. On the
// DYMO label 7 characters make 30 cells, at 19.4 to the inch, while 8 would need 20.7. On the 10
// mm cable 31 cells would have to share 15.71 mm. On the 40 mm cable the centres lie 62.83 mm
// apart, more than the whole label's 50.8.
TEST(lay_out_for_stock, refuses_what_cannot_be_read) {
    const struct {
        const char* ppd;
        const char* media;
        std::string text;
        // Empty where the label is not meant for a cable; it is passed on as it is, so those rows
        // use the ordinary gap.
        std::optional<double> diameter;
        const char* refusal;
    } cases[] = {
        {ptouch_ppd, "tz-6", "A", std::nullopt,
         "the printable band of 4.5 mm across the stock is too narrow for the label's three "
         "lines at a readable size (6.3 mm)"},
        {dymo_ppd, "w54h144", std::string(30, 'W'), std::nullopt,
         "the text is too long for the label of 50.8 mm at a readable size (at most 7 "
         "characters)"},
        {ptouch_ppd, "tz-24", std::string(30, 'W'), 10.0,
         "the text is too long to sit twice on opposite sides of a 10 mm cable at a readable "
         "size"},
        {zebra_ppd, "w144h72", "PUMP 3", 40.0,
         "the text cannot sit twice on opposite sides of a 40 mm cable on a label of 50.8 mm"},
    };
    for (const auto& c : cases) {
        const auto label = printer::lay_out_for_stock(c.text, stock_of(c.ppd, c.media),
                                                      {.diameter_mm = c.diameter, .chain = false});
        EXPECT_EQ(label.refusal, c.refusal) << c.media << " " << c.text;
        // A refused label carries no job options, not even a page size.
        EXPECT_TRUE(label.options.empty());
    }
}

} // namespace
