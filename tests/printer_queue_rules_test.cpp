// The print queue's rules without a server: what a queue with a driver gets for each byte, which
// queues have a driver, what refuses a job, and how a page holds the labels.

#include "common/run_error.h"
#include "printer/queue_rules.h"

#include <gtest/gtest.h>

#include <cups/ipp.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace en = common::error_number;

TEST(queue_text, code_page_437_as_utf8_with_the_line_ends_kept) {
    const struct {
        unsigned char code;
        const char* text;
    } cases[] = {
        {'A', "A"},       {' ', " "},       {'\r', "\r"},     {'\n', "\n"},
        {0x00, " "},      {0x81, "\u00fc"}, {0xAB, "\u00bd"}, {0x01, "\u263a"},
        {0x08, "\u25d8"}, {0x09, "\u25cb"}, {0x0C, "\u2640"}, {0x1B, "\u2190"},
        {0x7F, "\u2302"}, {0xDB, "\u2588"}, {0xFF, "\u00a0"}, {0xE1, "\u00df"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printer::queue_text(c.code), c.text) << "code " << int(c.code);
    }
    // Every code gives one character, never a control byte but the two line ends.
    for (int b = 0; b < 256; ++b) {
        const std::string text = printer::queue_text(static_cast<std::uint8_t>(b));
        ASSERT_FALSE(text.empty());
        if (b != '\r' && b != '\n') {
            EXPECT_GE(static_cast<unsigned char>(text[0]), 0x20) << "code " << b;
            EXPECT_NE(text, "\x7f") << "code " << b;
        }
    }
}

TEST(queue_has_driver, a_raw_queue_names_no_model_of_its_own) {
    const struct {
        std::optional<std::string> model;
        bool driver;
    } cases[] = {
        {"Local Raw Printer", false},
        {std::nullopt, false},
        {"", false},
        {"Generic PDF Printer", true},
        {"HP LaserJet M404, driverless, cups-filters 1.28.17", true},
        {"Generic CUPS-PDF Printer (no options)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printer::queue_has_driver(c.model), c.driver) << c.model.value_or("(none)");
    }
}

TEST(class_has_driver, only_when_every_printer_of_the_class_has_one) {
    using models = std::vector<std::optional<std::string>>;
    EXPECT_TRUE(printer::class_has_driver(models{"Generic PDF Printer"}));
    EXPECT_TRUE(printer::class_has_driver(models{"Generic PDF Printer", "HP LaserJet M404"}));
    EXPECT_FALSE(printer::class_has_driver(models{"Local Raw Printer"}));
    EXPECT_FALSE(printer::class_has_driver(models{"Generic PDF Printer", "Local Raw Printer"}));
    EXPECT_FALSE(printer::class_has_driver(models{std::nullopt}));
    EXPECT_FALSE(printer::class_has_driver(models{})); // no printer: nothing converts
}

TEST(page_lines, lines_per_page_and_lines_of_a_copy) {
    EXPECT_EQ(printer::lines_per_page(842.0 - 36 - 36, 6), 64); // A4, half-inch margins
    EXPECT_EQ(printer::lines_per_page(719.99, 6), 60);          // Letter, a hair short
    EXPECT_EQ(printer::lines_per_page(720.0, 8), 80);
    EXPECT_EQ(printer::lines_per_page(5.0, 6), 1);
    const struct {
        std::string text;
        int columns;
        int lines;
    } cases[] = {
        {"+--+\r\n|AB|\r\n+--+\r\n", 80, 3},
        {"", 80, 0},
        {"abc", 80, 1},
        {std::string(80, 'x') + "\r\n", 80, 1}, // exactly full: no wrap
        {std::string(81, 'x') + "\r\n", 80, 2}, // wrapped by the filter
        {std::string(80, 'x') + "\r\n", 77, 2}, // A4 with its side margins holds 77
        {"\u00fc\u00bd\r\n", 1, 2},             // characters, not bytes
        {"\r\n\r\n", 80, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(printer::text_lines(cases[i].text, cases[i].columns), cases[i].lines)
            << "case " << i;
    }
}

} // namespace
