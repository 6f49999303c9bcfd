// The printing dialogue end to end: the paper prompt, printing, printing again, another label,
// and the fitting instructions, with a pseudo-terminal as the printer.

#include "e2e/program_fixture.h"

#include <string>

namespace e2e {
namespace {

// Takes the program from a confirmed label through printing and its questions to the exit,
// comparing rows of the screen with the bytes that reached the printer. A typical case runs start,
// confirm_label, a key at the paper prompt, then wait_for_again before it replies to the reprint
// question. The count given to wait_for_again is the test's running total, since received() keeps
// the bytes of earlier labels too. Cases about keys typed during printing hold the printer first
// and release it later, so that the printing notice stands while they type.
class printing : public program_test {
protected:
    // Until the label has reached the printer and the reprint question waits.
    void wait_for_again(std::size_t printed) {
        // The size is a lower bound, so extra bytes pass here; the callers compare the content
        // afterwards where it matters.
        ASSERT_TRUE(s().wait_until([&] {
            return printer.received().size() >= printed && s().row(16).starts_with(again_prompt) &&
                   s().cursor_visible() && s().cursor() == after(16, again_prompt);
        })) << s().dump();
    }
};

TEST_F(printing, the_road_of_one_label) {
    start();
    confirm_label("PUMP 3");
    EXPECT_EQ(trimmed(s(), 13), "PUMP 3");
    EXPECT_EQ(trimmed(s(), 14), "------");
    // Only the first 38 columns are compared, because the paper prompt does not clear the rest of
    // the confirmation line.
    EXPECT_EQ(s().row(16).substr(0, 38), paper_prompt);
    EXPECT_EQ(trimmed(s(), 17), "");
    EXPECT_EQ(trimmed(s(), 18), paper_hint);
    EXPECT_EQ(s().at(18, 7).bg, 7) << "the key cap";
    EXPECT_FALSE(s().cursor_visible()) << "the mark shows only while a line is edited";
    EXPECT_EQ(printer.received(), "") << "nothing is printed before a key";

    s().key("Enter");
    wait_for_again(90);
    EXPECT_EQ(printer.received(), label_bytes("PUMP 3"));
    // The literal pins the length independently of label_bytes, which supplies the expected
    // content above.
    EXPECT_EQ(printer.received().size(), 90u);
    EXPECT_EQ(trimmed(s(), 16), shown(again_prompt));
    EXPECT_EQ(trimmed(s(), 18), "");

    answer("n", 16, another_prompt, after(16, another_prompt));
    EXPECT_EQ(trimmed(s(), 13), "PUMP 3") << "the text stays while the next label is asked";
    EXPECT_EQ(trimmed(s(), 14), "------");

    answer("n", 21, end_prompt, after(21, end_prompt));
    EXPECT_EQ(trimmed(s(), 13), instruction_1);
    EXPECT_EQ(trimmed(s(), 14), "");
    EXPECT_EQ(trimmed(s(), 15), instruction_2);
    EXPECT_EQ(trimmed(s(), 16), "");
    EXPECT_EQ(trimmed(s(), 17), instruction_3);
    for (int r : {18, 19, 20, 22, 23}) {
        EXPECT_EQ(trimmed(s(), r), "") << "row " << r;
    }

    s().key("Enter");
    expect_ended_cleanly();
    EXPECT_EQ(s().cursor(), (position{22, 1}));
    EXPECT_EQ(trimmed(s(), 21), "");
    EXPECT_EQ(trimmed(s(), 17).size(), 76u);
    EXPECT_EQ(printer.received(), label_bytes("PUMP 3")) << "nothing more at the end";
}

TEST_F(printing, several_labels_and_a_reprint_reach_the_printer_back_to_back) {
    start();
    confirm_label("PUMP 3");
    s().key("Enter");
    wait_for_again(90);
    s().type("yes");
    s().key("Enter");
    // Two copies of 90 bytes. The old question may still be on the screen as last read, so without
    // the higher total this wait could end before the second copy is printed.
    wait_for_again(180);
    answer("n", 16, another_prompt, after(16, another_prompt));
    answer("y", 16, entry_prompt, {13, 1});
    // Row 16 holds the entry prompt, and rows 14 and 18 are left out of the check; row 13 must
    // have lost the old label.
    for (int r = 13; r <= 23; ++r) {
        if (r != 14 && r != 16 && r != 18) {
            EXPECT_EQ(trimmed(s(), r), "") << "row " << r;
        }
    }
    confirm_label("A");
    s().key("x");
    wait_for_again(180 + 60);
    answer("N", 16, another_prompt, after(16, another_prompt));
    answer("N", 21, end_prompt, after(21, end_prompt));
    s().type("done");
    s().key("Enter");
    expect_ended_cleanly();
    EXPECT_EQ(trimmed(s(), 22), "") << "the hand-back erases from the cursor on";
    EXPECT_EQ(printer.received(), label_bytes("PUMP 3") + label_bytes("PUMP 3") + label_bytes("A"));
}

TEST_F(printing, an_empty_text_after_labels_ends_without_instructions) {
    start();
    confirm_label("B");
    s().key("Enter");
    wait_for_again(60);
    answer("n", 16, another_prompt, after(16, another_prompt));
    answer("y", 16, entry_prompt, {13, 1});
    s().key("Enter");
    expect_ended_cleanly();
    for (int r = 13; r <= 23; ++r) {
        EXPECT_EQ(trimmed(s(), r), "") << "row " << r;
    }
}

TEST_F(printing, invalid_replies_ring_and_clear_the_rows_of_their_question) {
    start();
    confirm_label("C");
    s().key("Enter");
    wait_for_again(60);

    // Again clears row 16 only after an invalid reply.
    answer_other("maybe", 16, again_prompt);
    EXPECT_EQ(trimmed(s(), 16), shown(again_prompt));

    answer("n", 16, another_prompt, after(16, another_prompt));
    // Another clears rows 16-23 before every asking: a reply long enough to run onto row 17
    // is gone when the question comes back.
    answer_other(std::string(60, 'z'), 16, another_prompt);
    // The prompt takes 41 of the 80 columns, so 39 of the 60 z's fit on row 16 and 21 run onto row
    // 17. The clear blanks columns 1 to 79, which leaves 38 spaces after the prompt and one z.
    EXPECT_EQ(s().row(16), std::string(another_prompt) + std::string(38, ' ') + "z")
        << "a clear writes 79 blanks: column 80 keeps what the reply left there";
    EXPECT_EQ(trimmed(s(), 17), "");
    EXPECT_EQ(trimmed(s(), 13), "C");
    EXPECT_EQ(printer.received(), label_bytes("C"));
}

TEST_F(printing, a_long_reply_stays_visible_behind_a_shorter_message) {
    start();
    enter_label("D");
    const std::string reply = "yes, that is exactly the right text";
    s().type(reply);
    s().key("Enter");
    // Waits on the hint in row 18, since row 16 keeps part of the old line and is what the test
    // examines.
    ASSERT_TRUE(s().wait_until([&] { return s().row(18).starts_with(paper_hint); })) << s().dump();
    const std::string asked = std::string(confirm_prompt) + reply;
    // The new message covers columns 1 to 38; the confirmation question and its reply still show
    // from column 39.
    EXPECT_EQ(trimmed(s(), 16), std::string(paper_prompt) + asked.substr(38));
}

class paper_prompt_key : public printing, public ::testing::WithParamInterface<const char*> {};

TEST_P(paper_prompt_key, starts_printing) {
    start();
    confirm_label("E");
    s().key(GetParam());
    wait_for_again(60);
    EXPECT_EQ(printer.received(), label_bytes("E"));
}

// Ctrl-c counts as an ordinary key here and starts the label, whereas at the reprint question it
// is a break.
INSTANTIATE_TEST_SUITE_P(any_key, paper_prompt_key,
                         ::testing::Values("Enter", "x", "Esc", "F1", "Ctrl-c"));

TEST_F(printing, a_dropped_key_at_the_paper_prompt_does_not_start_printing) {
    start();
    confirm_label("F");
    s().key("Ctrl-Up");
    // The quiet spell gives a wrongly accepted key time to show itself before the printer is found
    // empty.
    ASSERT_TRUE(s().wait_quiet(300ms));
    EXPECT_EQ(printer.received(), "");
    EXPECT_TRUE(s().row(18).starts_with(paper_hint));
    s().key("Enter");
    wait_for_again(60);
}

TEST_F(printing, keys_typed_while_printing_are_thrown_away) {
    start();
    confirm_label("G");
    // Held before Enter, or the label could be out before the keys below are typed.
    printer.hold();
    s().key("Enter");
    ASSERT_TRUE(s().wait_until([&] { return s().row(16).starts_with(printing_notice); }))
        << s().dump();
    EXPECT_EQ(s().at(16, 1).fg, 15);
    s().type("n");
    s().key("Enter");
    ASSERT_TRUE(s().wait_quiet(200ms));
    EXPECT_TRUE(s().row(16).starts_with(printing_notice)) << "the label is still going out";
    printer.release();
    wait_for_again(60);
    // A reply that survived would move on to the next question only after this prompt appeared, so
    // the screen must stay quiet before it is checked again.
    ASSERT_TRUE(s().wait_quiet(300ms));
    EXPECT_EQ(trimmed(s(), 16), shown(again_prompt)) << "no reply was taken";
    EXPECT_EQ(s().cursor(), after(16, again_prompt));
}

TEST_F(printing, a_dropped_key_stops_the_throwing_away) {
    start();
    confirm_label("H");
    printer.hold();
    s().key("Enter");
    ASSERT_TRUE(s().wait_until([&] { return s().row(16).starts_with(printing_notice); }))
        << s().dump();
    // Ctrl-Up is dropped by the keyboard; what follows it reaches the next reply.
    s().key("Ctrl-Up");
    s().type("n");
    s().key("Enter");
    ASSERT_TRUE(s().wait_quiet(200ms));
    printer.release();
    // The kept reply answers the reprint question at once, so that question may pass unseen; the
    // test waits for the one after it.
    ASSERT_TRUE(wait_for_prompt(16, another_prompt, after(16, another_prompt))) << s().dump();
    EXPECT_EQ(printer.received(), label_bytes("H"));
}

} // namespace
} // namespace e2e
