/*
 * Prints batches of labels from a text spool through a printer channel into devices that only
 * record what they get, then compares the bytes, the counts and the reported failure. The fake
 * devices build on one recording device and fail, or raise a signal, at a chosen byte, so a break
 * can be put anywhere inside a label. The rule that turns a batch's end and the printer's word
 * into a count is checked alone, from a table. The last tests give the standard output device real
 * descriptors: a pipe that is read back, a pipe without a reader, and /dev/full.
 */
#include "common/process_ends.h"
#include "common/run_error.h"
#include "common/text_spool.h"
#include "console/charset.h"
#include "printer/printer_channel.h"
#include "printer/stdout_device.h"
#include "printer_support.h"
#include "workflow/batch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace en = common::error_number;
using printer_support::label_bytes;
using printer_support::recording_device;

// A printer that takes `room` bytes and then fails, and may fail at the end of the run too.
struct failing_device : recording_device {
    // SIZE_MAX is never reached, so a device fails for lack of room only where a case sets a
    // smaller number.
    std::size_t room = SIZE_MAX;
    bool finish_fails = false;
    void write_byte(std::uint8_t b) override {
        // Tested before the byte is recorded, so exactly `room` bytes are kept; with room 0 the
        // very first byte throws.
        if (bytes.size() == room) {
            throw common::run_error::numbered(en::out_of_paper);
        }
        recording_device::write_byte(b);
    }
    void finish() override {
        // Independent of `room`: all the bytes may have been taken and the run still fails here.
        if (finish_fails) {
            throw common::run_error::numbered(en::device_io_error);
        }
    }
    // Only notes the call, so that a test can see that the batch closed its printer, also after a
    // failure.
    void close() override { closed = true; }
    bool closed = false;
};

void spool_all(common::text_spool& spool, const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        spool.append(t);
    }
}

TEST(PrintBatch, PrintsEveryCopyOfEveryTextAsTheDialogueDoes) {
    common::text_spool spool;
    const std::string longest(255, '\xDB');
    spool_all(spool, {"PUMP 3", "\x82\xAB\x01", longest});
    failing_device device;
    printer::printer_channel channel(device);
    std::vector<std::size_t> started;
    // The callback's number runs on through copies and texts, from 1: three texts in two copies
    // give 1 to 6.
    const auto outcome =
        workflow::print_batch(spool, 2, channel, [&](std::size_t k) { started.push_back(k); });

    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.printed, 6u);
    EXPECT_EQ(outcome.total, 6u);
    EXPECT_EQ(started, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    // The copies of one text come out together before the next text begins.
    EXPECT_EQ(device.bytes, printer_support::labels_bytes({"PUMP 3", "PUMP 3", "\x82\xAB\x01",
                                                           "\x82\xAB\x01", longest, longest}));
    EXPECT_TRUE(device.closed);
}

TEST(PrintBatch, CountsOnlyTheLabelsPrintedInFull) {
    // The length of one label in bytes is the unit for `room`: label - 1 breaks off at the first
    // label's last byte, and 2 * label + 5 inside the third, which leaves two printed.
    const std::size_t label = label_bytes("AB").size();
    const struct {
        std::size_t room;
        bool finish_fails;
        std::size_t printed;
        int number;
    } cases[] = {
        {0, false, 0, en::out_of_paper},
        {label - 1, false, 0, en::out_of_paper},
        {label, false, 1, en::out_of_paper}, // the failure is the second label's first byte
        {2 * label + 5, false, 2, en::out_of_paper},
        {SIZE_MAX, true, 2, en::device_io_error}, // a failure at the end fails the last label
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        common::text_spool spool;
        // Three texts in one copy each, so the total stays 3 wherever the batch breaks off.
        spool_all(spool, {"AB", "AB", "AB"});
        failing_device device;
        device.room = cases[i].room;
        device.finish_fails = cases[i].finish_fails;
        printer::printer_channel channel(device);
        const auto outcome = workflow::print_batch(spool, 1, channel);
        // An ASSERT, because the next line reads through `failure`.
        ASSERT_TRUE(outcome.failure) << "case " << i;
        EXPECT_EQ(outcome.failure->number(), cases[i].number) << "case " << i;
        EXPECT_EQ(outcome.printed, cases[i].printed) << "case " << i;
        EXPECT_EQ(outcome.total, 3u) << "case " << i;
        EXPECT_TRUE(device.closed) << "case " << i;
    }
}

