// Labels on label printers end to end: the program prints to queues of a private cupsd that have
// the drivers' own PPDs (Brother P-touch and QL, DYMO LabelWriter, Zebra ZPL), each printer's
// output is captured and decoded into pictures, and every copy must come out as one piece of
// tape or one label holding the whole box, inside the band the printer prints.

#include "e2e/batch_run.h"
#include "e2e/program_fixture.h"
#include "label_output.h"
#include "pdf_output.h"
#include "print_servers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
namespace {

constexpr const char* pt2430_ppd = "ptouch:0/ppd/ptouch-driver/Brother-PT-2430PC-ptouch-pt.ppd";
constexpr const char* p700_ppd = "ptouch:0/ppd/ptouch-driver/Brother-PT-P700-ptouch-pt.ppd";
constexpr const char* ql570_ppd = "ptouch:0/ppd/ptouch-driver/Brother-QL-570-ptouch-ql.ppd";
constexpr const char* lw450_ppd = "dymo:0/cups/model/lw450.ppd";
constexpr const char* zebra_ppd = "drv:///sample.drv/zebra.ppd";

enum class format { ptouch, dymo, zpl };

// A queue set-up and what its printer's output must show. Dots across the head are counted as
// the decoded raster has them; the band is where the printer prints on that stock.
struct stock_case {
    const char* queue;
    const char* ppd;
    std::vector<std::string> lpadmin_options;
    format output;
    double dots_per_mm;
    int band_first; // the first and last dot across the head that print
    int band_last;
    bool tape;          // continuous: the piece's length follows the text
    double lead_mm;     // tape left blank at each end of a piece beyond the box's ink, at most
    bool lines_along_y; // the label's lines run along the feed
};

const std::vector<stock_case>& stocks() {
    static const std::vector<stock_case> cases = {
        // 24 mm tape: the head's 128 pins, of which the driver feeds 0-121.
        {.queue = "pt24",
         .ppd = pt2430_ppd,
         .lpadmin_options = {},
         .output = format::ptouch,
         .dots_per_mm = 180 / 25.4,
         .band_first = 0,
         .band_last = 121,
         .tape = true,
         .lead_mm = 2.0,
         .lines_along_y = true},
        // 12 mm tape, set as the queue's default: 70 pins in the middle of the head.
        {.queue = "pt12",
         .ppd = pt2430_ppd,
         .lpadmin_options = {"-o", "PageSize=tz-12"},
         .output = format::ptouch,
         .dots_per_mm = 180 / 25.4,
         .band_first = 29,
         .band_last = 98,
         .tape = true,
         .lead_mm = 2.0,
         .lines_along_y = true},
        {.queue = "p700",
         .ppd = p700_ppd,
         .lpadmin_options = {},
         .output = format::ptouch,
         .dots_per_mm = 180 / 25.4,
         .band_first = 0,
         .band_last = 121,
         .tape = true,
         .lead_mm = 2.0,
         .lines_along_y = true},
        // The QL's 62 mm roll: the driver drops the page's margins along the tape.
        {.queue = "ql62",
         .ppd = ql570_ppd,
         .lpadmin_options = {},
         .output = format::ptouch,
         .dots_per_mm = 300 / 25.4,
         .band_first = 18,
         .band_last = 714,
         .tape = true,
         .lead_mm = 0.6,
         .lines_along_y = true},
        // DYMO 11355 (19 x 51 mm) and Zebra 2 x 1 in die-cut labels.
        {.queue = "dymo11355",
         .ppd = lw450_ppd,
         .lpadmin_options = {"-o", "PageSize=w54h144"},
         .output = format::dymo,
         .dots_per_mm = 300 / 25.4,
         .band_first = 17,
         .band_last = 213,
         .tape = false,
         .lead_mm = 0,
         .lines_along_y = true},
        {.queue = "zebra2x1",
         .ppd = zebra_ppd,
         .lpadmin_options = {"-o", "PageSize=w144h72"},
         .output = format::zpl,
         .dots_per_mm = 203 / 25.4,
         .band_first = 0,
         .band_last = 405,
         .tape = false,
         .lead_mm = 0,
         .lines_along_y = false},
    };
    return cases;
}

// A case in a test's listing and failures: its queue's name.
void PrintTo(const stock_case& c, std::ostream* os) {
    *os << c.queue;
}

label_output::printout decode(format f, const std::string& bytes) {
    switch (f) {
    case format::ptouch:
        return label_output::decode_ptouch(bytes);
    case format::dymo:
        return label_output::decode_dymo(bytes);
    case format::zpl:
        return label_output::decode_zpl(bytes);
    }
    return {};
}

bool has_command(const label_output::printout& p, const std::string& command) {
    return std::find(p.commands.begin(), p.commands.end(), command) != p.commands.end();
}

// One job of the queue: one page, the whole box on it inside the band; on tape a piece no longer
// than the box and the leads, and cut after it. Returns the page in the label's frame (x along its
// lines); nothing where the job has no page. `which` names the job in the failures.
std::optional<label_output::bitmap>
expect_one_whole_label(const stock_case& c, const std::string& job, const std::string& which) {
    const label_output::printout out = decode(c.output, job);
    EXPECT_EQ(out.error, "") << which;
    EXPECT_EQ(out.pages.size(), 1U) << which;
    if (out.pages.empty()) {
        return std::nullopt;
    }
    const label_output::bitmap& page = out.pages.front();
    const label_output::ink_box ink = label_output::ink_of(page);
    // Across the head: x of the raster on every printer here.
    EXPECT_GE(ink.left, c.band_first) << which;
    EXPECT_LE(ink.right, c.band_last) << which;
    label_output::bitmap along = c.lines_along_y ? page.transposed() : page;
    EXPECT_EQ(label_output::box_faults(along), "") << which;
    const label_output::ink_box box = label_output::ink_of(along);
    // The text at least about 2 mm high: the box's three lines at least 6 mm.
    EXPECT_GE((box.bottom - box.top + 1) / c.dots_per_mm, 5.0) << which;
    if (c.tape) {
        const double piece_mm = along.width / c.dots_per_mm;
        const double ink_mm = (box.right - box.left + 1) / c.dots_per_mm;
        EXPECT_NEAR(piece_mm - ink_mm, 2 * c.lead_mm, 1.0)
            << which << ": a piece of " << piece_mm << " mm";
    }
    if (c.output == format::ptouch) {
        // A full cut after each label, the tape fed out at the end.
        EXPECT_TRUE(has_command(out, "ESC i M 40")) << which;
        EXPECT_TRUE(has_command(out, "ESC i K 08")) << which;
    }
    return along;
}

class label_printing : public ::testing::Test {
protected:
    print_servers::private_cupsd cupsd;

