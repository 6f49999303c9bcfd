/*
 * Pins the wording of the texts a failure produces: the message for an error number, the report
 * that puts it beside a segment and an offset, the masking of control characters, and the count
 * lines of a batch. Most tests walk a table of inputs and expected strings and put the case into
 * the failure text. The location tests raise real errors through a screen and a printer channel
 * and compare where() with the line of the call, so the layout of their source lines matters.
 */
#include "frame/batch_program.h"
#include "frame/error_report.h"

#include "console/screen.h"
#include "printer/printer_channel.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>

namespace {

// Numbers with no message of their own, here 1, 8, 200 and 255, share one fallback text.
TEST(ErrorReport, MessagesOfEveryNumberRaised) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {1, "Unprintable error"},  {5, "Illegal function call"},   {8, "Unprintable error"},
        {24, "Device timeout"},    {25, "Device fault"},           {27, "Out of paper"},
        {57, "Device I/O error"},  {62, "Input past end of file"}, {68, "Device unavailable"},
        {70, "Permission denied"}, {200, "Unprintable error"},     {255, "Unprintable error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame::error_text(c.number), c.text) << "number " << c.number;
        const std::string report = frame::error_report(c.number, {0x1A2B, 0x00C4});
        // Segment and offset are printed as four upper-case hex digits with leading zeros, so
        // 0x00C4 shows as 00C4. The report opens and closes with CR LF.
        EXPECT_EQ(report,
                  std::string("\r\n") + c.text + " in module KESTRA   at address 1A2B:00C4\r\n")
            << "number " << c.number;
    }
}

TEST(ErrorReport, LongestReportRowFitsTheScreen) {
    // 62 has the longest text of the numbers tested above: 22 characters, plus 40 for the module
    // and address part, make 62.
    const std::string report = frame::error_report(62, {0xFFFF, 0xFFFF});
    EXPECT_EQ(report.size() - 4, 62u); // without the two CR LF pairs
}

TEST(ErrorReport, LocationIsStableAndNamesFileAndLine) {
    // The offset counts source lines, so these two calls must stay on adjacent lines; a line put
    // between them breaks the +1 below.
    const auto here = common::code_location::of();
    const auto again = common::code_location::of();
    EXPECT_EQ(here.segment, again.segment);
    EXPECT_EQ(again.offset, here.offset + 1);
    EXPECT_EQ(here.segment, common::code_location::file_number("tests/error_report_test.cpp"));
    EXPECT_NE(here.segment, common::code_location::file_number("workflow.cpp"));
    // The number of a file is pinned: FNV-1a over its base name, folded to 16 bits, so that a
    // location reported by one build names the same place in the next. Worked out by hand.
    const struct {
        const char* path;
        std::uint16_t number;
    } files[] = {
        {"workflow.cpp", 0x1CC5},
        {"workflow/workflow.cpp", 0x1CC5}, // the base name only
        {"tests/error_report_test.cpp", 0x281B},
        {"label_layout.cpp", 0x6325},
    };
    for (const auto& f : files) {
        EXPECT_EQ(common::code_location::file_number(f.path), f.number) << f.path;
    }
}

