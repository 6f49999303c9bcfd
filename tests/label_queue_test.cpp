// A label printer's queue in the program, against a private cupsd with the drivers' own PPDs:
// what its printer says of itself, or does not, and the label's text taken back from a copy.

#include "common/run_error.h"
#include "print_servers.h"
#include "printer/cups_device.h"
#include "printer/printer_channel.h"
#include "printer/stock_layout.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace en = common::error_number;

constexpr const char* pt2430_ppd = "ptouch:0/ppd/ptouch-driver/Brother-PT-2430PC-ptouch-pt.ppd";
constexpr const char* lw450_ppd = "dymo:0/cups/model/lw450.ppd";

// The bytes of one copy as the channel hands them to a device.
class copy_recorder final : public printer::printer_device {
public:
    std::string bytes;
    void open() override {}
    void write_byte(std::uint8_t b) override { bytes += static_cast<char>(b); }
    void close() override {}
};

TEST(text_of_label_copy, the_text_of_every_copy_the_channel_lays_out) {
    const std::vector<std::string> texts = {
        "A",   "PUMP 3", std::string(30, 'W'),           std::string(32, 'x'), std::string(33, 'y'),
        "   ", "+-|",    std::string("\x01\xe9\xab", 3), std::string(40, 'z')};
    for (const std::string& text : texts) {
        copy_recorder recorder;
        printer::printer_channel channel(recorder);
        // A copy that starts inside a line, after an earlier one.
        channel.printer_write("12345");
        recorder.bytes.clear();
        workflow::print_label(channel, text, workflow::label_width_for(text.size()));
        EXPECT_EQ(printer::text_of_label_copy(recorder.bytes), text) << text;
    }
    EXPECT_EQ(printer::text_of_label_copy("+--+\r\n|  |\r\n+--+\r\n"), std::nullopt);
    EXPECT_EQ(printer::text_of_label_copy("plain text"), std::nullopt);
}

class label_queue : public ::testing::Test {
protected:
    print_servers::private_cupsd cupsd;

    void SetUp() override {
        if (!cupsd.available()) {
            GTEST_SKIP() << cupsd.why_not();
        }
        ASSERT_TRUE(cupsd.label_drivers_available())
            << "script/bootstrap test installs printer-driver-ptouch, printer-driver-dymo, cups";
    }
};

// A DYMO says what is wrong with its labels (its own keywords); a P-touch says nothing, and its
// time-out says what it may be.
TEST_F(label_queue, the_printers_trouble_in_its_own_words_or_what_it_may_be) {
    const struct {
        const char* queue;
        const char* ppd;
        const char* page_size;
        const char* reason;
        int number;
        const char* said; // in the diagnostic's reason
    } cases[] = {
        {"dymo_empty", lw450_ppd, "PageSize=w54h144", "com.dymo.out-of-paper-error",
         en::out_of_paper, ""},
        {"dymo_size", lw450_ppd, "PageSize=w54h144", "com.dymo.paper-size-error", en::device_fault,
         ""},
        {"pt_offline", pt2430_ppd, "PageSize=tz-24", "offline-report", en::device_timeout,
         "the printer may be out of tape or labels, or hold the wrong stock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        ASSERT_TRUE(cupsd.add_driver_queue(c.queue, c.ppd, {"-o", c.page_size}, c.reason, true))
            << cupsd.log_tail();
        printer::device_options options;
        options.byte_timeout = std::chrono::milliseconds(1500);
        printer::cups_device device(c.queue, options);
        printer::printer_channel channel(device);
        int number = 0;
        std::string reason;
        try {
            workflow::print_label(channel, "F", workflow::label_width_for(1));
        } catch (const common::run_error& error) {
            number = error.number();
            if (const auto& details = error.printer_failure_details()) {
                reason = details->reason;
            }
        }
        channel.printer_close();
        EXPECT_EQ(number, c.number) << reason;
        EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
        EXPECT_EQ(cupsd.active_jobs(c.queue), 0U) << "cancelled, never pending";
    }
}

} // namespace
