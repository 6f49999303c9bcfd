/*
 * Checks console::keyboard against a scripted key source, so no test waits for a real key press.
 * The tests queue keys, call the keyboard and compare the strings it returns, or look at what is
 * still in the queue. A pause is a flag on a queued key, which hides an ordinary key from
 * key_waiting until wait_for_input clears it. A script that would block or loop for ever throws
 * std::logic_error instead, which fails the test.
 */
#include "common/run_error.h"
#include "console/key.h"
#include "console/key_source.h"
#include "console/keyboard.h"
#include "console/screen.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using console::key;
namespace scan = console::scan;

// Keys the operator has typed. A key marked as after a pause is not waiting yet: it arrives only
// when the program waits for it. The end of the input, once reached, stays.
class queued_keys : public console::key_source {
public:
    void type(key k) { keys_.push_back({k, false}); }
    void type_after_pause(key k) { keys_.push_back({k, true}); }

    // Looks at the front entry only, so a paused key also holds back the keys queued behind it.
    // The end of the input counts as waiting even when it was queued after a pause.
    bool key_waiting() override {
        return !keys_.empty() && (!keys_.front().after_pause || is_end(keys_.front().k));
    }

    key take_key() override {
        if (keys_.empty()) {
            throw std::logic_error("the test would wait for ever");
        }
        const key k = keys_.front().k;
        // The end is never popped, so it can be taken again and again; the 101st take throws,
        // which stops a caller that loops on it.
        if (!is_end(k)) {
            keys_.pop_front();
        } else if (++ends_taken_ > 100) {
            throw std::logic_error("the end of the input taken over and over");
        }
        return k;
    }

    void wait_for_input() override {
        if (!keys_.empty()) {
            keys_.front().after_pause = false;
        }
    }

    std::size_t left() const { return keys_.size(); }

private:
    struct entry {
        key k;
        bool after_pause;
    };
    static bool is_end(key k) { return k.type == key::kind::end_of_input; }
    std::deque<entry> keys_;
    int ends_taken_ = 0;
};

// Built from a list of characters, because a string made from a plain literal would end at the
// leading zero byte. Code 0x48 gives the two bytes 0x00 0x48.
std::string extended(std::uint8_t scan_code) {
    return std::string{'\0', static_cast<char>(scan_code)};
}

class keyboard_test : public testing::Test {
protected:
    console::screen scr;
    queued_keys keys;
    // Declared last: members are initialised in order, and the keyboard is built from the two
    // above.
    console::keyboard kb{scr, keys};
};

TEST_F(keyboard_test, poll_key_takes_one_key_without_waiting) {
    struct poll_case {
        const char* name;
        std::vector<key> typed;
        std::vector<std::string> polls; // what each call returns, in order
    };
    const poll_case cases[] = {
        {"nothing typed", {}, {""}},
        {"y", {key::character('y')}, {"y", ""}},
        {"Up", {key::extended(scan::up)}, {extended(0x48), ""}},
        {"Ctrl-C is only a character", {key::character(3)}, {"\x03", ""}},
        {"Ctrl-Break is skipped", {key::ctrl_break(), key::character('y')}, {"y", ""}},
        {"Ctrl-Break alone", {key::ctrl_break()}, {""}},
        {"Home, F1, Alt-F12",
         {key::extended(scan::home), key::extended(scan::f1), key::extended(scan::alt_f12)},
         {extended(71), extended(59), extended(0x8C), ""}},
        {"a dropped key gives one empty answer",
         {key::dropped(), key::character('a'), key::character('b')},
         {"", "a", "b", ""}},
        {"an extended key the keyboard does not pass on is dropped",
         {key::extended(0x4C), key::character('a')},
         {"", "a"}},
        {"code 253 like any other", {key::character(253)}, {"\xFD"}},
        {"a refused text character is a key press but neither Ctrl-C nor Enter",
         {key::refused_text(3), key::refused_text(13)},
         {" ", " ", ""}},
    };
    for (const poll_case& c : cases) {
        SCOPED_TRACE(c.name);
        queued_keys q;
        console::keyboard board(scr, q);
        for (const key k : c.typed) {
            q.type(k);
        }
        // A closing "" in a case shows that nothing was left over. That poll has to ask
        // key_waiting first, since taking from the empty queue throws.
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            EXPECT_EQ(board.poll_key(), c.polls[i]) << "poll " << i;
        }
    }
}

// The flush before every reply stops at a dropped key and leaves the rest for the reply.
TEST_F(keyboard_test, dropped_key_leaves_the_keys_behind_it_waiting) {
    keys.type(key::dropped());
    keys.type(key::character('n'));
    EXPECT_EQ(kb.poll_key(), "");
    // An empty answer can also mean that no key was waiting, so the queue itself has to show that
    // 'n' is still there.
    EXPECT_TRUE(keys.key_waiting());
    keys.type(key::character(13));
    EXPECT_EQ(kb.read_line(""), "n");
}

TEST_F(keyboard_test, poll_key_at_the_end_of_input_raises_end_of_input) {
    keys.type(key::character('y'));
    keys.type(key::end_of_input());
    EXPECT_EQ(kb.poll_key(), "y");
    try {
        kb.poll_key();
        ADD_FAILURE() << "poll_key returned";
    } catch (const common::run_error& e) {
        EXPECT_EQ(e.which(), common::run_error::kind::end_of_input);
    }
}

TEST_F(keyboard_test, wait_for_input_waits_for_the_next_key) {
    keys.type_after_pause(key::character('a'));
    EXPECT_EQ(kb.poll_key(), "");
    kb.wait_for_input();
    EXPECT_EQ(kb.poll_key(), "a");
}

TEST_F(keyboard_test, discard_keys_throws_away_what_waits) {
    keys.type(key::character('a'));
    keys.type(key::extended(scan::up));
    keys.type_after_pause(key::character('c'));
    kb.discard_keys();
    // Only 'c' is left: its pause hides it, so the discarding ends there.
    EXPECT_EQ(keys.left(), 1u);
    EXPECT_FALSE(keys.key_waiting());
}

TEST_F(keyboard_test, discard_keys_stops_at_the_end_of_input) {
    keys.type(key::character('a'));
    keys.type(key::end_of_input());
    // The end keeps reporting itself as waiting, so discarding until nothing waits would run into
    // the throw in take_key.
    EXPECT_NO_THROW(kb.discard_keys());
}

// Every key ends the wait, break keys included, and nothing is left of what was typed before.
TEST_F(keyboard_test, wait_for_key_discards_then_takes_one_key) {
    const key presses[] = {key::character('x'), key::character(3), key::ctrl_break(),
                           key::extended(scan::f1), key::dropped()};
    for (const key press : presses) {
        SCOPED_TRACE(static_cast<int>(press.type) * 256 + press.code);
        queued_keys q;
        console::keyboard board(scr, q);
        q.type(key::character('a'));
        q.type(key::character('b'));
        q.type_after_pause(press);
        // Not paused itself, but hidden behind the press. Getting 'z' next means that 'a' and 'b'
        // were discarded and that the wait took no key beyond the press.
        q.type(key::character('z'));
        board.wait_for_key();
        EXPECT_EQ(board.poll_key(), "z");
    }
}

TEST_F(keyboard_test, wait_for_key_returns_at_the_end_of_input) {
    keys.type(key::end_of_input());
    EXPECT_NO_THROW(kb.wait_for_key());
}

} // namespace
