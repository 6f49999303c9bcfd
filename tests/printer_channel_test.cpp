/*
 * Checks how the printer channel turns text, lines and runs of spaces into bytes for an 80-column
 * line, and how a ledger counts the copies that have arrived. The devices here record what the
 * channel hands over and fail at a chosen byte, so the tests can compare exact bytes, opens and
 * closes. The column is read last, with column_of, because that sends bytes of its own and opens a
 * closed device. Later tests hold a whole copy back until its end and check that a refusal inside
 * it is still reported at the print call it belongs to.
 */
#include "common/run_error.h"
#include "printer/device_wait.h"
#include "printer/printer_channel.h"
#include "printer_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using printer::printer_channel;
using printer_support::column_of;

// Stands in for the printer: keeps every byte in the order handed over, and fails on demand.
struct recording_device : printer::printer_device {
    std::string bytes;
    int opens = 0;
    int closes = 0;
    std::optional<int> fail_open;       // error number raised by open()
    std::optional<std::size_t> fail_at; // index of the byte whose write fails
    int fail_number = common::error_number::out_of_paper;

    // A failed open does not count in `opens`, so a test can tell it from one that took effect.
    void open() override {
        if (fail_open) {
            throw common::run_error::numbered(*fail_open);
        }
        ++opens;
    }
    void write_byte(std::uint8_t b) override {
        // Holds while exactly one open has no close yet. The assertion returns from this method
        // only, so the stray byte is not recorded and the test runs on.
        ASSERT_EQ(opens, closes + 1) << "a byte written to a closed device";
        // The index is the number of bytes kept so far, so clearing `bytes` starts it again at 0.
        // The refused byte is not kept.
        if (fail_at && bytes.size() == *fail_at) {
            throw common::run_error::numbered(fail_number);
        }
        bytes.push_back(static_cast<char>(b));
    }
    void close() override { ++closes; }
};

std::string x(std::size_t n) {
    return std::string(n, 'x');
}
std::string sp(std::size_t n) {
    return std::string(n, ' ');
}

struct channel_case {
    const char* name;
    std::string before; // written first, to bring the column where the case needs it
    std::function<void(printer_channel&)> action;
    std::string expected; // what the action alone sends
    unsigned column;      // the column afterwards
};

TEST(PrinterChannel, SendsBytesByTheColumnRules) {
    // The returned function keeps its own copy of the text: the reference parameter would dangle
    // by the time the case runs.
    const auto write = [](const std::string& t) {
        return [t](printer_channel& p) { p.printer_write(t); };
    };
    const auto line = [](const std::string& t) {
        return [t](printer_channel& p) { p.printer_write_line(t); };
    };
    const auto spaces = [](std::int16_t n) {
        return [n](printer_channel& p) { p.printer_spaces(n); };
    };

    // A text too long for the rest of the line goes to a new line, unless the column is 0: 100
    // bytes at 5 give CR LF, 80 bytes, CR LF and 20 more. The fit counts all bytes, but control
    // bytes take no column: a, 0x0F, b at 78 are 3 bytes for 2 places, yet end at column 2. Spaces
    // are taken modulo 80 (32767 = 409 * 80 + 47) and break wherever the line fills. Split
    // literals keep a following b out of the hex escape.
    const std::vector<channel_case> cases = {
        {"empty text at 0", "", write(""), "", 0},
        {"empty text at 79", x(79), write(""), "", 79},
        {"empty line at 0", "", line(""), "\r\n", 0},
        {"empty line at 40", x(40), line(""), "\r\n", 0},
        {"-+ at 79 goes to a new line", x(79), write("-+"), "\r\n-+", 2},
        {"one byte at 79 fits and ends the line", x(79), write("\xFF"), "\xFF\r\n", 0},
        {"exact fill of the rest, no line end first", x(78), write("ab"), "ab\r\n", 0},
        {"80 bytes at 0", "", write(x(80)), x(80) + "\r\n", 0},
        {"80 bytes at 0 as a line: empty line follows", "", line(x(80)), x(80) + "\r\n\r\n", 0},
        {"line after an exact fill", x(70), line(x(10)), x(10) + "\r\n\r\n", 0},
        {"100 bytes at 0 break after the 80th", "", write(x(100)), x(80) + "\r\n" + x(20), 20},
        {"161 bytes at 0 break twice", "", write(x(161)), x(80) + "\r\n" + x(80) + "\r\n" + "x", 1},
        {"100 bytes at 5: line end first", x(5), write(x(100)), "\r\n" + x(80) + "\r\n" + x(20),
         20},
        {"10 spaces at 75 break at 80", x(75), spaces(10), sp(5) + "\r\n" + sp(5), 5},
        {"85 spaces are 5", "", spaces(85), sp(5), 5},
        {"80 spaces are none", "", spaces(80), "", 0},
        {"32767 spaces are 47", "", spaces(32767), sp(47), 47},
        {"0 spaces", x(3), spaces(0), "", 3},
        {"negative spaces", x(3), spaces(-1), "", 3},
        {"most negative spaces", x(3), spaces(-32768), "", 3},
        {"spaces ignore the fit rule", x(79), spaces(2), " \r\n ", 1},
        {"0x0F passes and takes no column", "", write("\x0F"), "\x0F", 0},
        {"0x0F counts for the fit rule", x(78),
         write("a\x0F"
               "b"),
         "\r\na\x0F"
         "b",
         2},
        {"0x0F within the room left", x(78), write("a\x0F"), "a\x0F", 79},
        {"control bytes do not reach 80", "", write(x(79) + "\x0F\x1B" + "y"),
         x(79) + "\x0F\x1B"
                 "y\r\n",
         0},
        {"0x7F and 0x80 take a column", x(78), write("\x7F\x80"), "\x7F\x80\r\n", 0},
        {"CR in a text is CR LF", "", write("ab\rcd"), "ab\r\ncd", 2},
        {"CR LF in a text is CR LF LF", "", write("ab\r\ncd"), "ab\r\n\ncd", 2},
        {"LF alone keeps the column", x(4), write("\n"), "\n", 4},
        {"BS at 0 stays at 0", "", write("\b"), "\b", 0},
        {"BS above 0 moves back", x(3), write("\b"), "\b", 2},
        {"BS lets the line reach 80 later", x(79), write("\b"), "\b", 78},
        {"NUL and 0x1F pass", "", write(std::string("\0\x1F", 2)), std::string("\0\x1F", 2), 0},
    };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
        recording_device device;
        printer_channel channel(device);
        channel.printer_write(c.before);
        // Fails if `before` itself caused a line end, as 80 columns would: the case would then not
        // start where it says.
        ASSERT_EQ(device.bytes, c.before);
        device.bytes.clear();

        c.action(channel);
        EXPECT_EQ(device.bytes, c.expected);
        EXPECT_EQ(column_of(channel, device), c.column);
    }
}

