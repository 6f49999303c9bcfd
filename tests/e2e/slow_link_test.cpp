// The terminal's answers over a slow link: the answers to the start's queries come a byte at a
// time, in 7-bit, 8-bit or UTF-8-encoded C1 form, while the operator types a digit at the entry
// screen; the terminal puts a key typed while an answer goes out after that answer, as one link
// carries both. Every cell: the digit is typed, nothing of an answer is, and the end puts back
// what the terminal answered and leaves nothing for the shell.

#include "e2e/program_fixture.h"

#include <chrono>
#include <iostream>
#include <string>

namespace e2e {
namespace {

enum class form { seven_bit, eight_bit, utf8_c1 };

struct link_case {
    const char* name;
    bool silent;
    std::size_t piece; // 0: the answers in one write
    duration gap;      // between two pieces
    form answers_in;
    duration key_at; // after the queries
};

void PrintTo(const link_case& c, std::ostream* os) {
    *os << c.name;
}

class slow_link : public program_test, public testing::WithParamInterface<link_case> {};

TEST_P(slow_link, types_the_key_and_none_of_the_answers) {
    const link_case& k = GetParam();
    session_options options;
    options.printer = &printer;
    if (k.silent) {
        options.answers.from = terminal_answers::source::nobody;
    } else {
        options.answers.from = terminal_answers::source::harness;
        options.answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
        options.answers.cursor_style = 2;
        options.answers.piece = k.piece;
        options.answers.gap = k.gap;
        options.answers.eight_bit = k.answers_in == form::eight_bit;
        options.answers.utf8_c1 = k.answers_in == form::utf8_c1;
    }
    session = std::make_unique<terminal_session>(options);
    ASSERT_TRUE(s().wait_until([&] { return s().attribute_queries() == 1; })) << s().dump();
    const auto asked = std::chrono::steady_clock::now();
    s().type_later(k.key_at, "5");
    // When it shows, and that once all the answers have come too.
    bool typed = false;
    auto shown = asked;
    s().wait_until(
        [&] {
            if (!typed && s().cursor() == position{13, 2}) {
                typed = true;
                shown = std::chrono::steady_clock::now();
            }
            return typed && !s().answers_pending();
        },
        15s);
    EXPECT_FALSE(s().answers_pending()) << s().dump();
    ASSERT_TRUE(s().wait_quiet(300ms));
    const std::string line = trimmed(s(), 13);
    EXPECT_TRUE(typed) << "the key is lost\n" << s().dump();
    EXPECT_EQ(line, "5") << "no answer is typed";
    EXPECT_EQ(s().bells(), 0);
    s().key("Backspace");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; })) << s().dump();
    s().key("Enter");
    expect_ended_cleanly();
    EXPECT_EQ(s().unread_input(), "") << "nothing is left for the shell";
    EXPECT_EQ(s().private_mode(7), k.silent);
    EXPECT_EQ(s().private_mode(1036), !k.silent);
    EXPECT_EQ(s().cursor_style(), k.silent ? 0 : 2);
    // The measured table, one row a cell.
    std::cout << "slow link | " << k.name << " | key " << (typed ? "typed" : "LOST")
              << " | row 13 '" << line << "' | shown after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shown - asked).count()
              << " ms\n";
}

std::vector<link_case> cells() {
    std::vector<link_case> out;
    const struct {
        const char* name;
        std::size_t piece;
        duration gap;
    } links[] = {{"one_write", 0, 0ms}, {"1ms", 1, 1ms}, {"10ms", 1, 10ms}, {"100ms", 1, 100ms}};
    const struct {
        const char* name;
        form f;
    } forms[] = {{"7bit", form::seven_bit}, {"8bit", form::eight_bit}, {"utf8c1", form::utf8_c1}};
    const struct {
        const char* name;
        duration at;
    } keys[] = {{"key5ms", 5ms}, {"key50ms", 50ms}, {"key500ms", 500ms}};
    static std::vector<std::string> names; // the cases keep pointers into it
    names.reserve(64);
    for (const auto& key : keys) {
        names.push_back(std::string("silent_") + key.name);
        out.push_back({names.back().c_str(), true, 0, 0ms, form::seven_bit, key.at});
        for (const auto& link : links) {
            for (const auto& f : forms) {
                names.push_back(std::string(link.name) + "_" + f.name + "_" + key.name);
                out.push_back({names.back().c_str(), false, link.piece, link.gap, f.f, key.at});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(cells, slow_link, testing::ValuesIn(cells()),
                         [](const testing::TestParamInfo<link_case>& info) {
                             return std::string(info.param.name);
                         });

// An end while the answers are still arriving, a byte every 10 ms: the end waits for the
// sentinel, so what the terminal answered is put back and nothing is left for the shell. At
// 100 ms a byte the answers take longer than the end waits (about 2 s): the wait is bounded,
// and what came by then is put back.
TEST_F(program_test, an_end_while_answers_arrive_waits_for_the_sentinel) {
    for (const auto gap : {10ms, 100ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms a byte");
        session_options options;
        options.printer = &printer;
        options.answers.from = terminal_answers::source::harness;
        options.answers.modes = {{7, 2}, {1036, 1}, {12, 2}};
        options.answers.cursor_style = 2;
        options.answers.piece = 1;
        options.answers.gap = gap;
        session = std::make_unique<terminal_session>(options);
        ASSERT_TRUE(s().wait_until([&] { return s().attribute_queries() == 1; })) << s().dump();
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 1}; })) << s().dump();
        const auto pressed = std::chrono::steady_clock::now();
        s().type_later(0ms, key_bytes("Enter"));
        expect_ended_cleanly();
        const auto took = std::chrono::steady_clock::now() - pressed;
        EXPECT_LT(took, 3s) << "the end's wait is bounded";
        if (gap == 10ms) {
            EXPECT_EQ(s().unread_input(), "") << "nothing is left for the shell";
            EXPECT_EQ(s().private_mode(7), false);
            EXPECT_EQ(s().private_mode(1036), true);
            EXPECT_EQ(s().cursor_style(), 2);
        } else {
            EXPECT_GT(took, 1500ms) << "the end waits while answer bytes arrive";
            EXPECT_EQ(s().private_mode(7), false) << "the first answer came in time";
        }
    }
}

} // namespace
} // namespace e2e