    void SetUp() override {
        if (!cupsd.available()) {
            GTEST_SKIP() << cupsd.why_not();
        }
        ASSERT_TRUE(cupsd.label_drivers_available())
            << "script/bootstrap test installs printer-driver-ptouch, printer-driver-dymo, cups";
    }

    void add(const stock_case& c) {
        ASSERT_TRUE(cupsd.add_driver_queue(c.queue, c.ppd, c.lpadmin_options)) << cupsd.log_tail();
    }

    // Every job of the queue one whole label (expect_one_whole_label). Returns the pages, in the
    // label's frame.
    std::vector<label_output::bitmap> expect_one_label_a_job(const stock_case& c,
                                                             std::size_t jobs) {
        EXPECT_TRUE(cupsd.wait_for_jobs(c.queue, jobs)) << cupsd.log_tail();
        std::vector<label_output::bitmap> labels;
        const auto captured = cupsd.jobs(c.queue);
        EXPECT_EQ(captured.size(), jobs) << c.queue;
        for (std::size_t j = 0; j < captured.size(); ++j) {
            if (auto label = expect_one_whole_label(
                    c, captured[j], std::string(c.queue) + " job " + std::to_string(j))) {
                labels.push_back(std::move(*label));
            }
        }
        return labels;
    }
};

class label_stock : public label_printing, public ::testing::WithParamInterface<stock_case> {};

// Texts of 1, 6 and 30 characters in one batch, on every stock that takes them.
TEST_P(label_stock, a_batch_gives_one_whole_label_a_copy) {
    const stock_case& c = GetParam();
    add(c);
    std::vector<std::string> args = {"--print", "-P", std::string("cups:") + c.queue, "A",
                                     "PUMP 3"};
    if (c.tape) {
        args.emplace_back(30, 'W');
    }
    const batch_run::result r = batch_run::run({.args = args});
    ASSERT_TRUE(r.exited(0)) << r.describe() << cupsd.log_tail();
    const auto labels = expect_one_label_a_job(c, args.size() - 3);
    if (c.tape && labels.size() == 3) {
        // The piece follows the text.
        EXPECT_LT(labels[0].width, labels[1].width);
        EXPECT_LT(labels[1].width, labels[2].width);
    }
}

INSTANTIATE_TEST_SUITE_P(every_stock, label_stock, ::testing::ValuesIn(stocks()),
                         [](const ::testing::TestParamInfo<stock_case>& info) {
                             return std::string(info.param.queue);
                         });

// The loaded tape told by lpoptions, with options of the user's that would break the label: the
// stock is the one named, and the layout is the program's.
TEST_F(label_printing, the_stock_named_in_lpoptions_and_the_users_options_give_way) {
    stock_case c = stocks()[1]; // 12 mm tape
    c.queue = "pt";
    c.lpadmin_options = {};
    add(c);
    cupsd.write_lpoptions("Dest pt media=tz-12 landscape number-up=2 lpi=3 columns=2\n");
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-P", "cups:pt", "PUMP 3", "A"}});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    expect_one_label_a_job(c, 2);
}

TEST_F(label_printing, copies_of_a_batch_each_come_out_whole_and_the_cut_follows_each) {
    const stock_case& c = stocks().front();
    add(c);
    const batch_run::result r = batch_run::run(
        {.args = {"--print", "-n", "3", "-P", std::string("cups:") + c.queue, "PUMP 3"}});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    expect_one_label_a_job(c, 3);
    for (const std::string& job : cupsd.jobs(c.queue)) {
        EXPECT_TRUE(has_command(label_output::decode_ptouch(job), "ESC i A 01"));
    }
}

TEST_F(label_printing, chain_printing_leaves_the_last_label_in_the_printer) {
    const stock_case& c = stocks().front();
    add(c);
    const batch_run::result r = batch_run::run(
        {.args = {"--print", "--chain", "-P", std::string("cups:") + c.queue, "PUMP 3"}});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    ASSERT_TRUE(cupsd.wait_for_jobs(c.queue, 1));
    const auto out = label_output::decode_ptouch(cupsd.jobs(c.queue).front());
    EXPECT_TRUE(has_command(out, "ESC i K 00"));
    EXPECT_FALSE(has_command(out, "ESC i K 08"));
}

// With the cable's diameter the two texts stand half its circumference apart.
TEST_F(label_printing, the_diameter_puts_the_two_texts_on_opposite_sides) {
    const stock_case& c = stocks().front();
    add(c);
    for (const char* diameter : {"12", "20"}) {
        const batch_run::result r =
            batch_run::run({.args = {"--print", std::string("--diameter=") + diameter, "-P",
                                     std::string("cups:") + c.queue, "XYZ"}});
        ASSERT_TRUE(r.exited(0)) << r.describe();
    }
    const auto labels = expect_one_label_a_job(c, 2);
    ASSERT_EQ(labels.size(), 2U);
    for (std::size_t k = 0; k < labels.size(); ++k) {
        // The text line's ink along the label: the first dot of each copy.
        const label_output::bitmap& l = labels[k];
        const label_output::ink_box box = label_output::ink_of(l);
        const int y = (box.top + box.bottom) / 2 - 2;
        std::vector<int> starts;
        bool in_ink = false;
        int blank = 0;
        // Inside the bars, which stand within half a character of the box's ends.
        const int bars = static_cast<int>(4 * c.dots_per_mm);
        for (int x = box.left + bars; x < box.right - bars; ++x) {
            bool ink = false;
            for (int dy = -6; dy <= 6; ++dy) {
                ink = ink || l.at(x, y + dy);
            }
            if (ink && !in_ink && (starts.empty() || blank > 20)) {
                starts.push_back(x);
            }
            blank = ink ? 0 : blank + 1;
            in_ink = ink;
        }
        ASSERT_EQ(starts.size(), 2U) << "label " << k;
        const double apart_mm = (starts[1] - starts[0]) / c.dots_per_mm;
        const double diameter = k == 0 ? 12.0 : 20.0;
        EXPECT_NEAR(apart_mm, M_PI * diameter / 2, 1.0) << "label " << k;
    }
}

// Every character of code page 437 that a label may hold is set by the queue's text filter: each
// cell of both texts has ink of its own. The piece is the box's cells and 2 mm of tape at each end,
// so the cells are found from its length (the same read from either end: the label is symmetric).
TEST_F(label_printing, every_character_of_the_label_comes_out) {
    const stock_case& c = stocks().front();
    add(c);
    const std::string text =
        "\u00e9\u00fc\u00bd\u00b5\u00b0\u00b1\u00b2\u03a9\u2554\u2550\u2557\u263a\u00df\u2265";
    const std::size_t n = 14;
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-P", std::string("cups:") + c.queue, text}});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    const auto labels = expect_one_label_a_job(c, 1);
    ASSERT_EQ(labels.size(), 1U);
    const label_output::bitmap& l = labels.front();
    const label_output::ink_box box = label_output::ink_of(l);
    const double lead = 2.0 * c.dots_per_mm;
    const double cell = (l.width - 2 * lead) / static_cast<double>(2 * n + 16);
    const int line_top = box.top + (box.bottom - box.top) / 3;
    const int line_bottom = box.bottom - (box.bottom - box.top) / 3;
    for (std::size_t k = 0; k < 2 * n; ++k) {
        // The first text from cell 3, the second 10 cells after it.
        const std::size_t at = 3 + k + (k < n ? 0 : 10);
        const double middle = lead + (static_cast<double>(at) + 0.5) * cell;
        bool ink = false;
        for (int x = static_cast<int>(middle - cell / 3); x <= static_cast<int>(middle + cell / 3);
             ++x) {
            for (int y = line_top; y <= line_bottom; ++y) {
                ink = ink || l.at(x, y);
            }
        }
        EXPECT_TRUE(ink) << "no ink in the box's cell " << at << " (a text's, counted from the end "
                         << "that comes out first)";
    }
}

// A text the stock cannot hold readably is refused before any job is made.
TEST_F(label_printing, a_text_that_cannot_fit_is_refused_before_anything_prints) {
    const stock_case& dymo = stocks()[4];
    add(dymo);
    const std::string thirty(30, 'W');
    const batch_run::result r =
        batch_run::run({.args = {"--print", "-P", std::string("cups:") + dymo.queue, "A", thirty}});
    EXPECT_TRUE(r.exited(2)) << r.describe();
    EXPECT_EQ(r.err, "ostrevankalis: argument 5: the text is too long for the label of 50.8 mm "
                     "at a readable size (at most 7 characters)\n");
    EXPECT_TRUE(cupsd.jobs(dymo.queue).empty());
    EXPECT_EQ(cupsd.active_jobs(dymo.queue), 0U);

    // 6 mm tape prints 4.5 mm: no label's three lines fit.
    ASSERT_TRUE(cupsd.add_driver_queue("pt6", pt2430_ppd, {"-o", "PageSize=tz-6"}));
    const batch_run::result narrow = batch_run::run({.args = {"--print", "-P", "cups:pt6", "A"}});
    EXPECT_TRUE(narrow.exited(2)) << narrow.describe();
    EXPECT_NE(narrow.err.find("too narrow for the label's three lines"), std::string::npos)
        << narrow.err;
    EXPECT_TRUE(cupsd.jobs("pt6").empty());
}

// Sheet printers: the page is the queue's own, its default set with lpadmin (A4 holds 21 labels
// of 64 lines, Letter 20 of 60), in columns where the job asks, and a class's by its printers'.
TEST_F(label_printing, a_sheet_printer_never_splits_a_label_on_the_page_the_queue_has) {
    if (!cupsd.drivers_available() || !pdf_output::poppler_available()) {
        GTEST_SKIP() << "needs cups-filters and poppler-utils";
    }
    std::vector<std::string> texts;
    for (int i = 1; i <= 48; ++i) {
        texts.push_back("L" + std::to_string(i));
    }
    const struct {
        const char* queue;
        const char* page_size;
        const char* lpoptions;
        std::size_t pages;
    } cases[] = {
        {"a4", "A4", "", 3},
        {"letter", "Letter", "", 3},
        {"a4columns", "A4", "Dest a4columns columns=2\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        ASSERT_TRUE(cupsd.add_pdf_queue(c.queue)) << cupsd.log_tail();
        ASSERT_TRUE(cupsd.run_tool(
            {"lpadmin", "-p", c.queue, "-o", std::string("PageSize=") + c.page_size}));
        cupsd.write_lpoptions(c.lpoptions);
        std::vector<std::string> args = {"--print", "-P", std::string("cups:") + c.queue};
        args.insert(args.end(), texts.begin(), texts.end());
        const batch_run::result r = batch_run::run({.args = args});
        ASSERT_TRUE(r.exited(0)) << r.describe();
        ASSERT_TRUE(cupsd.wait_for_jobs(c.queue, 1)) << cupsd.log_tail();
        const auto pages = pdf_output::pdf_pages_text(cupsd.jobs(c.queue).front());
        EXPECT_EQ(pages.size(), c.pages);
        const pdf_output::sheet_labels sheet = pdf_output::labels_on(pages);
        EXPECT_EQ(sheet.faults, "") << "every page holds whole labels";
        EXPECT_EQ(sheet.labels, texts.size());
    }
    // A class of two A4 printers: the page is theirs.
    cupsd.write_lpoptions("");
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-p", "a4", "-c", "office"}));
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-p", "a4columns", "-c", "office"}));
    ASSERT_TRUE(cupsd.run_tool({"cupsenable", "office"}));
    ASSERT_TRUE(cupsd.run_tool({"cupsaccept", "office"}));
    std::vector<std::string> args = {"--print", "-P", "cups:office"};
    args.insert(args.end(), texts.begin(), texts.end());
    const batch_run::result r = batch_run::run({.args = args});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    // The job has completed, on one of them.
    ASSERT_EQ(cupsd.jobs("a4").size() + cupsd.jobs("a4columns").size(), 3U);
    const auto job =
        cupsd.jobs("a4").size() == 2 ? cupsd.jobs("a4").back() : cupsd.jobs("a4columns").back();
    const pdf_output::sheet_labels sheet = pdf_output::labels_on(pdf_output::pdf_pages_text(job));
    EXPECT_EQ(sheet.faults, "") << "every page holds whole labels";
    EXPECT_EQ(sheet.labels, texts.size());
}

class label_dialogue : public program_test {
protected:
    print_servers::private_cupsd cupsd;

    void SetUp() override {
        if (!cupsd.available()) {
            GTEST_SKIP() << cupsd.why_not();
        }
        ASSERT_TRUE(cupsd.label_drivers_available());
    }
};

// Each copy and each reprint is its own piece; the tape swapped between them (the queue's default
// set to 12 mm) is read again for the reprint.
TEST_F(label_dialogue, each_copy_and_reprint_is_one_piece_for_the_tape_loaded_then) {
    ASSERT_TRUE(cupsd.add_driver_queue("pt", pt2430_ppd)) << cupsd.log_tail();
    start_with("cups:pt");
    print_a_label("PUMP 3");
    ASSERT_TRUE(s().wait_until([&] { return at_again_prompt(); })) << s().dump();
    ASSERT_TRUE(cupsd.wait_for_jobs("pt", 1)) << cupsd.log_tail();

    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-p", "pt", "-o", "PageSize=tz-12"}));
    ASSERT_NO_FATAL_FAILURE(print_again());
    ASSERT_TRUE(cupsd.wait_for_jobs("pt", 2)) << cupsd.log_tail();
    ASSERT_NO_FATAL_FAILURE(finish_run());

    const auto jobs = cupsd.jobs("pt");
    ASSERT_EQ(jobs.size(), 2U);
    // Cut from 24 mm tape, then from 12 mm.
    for (std::size_t j = 0; j < 2; ++j) {
        expect_one_whole_label(stocks()[j], jobs[j], "copy " + std::to_string(j));
    }
}

// The dialogue's own refusal: the reason on the screen, nothing printed, another text asked for.
TEST_F(label_dialogue, a_text_the_labels_cannot_hold_is_refused_on_the_screen) {
    ASSERT_TRUE(cupsd.add_driver_queue("dymo", lw450_ppd, {"-o", "PageSize=w54h144"}));
    start_with("cups:dymo");
    const int bells = s().bells();
    print_a_label(std::string(30, 'W'));
    ASSERT_TRUE(s().wait_for_row(16, stock_refusal)) << s().dump();
    EXPECT_TRUE(s().row(17).starts_with("the text is too long for the label of 50.8 mm"));
    EXPECT_GT(s().bells(), bells);
    s().key("Enter");
    ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
    s().key("Enter"); // an empty text ends the program
    expect_ended_cleanly();
    EXPECT_TRUE(cupsd.jobs("dymo").empty());
}

} // namespace
} // namespace e2e