TEST(PrinterChannel, OpensAtTheFirstByteOnly) {
    recording_device device;
    printer_channel channel(device);
    // Four ways to send nothing: 80 spaces count too, since whole lines of 80 drop out. The close
    // then has no open device to act on.
    channel.printer_write("");
    channel.printer_spaces(0);
    channel.printer_spaces(-7);
    channel.printer_spaces(80);
    channel.printer_close();
    EXPECT_EQ(device.opens, 0);
    EXPECT_EQ(device.closes, 0);

    channel.printer_write("ab");
    channel.printer_write_line("c");
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.bytes, "abc\r\n");
}

TEST(PrinterChannel, CloseSendsNothingAndColumnLivesOn) {
    recording_device device;
    printer_channel channel(device);
    channel.printer_write("abc");
    channel.printer_close();
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.bytes, "abc"); // no final line end
    channel.printer_close();
    EXPECT_EQ(device.closes, 1);
    // Closing does not reset the column: the three bytes of "abc" still count.
    EXPECT_EQ(column_of(channel, device), 3u);
    EXPECT_EQ(device.opens, 2) << "opened again for the next byte";
}

TEST(PrinterChannel, FailedOpenSendsNothingAndLeavesItClosed) {
    recording_device device;
    device.fail_open = common::error_number::device_unavailable;
    printer_channel channel(device);
    try {
        // The open fails before a byte is handed over, so the column must stay 0 and the channel
        // must not take the device for open.
        channel.printer_write_line("+-");
        FAIL() << "no error";
    } catch (const common::run_error& e) {
        EXPECT_EQ(e.which(), common::run_error::kind::numbered);
        EXPECT_EQ(e.number(), common::error_number::device_unavailable);
    }
    channel.printer_close();
    EXPECT_EQ(device.closes, 0);
    device.fail_open.reset();
    EXPECT_EQ(column_of(channel, device), 0u);
    EXPECT_EQ(device.opens, 1) << "opened at the next byte";
}

