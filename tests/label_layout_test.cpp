/*
 * Pins the exact bytes that print_label sends for a label: a three-line box holding the text
 * twice, broken so that no printer line passes 80 characters. Each test gets its bytes from
 * printed, which runs the layout against a recording device, and compares them with boxes spelled
 * out by hand or made by box_of. For a text of n characters the box is 2n + 16 wide, so 32 is the
 * last length that fits one printer line.
 */
#include "printer/printer_channel.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

using printer_support::label_width_of;
using printer_support::recording_device;
using workflow::print_label;

std::string text_of_length(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(static_cast<char>('A' + i % 26));
    }
    return text;
}

// The box of a text as the operator sees it, written out here as the format it pins: the top
// border, the text line, the bottom border, without line ends.
std::array<std::string, 3> box_of(const std::string& text) {
    const std::string border = "+" + std::string(2 * text.size() + 14, '-') + "+";
    return {border, "|  " + text + std::string(10, ' ') + text + "  |", border};
}

// All copies go through one channel, so state left over from one label would show in the next. The
// bytes are copied out before the channel is destroyed.
std::string printed(const std::string& text, int copies = 1) {
    recording_device device;
    printer::printer_channel channel(device);
    for (int i = 0; i < copies; ++i) {
        print_label(channel, text, label_width_of(text));
    }
    return device.bytes;
}

// The printer's lines, each of which must end in CR LF.
std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Searching for the pair leaves a lone CR or LF inside the line, where the caller can look
        // for it. Two pairs in a row give an empty line, which is kept.
        const auto cr = bytes.find("\r\n", start);
        if (cr == std::string::npos) {
            ADD_FAILURE() << "bytes after the last line end: " << bytes.substr(start);
            break;
        }
        lines.push_back(bytes.substr(start, cr - start));
        start = cr + 2;
    }
    return lines;
}