// A failure is reported at the call of the service that failed, not somewhere inside it.
TEST(ErrorReport, LocationIsTheCallOfTheFailingService) {
    // __FILE__ may carry a directory, which does no harm because only the base name goes into the
    // number.
    const auto this_file = common::code_location::file_number(__FILE__);
    console::screen screen;
    screen.init_screen();
    int line = 0;
    try {
        // Holds the number of the line below, so the call under test must follow directly. The
        // variable lives outside the try block so that the handler can read it.
        line = __LINE__ + 1;
        screen.move_cursor(26, 1);
        FAIL() << "row 26 refused";
    } catch (const common::run_error& e) {
        EXPECT_EQ(e.number(), 5);
        EXPECT_EQ(e.where(), (common::code_location{this_file, static_cast<std::uint16_t>(line)}));
    }

    // Takes two bytes and fails on the third, so the error starts deep inside the channel. The
    // location expected is still that of the printer_write_line call, not of this throw.
    struct failing_device : printer::printer_device {
        int taken = 0;
        void open() override {}
        void write_byte(std::uint8_t) override {
            if (++taken == 3) {
                throw common::run_error::numbered(27);
            }
        }
        void close() override {}
    } device;
    printer::printer_channel printer(device);
    try {
        line = __LINE__ + 1;
        printer.printer_write_line("+---");
        FAIL() << "the device failed";
    } catch (const common::run_error& e) {
        EXPECT_EQ(e.number(), 27);
        EXPECT_EQ(e.where(), (common::code_location{this_file, static_cast<std::uint16_t>(line)}));
    }
    EXPECT_FALSE(common::service_call::place()) << "the place is given up after the call";
}

TEST(ShownInDiagnostic, ShowsEveryControlCharacterAsAQuestionMark) {
    // With utf8 set, a valid C1 sequence such as C2 9B becomes one question mark, while malformed
    // input gives one for each bad byte: ED A0 80 gives three. Without it each byte stands alone,
    // so 9B is masked and E9 passes.
    const struct {
        // A std::string rather than a pointer, because the last case holds a NUL in the middle and
        // needs its length given.
        std::string text;
        bool utf8;
        std::string shown;
    } cases[] = {
        {"/dev/usb/lp0", true, "/dev/usb/lp0"},
        {"caf\xC3\xA9 \xE2\x98\xBA \xF0\x9F\x98\x80", true,
         "caf\xC3\xA9 \xE2\x98\xBA \xF0\x9F\x98\x80"},
        {"A\x1B[2J\a\t\r\n\x7F", true, "A?[2J?????"},
        {"\xC2\x9B"
         "2J \xC2\x85 \xC2\xA0",
         true, "?2J ? \xC2\xA0"}, // C1 as UTF-8; NBSP is text
        {"\x9B"
         "2J \xC3( \xE2\x98 \xED\xA0\x80 \xC0\xAF",
         true, "?2J ?( ?? ??? ??"},
        {"caf\xE9 \xBD \x9B"
         "2J \x85\xA0",
         false, "caf\xE9 \xBD ?2J ?\xA0"},
        {std::string("A\0B", 3), false, "A?B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame::shown_in_diagnostic(c.text, c.utf8), c.shown) << c.text;
    }
}

// A batch's diagnostic: the server's or the system's reason, once, and never the error's own
// words a second time.
// After the count: what may have come out, and the label to go on from.
TEST(batch_count_tail, says_the_doubt_and_the_next_certain_label) {
    // Each half of the tail drops out by itself: no doubt when maybe is 0, no next label when next
    // is empty, and nothing at all when both are missing.
    const struct {
        std::size_t maybe;
        const char* next;
        const char* tail;
    } cases[] = {
        {0, "line 472", "; the next is line 472"},
        {2, "line 472", "; up to 2 more may have come out; the next certain one is line 472"},
        {1, "", "; up to 1 more may have come out"},
        {0, "", ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(frame::batch_count_tail(cases[i].maybe, cases[i].next), cases[i].tail)
            << "case " << i;
    }
}

TEST(printer_failure_line, says_the_reason_once) {
    // The reason equals the error's own text here, so it appears once; in the next case it differs
    // and follows in parentheses.
    EXPECT_EQ(
        frame::printer_failure_line("/dev/lp0", "Permission denied", "Permission denied", 0, 2),
        "/dev/lp0: Permission denied; 0 of 2 labels printed");
    EXPECT_EQ(frame::printer_failure_line("cups:office", "Device unavailable",
                                          "the printer is stopped: Paused", 0, 48),
              "cups:office: Device unavailable (the printer is stopped: Paused); 0 of 48 labels "
              "printed");
}

} // namespace