TEST(PrinterChannel, FailedByteKeepsWhatWentBeforeAndStopsTheRest) {
    // Failing on a text's bytes, on the LF after a CR, and on an automatic line end.
    const struct {
        std::string text;
        // An index into the bytes sent, line ends included: in the second case a, b and CR are 0
        // to 2, so 3 is the LF that the channel adds. After 80 bytes the automatic line end has
        // its CR at 80 and its LF at 81.
        std::size_t fail_at;
        std::string delivered;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab\rcd", 3, "ab\r"},
        {x(80) + "yz", 80, x(80)},
        {x(80) + "yz", 81, x(80) + "\r"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        recording_device device;
        device.fail_at = cases[i].fail_at;
        device.fail_number = common::error_number::device_timeout;
        printer_channel channel(device);
        try {
            channel.printer_write_line(cases[i].text);
            ADD_FAILURE() << "no error";
        } catch (const common::run_error& e) {
            EXPECT_EQ(e.number(), common::error_number::device_timeout);
        }
        EXPECT_EQ(device.bytes, cases[i].delivered);
        // A failed byte leaves the device open, unlike a failed open, so this close reaches it.
        channel.printer_close();
        EXPECT_EQ(device.closes, 1);
    }
}

// A device that takes a copy in writes of at most `piece` bytes and refuses the byte at `fail_at`.
struct piecewise_device : printer::printer_device {
    std::string bytes;
    int writes = 0;
    int opens = 0;
    std::size_t piece = SIZE_MAX;
    std::optional<std::size_t> fail_at;
    void open() override { ++opens; }
    void write_byte(std::uint8_t b) override { bytes.push_back(static_cast<char>(b)); }
    // `accepted` moves on after each piece, so when this throws the caller still learns how many
    // bytes went through.
    void write(std::string_view text, std::size_t& accepted) override {
        ++writes;
        while (accepted < text.size()) {
            if (fail_at && bytes.size() == *fail_at) {
                throw common::run_error::numbered(common::error_number::device_fault)
                    .with_printer_failure({"lp", "fault"});
            }
            const std::size_t n = std::min(piece, text.size() - accepted);
            // Cuts the piece short just before the refused byte: with pieces of 7 and fail_at 10,
            // the device takes 7 bytes, then 3, and the next turn throws.
            const std::size_t room = fail_at ? std::min(n, *fail_at - bytes.size()) : n;
            bytes.append(text.substr(accepted, room));
            accepted += room;
        }
    }
    void close() override {}
};

TEST(PrinterChannel, ACopyGoesInOneWriteWithTheBytesOfItsPieces) {
    // Borders and lines that the column rules break, and a copy that starts inside a line.
    for (const std::size_t before : {0, 7}) {
        SCOPED_TRACE(before);
        recording_device one_by_one;
        printer_channel direct(one_by_one);
        piecewise_device whole;
        printer_channel held(whole);
        // From column 7 the border bytes and 71 of the single dashes fill the line to 80, and the
        // other 19 start the next one. The 85 bytes at the end meet column 11, so they need a line
        // end first and then break after 80.
        const auto pieces = [&](printer_channel& p) {
            p.printer_write(x(before));
            p.printer_write("+-");
            for (int i = 0; i < 90; ++i) {
                p.printer_write("-");
            }
            p.printer_write_line("-+");
            p.printer_write("a\rb\x0F");
            p.printer_spaces(10);
            p.printer_write_line(x(85));
        };
        pieces(direct);
        held.printer_begin_copy();
        pieces(held);
        EXPECT_TRUE(whole.bytes.empty()) << "nothing before the end of the copy";
        EXPECT_EQ(whole.opens, 0);
        held.printer_end_copy();
        EXPECT_EQ(whole.bytes, one_by_one.bytes);
        EXPECT_EQ(whole.writes, 1);
        EXPECT_EQ(held.printer_copies_ended(), 1u);
        EXPECT_EQ(column_of(held, whole), column_of(direct, one_by_one));
    }
}

// A copy refused at any byte: the bytes before it stay sent, the column follows them, and the
// failure is reported at the piece that held the refused byte, as if each piece had gone alone.
TEST(PrinterChannel, ACopyRefusedMidwayIsReportedAtThePieceOfTheRefusedByte) {
    const auto file = common::code_location::file_number(__FILE__);
    // Line numbers of the three print calls, to compare with the place in the error. Each call
    // must stay on the line right after its __LINE__ + 1, with nothing put between, not even a
    // comment.
    int lines[3] = {};
    const auto pieces = [&](printer_channel& p) {
        p.printer_begin_copy();
        lines[0] = __LINE__ + 1;
        p.printer_write("+-");
        lines[1] = __LINE__ + 1;
        p.printer_write_line(x(79)); // does not fit after "+-": a line end first
        lines[2] = __LINE__ + 1;
        p.printer_spaces(3);
        // The device first gets the copy here, so the error arises in this call but must name the
        // line of an earlier one.
        p.printer_end_copy();
    };
    // The copy is 88 bytes: "+-" at 0 and 1, the early CR LF at 2 and 3, 79 x at 4 to 82, the
    // line's own CR LF at 83 and 84, three spaces at 85 to 87. Refused at 80, it has sent 76 x,
    // hence column 76. At 3 and 84 the CR has gone but not the LF, and the column is already 0.
    const struct {
        std::size_t fail_at;
        int piece;
        unsigned column;
    } cases[] = {{0, 0, 0},   {1, 0, 1},  {2, 1, 2},  {3, 1, 0}, {80, 1, 76},
                 {83, 1, 79}, {84, 1, 0}, {85, 2, 0}, {87, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_at);
        // One byte at a time, sevens and all at once: the outcome must not depend on how the
        // device divides the write.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
            piecewise_device device;
            device.fail_at = c.fail_at;
            device.piece = piece;
            printer_channel channel(device);
            try {
                pieces(channel);
                ADD_FAILURE() << "no failure";
            } catch (const common::run_error& e) {
                EXPECT_EQ(e.number(), common::error_number::device_fault);
                EXPECT_EQ(e.where(), (common::code_location{
                                         file, static_cast<std::uint16_t>(lines[c.piece])}));
                // Details that the device added must survive when the error is given the place of
                // its piece.
                ASSERT_TRUE(e.printer_failure_details());
                EXPECT_EQ(e.printer_failure_details()->reason, "fault");
            }
            EXPECT_EQ(device.bytes.size(), c.fail_at);
            EXPECT_EQ(channel.printer_copies_ended(), 0u);
            device.fail_at.reset();
            EXPECT_EQ(column_of(channel, device), c.column);
        }
    }
}