TEST(PrintLabel, DrawsTheBox) {
    const struct {
        std::string text;
        std::array<std::string, 3> lines;
    } cases[] = {
        {"PUMP 3",
         {"+--------------------------+", "|  PUMP 3          PUMP 3  |",
          "+--------------------------+"}},
        {"A", {"+----------------+", "|  A          A  |", "+----------------+"}},
        {"   ", {"+--------------------+", "|                    |", "+--------------------+"}},
        {"a+-|b",
         {"+------------------------+", "|  a+-|b          a+-|b  |",
          "+------------------------+"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& lines = cases[i].lines;
        EXPECT_EQ(printed(cases[i].text), lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n")
            << "case " << i;
    }
}

TEST(PrintLabel, BreaksLongLinesAtThePieces) {
    // Lengths past 66 worked out by hand from the column rules: the printer's lines of the
    // border and of the text line.
    const std::map<std::size_t, std::pair<std::vector<std::size_t>, std::vector<std::string>>>
        long_texts = {
            // n: border line lengths, text line pieces (T is the text, digits a run of spaces)
            {67, {{80, 70}, {"|  T10", "T  |"}}},
            {68, {{80, 72}, {"|  T9", "1T  |"}}},
            {72, {{80, 80, 0}, {"|  T5", "5T  |", ""}}},
            {73, {{80, 80, 2}, {"|  T4", "6T", "  |"}}},
            {77, {{80, 80, 10}, {"|  T", "10", "T  |", ""}}},
            {78, {{80, 80, 12}, {"|  ", "T  ", "8", "T  ", "|"}}},
            {80, {{80, 80, 16}, {"|  ", "T", "10", "T", "  |"}}},
        };
    const auto expand = [](const std::string& piece, const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] == 'T') {
                out += text;
            } else if (std::isdigit(static_cast<unsigned char>(piece[i]))) {
                std::size_t end = i;
                while (end < piece.size() && std::isdigit(static_cast<unsigned char>(piece[end]))) {
                    ++end;
                }
                out += std::string(std::stoul(piece.substr(i, end - i)), ' ');
                // Stays on the last digit because the loop's own step moves on; otherwise the T of
                // 5T would be skipped.
                i = end - 1;
            } else {
                out += piece[i];
            }
        }
        return out;
    };

    for (std::size_t n = 1; n <= 80; ++n) {
        SCOPED_TRACE(testing::Message() << "case n=" << n);
        const auto text = text_of_length(n);
        const auto box = box_of(text);
        const auto& border = box[0];
        const auto bytes = printed(text);
        const auto lines = split_lines(bytes);

        // Whatever the length: the box arrives whole, in order, in lines of at most 80.
        std::string joined;
        for (const auto& line : lines) {
            EXPECT_LE(line.size(), 80u);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a lone CR or LF";
            joined += line;
        }
        EXPECT_EQ(joined, box[0] + box[1] + box[2]);

        std::vector<std::string> border_lines, text_lines;
        if (n <= 31) {
            border_lines = {border};
            text_lines = {box[1]};
        } else if (n == 32) {
            // 2 * 32 + 16 fills the line exactly, and an empty line is then expected after it. The
            // expectations below rest on this width, so a mismatch ends the test.
            ASSERT_EQ(border.size(), 80u);
            border_lines = {border, ""};
            text_lines = {box[1], ""};
        } else if (n == 33) {
            // At 82 characters the border breaks at 80, but the text line breaks at 79, after the
            // second copy (3 + 33 + 10 + 33), so that the closing piece stays whole.
            border_lines = {"+-" + std::string(78, '-'), "-+"};
            text_lines = {box[1].substr(0, 79), "  |"};
        } else if (n <= 66) {
            // From 34 on the second copy no longer fits, as 3 + 34 + 10 + 34 is 81, and it starts
            // the next line. The first then has n + 13 characters, at most 79.
            border_lines = {border.substr(0, 80), border.substr(80)};
            EXPECT_EQ(border_lines[1].size(), 2 * n - 64);
            text_lines = {"|  " + text + std::string(10, ' '), text + "  |"};
        } else {
            const auto found = long_texts.find(n);
            if (found == long_texts.end()) {
                continue;
            }
            std::size_t at = 0;
            for (const auto length : found->second.first) {
                // A length of 0 works at the very end: for 72, at has reached 160, the border's
                // size, where substr gives an empty string instead of throwing.
                border_lines.push_back(border.substr(at, length));
                at += length;
            }
            for (const auto& piece : found->second.second) {
                text_lines.push_back(expand(piece, text));
            }
        }
        std::vector<std::string> expected = border_lines;
        expected.insert(expected.end(), text_lines.begin(), text_lines.end());
        expected.insert(expected.end(), border_lines.begin(), border_lines.end());
        EXPECT_EQ(lines, expected);
    }
}

TEST(PrintLabel, LengthsThatTheBoxIsKnownBy) {
    // One letter: 60 bytes in all; 40 letters: the text line as 53 and 43 characters.
    EXPECT_EQ(printed("A"), "+----------------+\r\n|  A          A  |\r\n+----------------+\r\n");
    EXPECT_EQ(printed("A").size(), 60u);

    const auto lines = split_lines(printed(text_of_length(40)));
    // The border of 96 characters takes two lines, which puts the text line at indexes 2 and 3; a
    // shorter list must not be indexed.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].size(), 53u);
    EXPECT_EQ(lines[3].size(), 43u);
}

TEST(PrintLabel, CopiesFollowBackToBack) {
    // The lengths take in one-line boxes, the exact fit at 32 and several kinds of break, so a
    // column count carried into the second copy would shift its breaks.
    for (const std::size_t n : {1u, 6u, 32u, 33u, 40u, 77u}) {
        const auto text = text_of_length(n);
        EXPECT_EQ(printed(text, 2), printed(text) + printed(text)) << "case n=" << n;
    }
}

} // namespace
