// The entry screen, the label text and its confirmation, at a real terminal.

#include "e2e/program_fixture.h"

#include <string>

namespace e2e {
namespace {

using entry = program_test;

TEST_F(entry, shows_the_banner_and_the_entry_screen) {
    start();
    for (int r = 1; r <= 6; ++r) {
        for (int c = 1; c <= 79; ++c) {
            const cell banner = s().at(r, c);
            ASSERT_EQ(banner.fg, 8) << "row " << r << " column " << c;
            ASSERT_EQ(banner.bg, 6) << "row " << r << " column " << c;
        }
        EXPECT_EQ(s().at(r, 80).bg, 0) << "the banner is 79 columns wide, row " << r;
    }
    EXPECT_EQ(s().row(3),
              "     Ostrevankalis" + std::string(49, ' ') + "v 2.0" + std::string(8, ' '));
    for (int r = 7; r <= 25; ++r) {
        if (r != 14 && r != 16 && r != 18) {
            EXPECT_EQ(trimmed(s(), r), "") << "row " << r;
        }
    }
    EXPECT_EQ(trimmed(s(), 14), std::string(30, '-'));
    EXPECT_EQ(trimmed(s(), 16), entry_prompt);
    EXPECT_EQ(s().at(16, 1).fg, 15);
    EXPECT_EQ(trimmed(s(), 18), entry_hint);
    EXPECT_EQ(s().at(18, 1).fg, 7);
    for (int c = 13; c <= 20; ++c) {
        EXPECT_EQ(s().at(18, c).fg, 0) << "key cap, column " << c;
        EXPECT_EQ(s().at(18, c).bg, 7) << "key cap, column " << c;
    }
    EXPECT_EQ(s().at(18, 21).bg, 0);
    EXPECT_EQ(s().shape(), cursor_shape::underline);
    EXPECT_FALSE(s().alternate_screen());
}

TEST_F(entry, shows_the_text_back_underlined_and_asks_whether_it_is_correct) {
    start();
    s().type("PUMP 3");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 7}; })) << s().dump();
    EXPECT_EQ(trimmed(s(), 13), "PUMP 3");
    enter_label("");
    EXPECT_EQ(trimmed(s(), 13), "PUMP 3");
    EXPECT_EQ(trimmed(s(), 14), "------") << "the guide is wiped, the underline stands";
    EXPECT_EQ(trimmed(s(), 16), shown(confirm_prompt));
    EXPECT_EQ(trimmed(s(), 18), "") << "the hint is gone";
    EXPECT_EQ(s().bells(), 0);
}

TEST_F(entry, backspace_edits_the_text_before_it_is_taken) {
    start();
    s().type("PUMX");
    s().key("Backspace");
    s().type("P 3");
    enter_label("");
    EXPECT_EQ(trimmed(s(), 13), "PUMP 3");
    EXPECT_EQ(trimmed(s(), 14), "------");
}

TEST_F(entry, no_starts_again_and_another_reply_rings_and_asks_again) {
    start();
    enter_label("VALVE");
    // Anything but Y, y, N and n: the bell, row 16 cleared, the question again.
    for (const char* reply : {"", " y", "x", "?"}) {
        answer_other(reply, 16, confirm_prompt);
        EXPECT_EQ(trimmed(s(), 16), shown(confirm_prompt)) << "reply '" << reply << "'";
    }
    answer("no thanks", 16, entry_prompt, {13, 1});
    EXPECT_EQ(trimmed(s(), 13), "");
    EXPECT_EQ(trimmed(s(), 14), std::string(30, '-'));
    EXPECT_EQ(trimmed(s(), 18), entry_hint);
    enter_label("PUMP 4");
    EXPECT_EQ(trimmed(s(), 14), "------");
}

TEST_F(entry, an_empty_text_clears_the_work_area_and_ends) {
    start();
    s().key("Enter");
    expect_ended_cleanly();
    for (int r = 13; r <= 23; ++r) {
        EXPECT_EQ(trimmed(s(), r), "") << "row " << r;
    }
    EXPECT_EQ(trimmed(s(), 3), "     Ostrevankalis" + std::string(49, ' ') + "v 2.0");
    EXPECT_EQ(s().cursor(), (position{22, 1}));
    EXPECT_EQ(printer.received(), "") << "nothing printed, the printer never touched";
}

TEST_F(entry, a_long_text_wraps_and_pushes_the_underline_down) {
    start();
    const std::string text(100, 'x');
    enter_label(text);
    EXPECT_EQ(s().row(13), std::string(80, 'x'));
    // The text's tail covers part of the guide; the wipe after Enter went to the row below it.
    EXPECT_EQ(trimmed(s(), 14), std::string(20, 'x') + std::string(10, '-'));
    EXPECT_EQ(s().row(15), std::string(80, '-'));
    EXPECT_EQ(trimmed(s(), 16).substr(0, 25), shown(confirm_prompt));
}

TEST_F(entry, control_characters_and_accents_show_as_their_glyphs) {
    start();
    s().key("Ctrl-a");
    s().type("é½");
    enter_label("");
    EXPECT_EQ(s().text(13, 1, 3), "☺é½");
    EXPECT_EQ(s().row_cp437(13).substr(0, 3), "\x01\x82\xab");
    EXPECT_EQ(trimmed(s(), 14), "---");
}

} // namespace
} // namespace e2e