TEST(CopyLedger, CountsTheCopiesWithinTheBytesTheFarEndHasAndForgetsThem) {
    printer::copy_ledger ledger;
    for (int i = 0; i < 3; ++i) {
        // A copy ends where the bytes handed so far stop: at 10, 20 and 30, then at 40 and 50 for
        // the last two, of which nothing past 34 is written.
        ledger.handed(10);
        ledger.wrote(10);
        ledger.end_copy();
    }
    ledger.handed(10); // a fourth copy cut short: 4 of its bytes written
    ledger.wrote(4);
    ledger.end_copy();
    ledger.handed(10); // a fifth kept back, none of it written
    ledger.end_copy();
    EXPECT_EQ(ledger.ended(), 5u);
    EXPECT_EQ(ledger.written_whole(), 3u);
    // One ledger serves all looks, so their order matters: 20 comes after 29, and the count stays
    // at 2. The copy cut short and the one kept back stay in flight to the end, so in_flight()
    // never falls below 2.
    const struct {
        std::uint64_t certain;  // bytes the far end has for certain
        std::size_t copies;     // copies certain
        std::size_t within_all; // copies wholly within every byte written
    } looks[] = {{0, 0, 3}, {9, 0, 3}, {10, 1, 3}, {29, 2, 3}, {20, 2, 3}, {30, 3, 3}, {34, 3, 3}};
    for (std::size_t i = 0; i < std::size(looks); ++i) {
        ledger.certain_up_to(looks[i].certain);
        EXPECT_EQ(ledger.certain(), looks[i].copies) << "case " << i;
        EXPECT_EQ(ledger.whole_within(ledger.written()), looks[i].within_all) << "case " << i;
        EXPECT_EQ(ledger.in_flight(), 5 - looks[i].copies) << "case " << i;
    }
    // By size alone 19 bytes hold one copy, but the answer does not go below the copies already
    // certain.
    EXPECT_EQ(ledger.whole_within(19), 3u); // all three are certain by now
}

TEST(CopyLedger, HoldsOnlyTheCopiesInFlightHoweverLongTheBatch) {
    printer::copy_ledger ledger;
    for (int i = 0; i < 1'000'000; ++i) {
        ledger.handed(85);
        ledger.wrote(85);
        ledger.end_copy();
        // The far end lags 850 bytes behind, ten copies of 85. The minimum keeps the unsigned
        // difference at 0 while fewer bytes than that are written.
        ledger.certain_up_to(ledger.written() - std::min<std::uint64_t>(ledger.written(), 850));
        ASSERT_LE(ledger.in_flight(), 10u) << "copy " << i;
    }
    EXPECT_EQ(ledger.ended(), 1'000'000u);
    // All but the last copy fit in these bytes, while only 999,990 are certain: the other nine are
    // counted from those in flight.
    EXPECT_EQ(ledger.whole_within(ledger.written() - 85), 999'999u);
}

} // namespace