// The one rule of a batch's count, from how it ended and what the printer says.
TEST(BatchCount, NeverCountsALabelThePrinterMayNotHave) {
    using workflow::batch_end;
    // Each row gives the end, the printer's word and the count expected. With 4 labels ended, 7
    // taken is cut to 4, which leaves no place for the 3 in doubt; with 1 taken, the 9 in doubt
    // are cut to the 3 that remain.
    const struct {
        batch_end end;
        workflow::printer_word word;
        workflow::batch_count count;
    } cases[] = {
        {batch_end::finished, {.ended = 5, .taken = 5}, {.printed = 5}},
        // a pseudo-terminal: the last copies may have come out, not for certain
        {batch_end::finished, {.ended = 5, .taken = 3, .maybe = 2}, {.printed = 3, .maybe = 2}},
        {batch_end::stopped,
         {.ended = 999, .taken = 471, .maybe = 2},
         {.printed = 471, .maybe = 2}},
        {batch_end::failed, {.ended = 4, .taken = 2}, {.printed = 2}},
        // a device never says more than it was given
        {batch_end::failed, {.ended = 4, .taken = 7, .maybe = 3}, {.printed = 4}},
        {batch_end::stopped, {.ended = 4, .taken = 1, .maybe = 9}, {.printed = 1, .maybe = 3}},
        // everything taken and then a failure: the last one was not printed, it may have been
        {batch_end::failed_at_finish, {.ended = 3, .taken = 3}, {.printed = 2, .maybe = 1}},
        {batch_end::failed_at_finish,
         {.ended = 3, .taken = 1, .maybe = 1},
         {.printed = 1, .maybe = 1}},
        {batch_end::failed_at_finish, {.ended = 0}, {}},
        // a print queue's one job: all of it, or none
        {batch_end::finished, {.ended = 8, .taken = 8, .one_job = true}, {.printed = 8}},
        {batch_end::failed_at_finish, {.ended = 8, .taken = 8, .one_job = true}, {.printed = 0}},
        {batch_end::stopped,
         {.ended = 8, .taken = 5, .maybe = 8, .one_job = true},
         {.printed = 0, .maybe = 8}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto count = workflow::count_of_batch(cases[i].end, cases[i].word);
        EXPECT_EQ(count.printed, cases[i].count.printed) << "case " << i;
        EXPECT_EQ(count.maybe, cases[i].count.maybe) << "case " << i;
    }
}

TEST(BatchStop, AStopSignalEndsTheBatchAtTheNextByte) {
    namespace ends = common::process_ends;
    common::text_spool spool;
    spool_all(spool, {"AB", "CD"});
    // The signal handling must stand before the SIGTERM raised below, whose default action would
    // end the test process.
    ASSERT_TRUE(ends::start({}));
    ends::set_outside_signals(ends::outside_signals::stop_batch);
    struct stopping_device : recording_device {
        void write_byte(std::uint8_t b) override {
            // Asked before the byte is recorded, so the byte after the signal is refused and the
            // size stays where the signal came.
            if (const int sig = ends::stop_signal(); sig != 0) {
                throw common::run_error::stopped_by(sig);
            }
            recording_device::write_byte(b);
            // True once only, as the size grows with each byte: at the third byte of the second
            // label.
            if (bytes.size() == label_bytes("AB").size() + 3) {
                ::raise(SIGTERM); // comes in the middle of the second label
            }
        }
    } device;
    printer::printer_channel channel(device);
    const auto outcome = workflow::print_batch(spool, 1, channel);
    EXPECT_EQ(outcome.stop_signal, SIGTERM);
    // The second label got three bytes and does not count.
    EXPECT_EQ(outcome.printed, 1u);
    EXPECT_EQ(device.bytes.size(), label_bytes("AB").size() + 3);
    char byte = 0;
    EXPECT_EQ(::read(ends::wake_fd(), &byte, 1), 1) << "the wait is woken";
    ends::stop();
}

std::string glyph_of_code(std::uint8_t code) {
    static const auto charset = console::charset::utf8();
    return std::string(charset.glyph(code));
}

TEST(StdoutDevice, SendsEachCopyWholeAsGlyphsAndLineEnds) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    static const auto charset = console::charset::utf8();
    // The lambda needs no capture because `charset` is static, which also makes it outlive the
    // device that calls it.
    printer::stdout_device device([](std::uint8_t code) { return charset.glyph(code); },
                                  printer::device_options{}, p[1]);
    printer::printer_channel channel(device);
    // Nobody reads the pipe until the labels are written, so they must all fit in its buffer, or
    // the write would wait forever.
    workflow::print_label(channel, "\x82\x01", 18);
    workflow::print_label(channel, "X", 16);
    workflow::print_label(channel, "Y", 16); // cut short before its end: not sent
    channel.printer_close();
    ::close(p[1]);

    std::string expected;
    // Carriage returns and line feeds are expected as they are, any other code as its glyph, which
    // may be several bytes: 0x82 is é, two bytes in UTF-8.
    for (const char c : printer_support::labels_bytes({"\x82\x01", "X"})) {
        expected += c == '\r' || c == '\n' ? std::string(1, c)
                                           : glyph_of_code(static_cast<std::uint8_t>(c));
    }
    expected += label_bytes("Y"); // ASCII: the same bytes
    std::string got;
    char buffer[4096];
    // Ends when read() returns 0, which needs the write end closed first; with it open the loop
    // would hang.
    for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    EXPECT_EQ(got, expected);
}

TEST(StdoutDevice, AFailedWriteIsAPrinterFailureOfStandardOutput) {
    int p[2];
    // Writing to a pipe without a reader also raises SIGPIPE, which by default ends the process;
    // EPIPE is seen only where that signal is ignored or blocked.
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]); // nobody reads: EPIPE
    // Every write to /dev/full fails with ENOSPC, so a full disk needs no real one.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const struct {
        int fd;
        int number;
        std::string reason;
    } cases[] = {
        {p[1], en::device_io_error, "Broken pipe"},
        {full, en::out_of_paper, "No space left on device"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        printer::stdout_device device({}, printer::device_options{}, cases[i].fd);
        printer::printer_channel channel(device);
        try {
            // The failure has to come out of this call, not wait for a later close.
            workflow::print_label(channel, "A", 16);
            ADD_FAILURE() << "case " << i << ": no failure";
        } catch (const common::run_error& e) {
            EXPECT_EQ(e.number(), cases[i].number) << "case " << i;
            ASSERT_TRUE(e.printer_failure_details()) << "case " << i;
            EXPECT_EQ(e.printer_failure_details()->printer, "standard output") << "case " << i;
            EXPECT_EQ(e.printer_failure_details()->reason, cases[i].reason) << "case " << i;
        }
    }
    ::close(p[1]);
    ::close(full);
}

} // namespace
