#include "frame/error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
        EXPECT_EQ(report,
                  std::string("\r\n") + c.text + " in module KESTRA   at address 1A2B:00C4\r\n")
            << "number " << c.number;
    }
}

TEST(ErrorReport, LongestReportRowFitsTheScreen) {
    const std::string report = frame::error_report(62, {0xFFFF, 0xFFFF});
    EXPECT_EQ(report.size() - 4, 62u); // without the two CR LF pairs
}

TEST(ErrorReport, LocationIsStableAndNamesFileAndLine) {
    const auto here = common::code_location::of();
    const auto again = common::code_location::of();
    EXPECT_EQ(here.segment, again.segment);
    EXPECT_EQ(again.offset, here.offset + 1);
    EXPECT_EQ(here.segment, common::code_location::file_number("tests/error_report_test.cpp"));
    EXPECT_NE(here.segment, common::code_location::file_number("workflow.cpp"));
}

} // namespace
