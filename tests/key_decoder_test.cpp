#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace console {

// Keys in failure messages.
void PrintTo(const key& k, std::ostream* os) {
    switch (k.type) {
    case key::kind::character:
        *os << "char " << int(k.code);
        break;
    case key::kind::extended:
        *os << "scan 0x" << std::hex << int(k.code) << std::dec;
        break;
    case key::kind::ctrl_break:
        *os << "ctrl-break";
        break;
    case key::kind::dropped:
        *os << "dropped";
        break;
    case key::kind::end_of_input:
        *os << "end";
        break;
    case key::kind::refused_text:
        *os << "refused " << int(k.code);
        break;
    }
}

namespace {

using keys = std::vector<key>;

constexpr key ch(std::uint8_t c) {
    return key::character(c);
}
constexpr key ext(std::uint8_t s) {
    return key::extended(s);
}
constexpr key dropped = key::dropped();

keys drain(key_decoder& d) {
    keys out;
    while (auto k = d.next()) {
        out.push_back(*k);
    }
    return out;
}

// The keys of bytes fed at once, without letting any time pass.
keys decode_now(std::string_view bytes, key_decoder::options opts = {}) {
    key_decoder d(opts);
    d.feed(bytes);
    return drain(d);
}

// The keys of bytes fed at once, then the time-out let pass.
keys decode_settled(std::string_view bytes) {
    key_decoder d;
    d.feed(bytes);
    d.elapse(50);
    EXPECT_EQ(d.pending_bytes(), 0u);
    EXPECT_FALSE(d.has_partial());
    return drain(d);
}

TEST(KeyDecoder, SingleBytesAreKeysAtOnce) {
    const struct {
        std::string bytes;
        key expected;
    } cases[] = {
        {"a", ch('a')},
        {"Z", ch('Z')},
        {" ", ch(' ')},
        {"~", ch('~')},
        {"[", ch('[')},
        {"\x01", ch(1)},
        {"\x03", ch(chr::ctrl_c)},
        {"\t", ch(chr::tab)},
        {"\r", ch(chr::enter)},
        {"\n", ch(chr::ctrl_j)},
        {"\x08", ch(chr::backspace)},
        {"\x7F", ch(chr::backspace)},
        {std::string(1, '\0'), ext(scan::nul)},
        {"\x11", ch(17)},
        {"\x13", ch(19)},
        {"\x1C", ch(chr::ctrl_backslash)},
        {"\x1D", ch(chr::ctrl_right_bracket)},
        {"\x1E", ch(chr::ctrl_caret)},
        {"\x1F", ch(chr::ctrl_minus)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        d.feed(cases[i].bytes);
        EXPECT_FALSE(d.has_partial()) << "case " << i;
        EXPECT_EQ(drain(d), keys{cases[i].expected}) << "case " << i;
    }
}

TEST(KeyDecoder, LineFeedIsEnterInsideTmux) {
    EXPECT_EQ(decode_now("\n", {.inside_tmux = true}), keys{ch(chr::enter)});
    EXPECT_EQ(decode_now("\r", {.inside_tmux = true}), keys{ch(chr::enter)});
}

TEST(KeyDecoder, EscWithACharacter) {
    const struct {
        std::string bytes;
        key expected;
    } cases[] = {
        {"\033q", ext(scan::alt_q)},
        {"\033Q", ext(scan::alt_q)},
        {"\033o", ext(0x18)},
        {"\033p", ext(scan::alt_p)},
        {"\033P", ext(scan::alt_p)},
        {"\033a", ext(scan::alt_a)},
        {"\033L", ext(scan::alt_l)},
        {"\033z", ext(scan::alt_z)},
        {"\033M", ext(scan::alt_m)},
        {"\0331", ext(scan::alt_1)},
        {"\0339", ext(0x80)},
        {"\0330", ext(scan::alt_0)},
        {"\033-", ext(scan::alt_minus)},
        {"\033=", ext(scan::alt_equals)},
        {"\033\r", dropped},       // Alt-Enter
        {"\033\x7F", dropped},     // Alt-Backspace
        {"\033\x08", dropped},     // Alt-Backspace
        {"\033\t", dropped},       // Alt-Tab
        {"\033;", dropped},        // Alt with punctuation
        {"\033 ", dropped},        // Alt-Space
        {"\033\xC3\xA9", dropped}, // Alt-é, one key
        {"\033\xFF", dropped},     // ESC with a byte that is not UTF-8
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(decode_settled(cases[i].bytes), keys{cases[i].expected}) << "case " << i;
    }
}

struct sequence_case {
    const char* terminal;
    std::string bytes;
    key expected;
};

const sequence_case terminal_sequences[] = {
    // xterm, normal and application cursor keys
    {"xterm", "\033[A", ext(scan::up)},
    {"xterm", "\033[B", ext(scan::down)},
    {"xterm", "\033[C", ext(scan::right)},
    {"xterm", "\033[D", ext(scan::left)},
    {"xterm", "\033OA", ext(scan::up)},
    {"xterm", "\033OD", ext(scan::left)},
    {"xterm", "\033[H", ext(scan::home)},
    {"xterm", "\033[F", ext(scan::end)},
    {"xterm", "\033OH", ext(scan::home)},
    {"xterm", "\033OF", ext(scan::end)},
    {"xterm", "\033[2~", ext(scan::ins)},
    {"xterm", "\033[3~", ext(scan::del)},
    {"xterm", "\033[5~", ext(scan::page_up)},
    {"xterm", "\033[6~", ext(scan::page_down)},
    {"xterm", "\033[Z", ext(scan::shift_tab)},
    {"xterm", "\033OP", ext(scan::f1)},
    {"xterm", "\033OS", ext(0x3E)},
    {"xterm", "\033[15~", ext(0x3F)},
    {"xterm", "\033[21~", ext(scan::f10)},
    {"xterm", "\033[23~", ext(scan::f11)},
    {"xterm", "\033[24~", ext(scan::f12)},
    // xterm modifier forms
    {"xterm", "\033[1;2P", ext(scan::shift_f1)},
    {"xterm", "\033[1;5P", ext(scan::ctrl_f1)},
    {"xterm", "\033[1;3P", ext(scan::alt_f1)},
    {"xterm", "\033[1;2S", ext(0x57)},
    {"xterm", "\033[15;2~", ext(0x58)},
    {"xterm", "\033[21;2~", ext(0x5D)},
    {"xterm", "\033[21;5~", ext(0x67)},
    {"xterm", "\033[21;3~", ext(0x71)},
    {"xterm", "\033[23;2~", ext(scan::shift_f11)},
    {"xterm", "\033[24;2~", ext(scan::shift_f12)},
    {"xterm", "\033[23;5~", ext(scan::ctrl_f11)},
    {"xterm", "\033[24;5~", ext(scan::ctrl_f12)},
    {"xterm", "\033[23;3~", ext(scan::alt_f11)},
    {"xterm", "\033[24;3~", ext(scan::alt_f12)},
    {"xterm", "\033[1;6P", ext(scan::ctrl_f1)}, // Ctrl-Shift: Ctrl outranks Shift
    {"xterm", "\033[1;7P", ext(scan::alt_f1)},  // Ctrl-Alt: Alt outranks Ctrl
    {"xterm", "\033[1;5D", ext(scan::ctrl_left)},
    {"xterm", "\033[1;5C", ext(scan::ctrl_right)},
    {"xterm", "\033[1;5H", ext(scan::ctrl_home)},
    {"xterm", "\033[1;5F", ext(scan::ctrl_end)},
    {"xterm", "\033[5;5~", ext(scan::ctrl_page_up)},
    {"xterm", "\033[6;5~", ext(scan::ctrl_page_down)},
    {"xterm", "\033[1;6D", ext(scan::ctrl_left)},
    {"xterm", "\033[1;2A", ext(scan::up)}, // Shift with an editing key is the key
    {"xterm", "\033[1;2H", ext(scan::home)},
    {"xterm", "\033[2;2~", ext(scan::ins)},
    {"xterm", "\033[1;1A", ext(scan::up)},
    {"xterm", "\033[1;2Z", ext(scan::shift_tab)},
    {"xterm", "\033[1;5A", dropped},          // Ctrl-Up
    {"xterm", "\033[1;5B", dropped},          // Ctrl-Down
    {"xterm", "\033[1;3D", dropped},          // Alt-Left
    {"xterm", "\033[1;3A", dropped},          // Alt-Up
    {"xterm", "\033[2;5~", dropped},          // Ctrl-Ins
    {"xterm", "\033[3;5~", dropped},          // Ctrl-Del
    {"xterm", "\033[1;3H", dropped},          // Alt-Home
    {"xterm", "\033[1;5Z", dropped},          // Ctrl-Shift-Tab
    {"xterm", "\033[1;9P", dropped},          // Meta-F1
    {"xterm", "\033O5P", ext(scan::ctrl_f1)}, // the older SS3 form
    {"xterm", "\033O2Q", ext(0x55)},
    // VT220
    {"VT220", "\033[1~", ext(scan::home)},
    {"VT220", "\033[4~", ext(scan::end)},
    {"VT220", "\033[11~", ext(scan::f1)},
    {"VT220", "\033[14~", ext(0x3E)},
    // rxvt
    {"rxvt", "\033[7~", ext(scan::home)},
    {"rxvt", "\033[8~", ext(scan::end)},
    {"rxvt", "\033[7$", ext(scan::home)},
    {"rxvt", "\033[7^", ext(scan::ctrl_home)},
    {"rxvt", "\033[7@", ext(scan::ctrl_home)},
    {"rxvt", "\033[8^", ext(scan::ctrl_end)},
    {"rxvt", "\033[5^", ext(scan::ctrl_page_up)},
    {"rxvt", "\033[6^", ext(scan::ctrl_page_down)},
    {"rxvt", "\033[2$", ext(scan::ins)},
    {"rxvt", "\033[3^", dropped}, // Ctrl-Del
    {"rxvt", "\033[2@", dropped}, // Ctrl-Shift-Ins
    {"rxvt", "\033[a", ext(scan::up)},
    {"rxvt", "\033[d", ext(scan::left)},
    {"rxvt", "\033Oa", dropped}, // Ctrl-Up
    {"rxvt", "\033Ob", dropped}, // Ctrl-Down
    {"rxvt", "\033Oc", ext(scan::ctrl_right)},
    {"rxvt", "\033Od", ext(scan::ctrl_left)},
    {"rxvt", "\033[11^", ext(scan::ctrl_f1)},
    {"rxvt", "\033[24^", ext(scan::ctrl_f12)},
    {"rxvt", "\033[23$", ext(scan::shift_f11)},
    {"rxvt", "\033[24$", ext(scan::shift_f12)},
    {"rxvt", "\033[25~", ext(0x56)},
    {"rxvt", "\033[34~", ext(0x5D)},
    {"rxvt", "\033\033[A", dropped}, // Alt-Up
    {"rxvt", "\033\033[11~", ext(scan::alt_f1)},
    {"rxvt", "\033\033[24~", ext(scan::alt_f12)},
    {"rxvt", "\033\033OP", ext(scan::alt_f1)},
    {"rxvt", "\033\033[7~", dropped}, // Alt-Home
    // Linux console
    {"linux", "\033[[A", ext(scan::f1)},
    {"linux", "\033[[E", ext(0x3F)},
    {"linux", "\033[17~", ext(0x40)},
    {"linux", "\033[1~", ext(scan::home)},
    {"linux", "\033[4~", ext(scan::end)},
    {"linux", "\033[G", dropped}, // keypad 5
    {"linux", "\033[[F", dropped},
    // tmux and screen
    {"tmux", "\033[1~", ext(scan::home)},
    {"tmux", "\033[4~", ext(scan::end)},
    {"tmux", "\033OQ", ext(0x3C)},
    {"tmux", "\033[1;5C", ext(scan::ctrl_right)},
    {"tmux", "\033[6;5~", ext(scan::ctrl_page_down)},
    // st with the keypad not in application mode (in application mode it sends the forms its
    // terminfo entry lists: CSI 2~, CSI 3~, CSI 1;5F, CSI 3;2~, CSI 1;2H, CSI 1;2F)
    {"st", "\033[4h", ext(scan::ins)},
    {"st", "\033[P", ext(scan::del)},
    {"st", "\033[J", ext(scan::ctrl_end)},
    {"st", "\033[2K", ext(scan::del)},  // Shift-Delete
    {"st", "\033[2J", ext(scan::home)}, // Shift-Home
    {"st", "\033[K", ext(scan::end)},   // Shift-End
    {"st", "\033[4l", ext(scan::ins)},  // Shift-Insert
    {"st", "\033[L", dropped},          // Ctrl-Insert
    {"st", "\033[3;2~", ext(scan::del)},
    {"st", "\033[1;2F", ext(scan::end)},
    {"st", "\033[Q", dropped}, // no key: F2 is SS3 Q, Shift-F2 CSI 1;2 Q
};

TEST(KeyDecoder, TerminalSequences) {
    for (std::size_t i = 0; i < std::size(terminal_sequences); ++i) {
        const auto& c = terminal_sequences[i];
        key_decoder d;
        d.feed(c.bytes);
        EXPECT_FALSE(d.has_partial()) << "case " << i << " " << c.terminal;
        EXPECT_EQ(drain(d), keys{c.expected}) << "case " << i << " " << c.terminal;
    }
}

TEST(KeyDecoder, SequencesFedByteByByteWaitForTheirLastByte) {
    for (std::size_t i = 0; i < std::size(terminal_sequences); ++i) {
        const auto& c = terminal_sequences[i];
        key_decoder d;
        for (std::size_t n = 0; n + 1 < c.bytes.size(); ++n) {
            d.feed(c.bytes.substr(n, 1));
            d.elapse(49);
            ASSERT_EQ(d.next(), std::nullopt) << "case " << i << " after byte " << n;
            EXPECT_EQ(d.pending_bytes(), n + 1) << "case " << i;
            EXPECT_EQ(d.ms_until_timeout(), 1) << "case " << i;
        }
        d.feed(c.bytes.substr(c.bytes.size() - 1));
        EXPECT_EQ(drain(d), keys{c.expected}) << "case " << i << " " << c.terminal;
        EXPECT_EQ(d.ms_until_timeout(), -1) << "case " << i;
    }
}

TEST(KeyDecoder, LoneEscAtTheTimeOutBoundary) {
    key_decoder d;
    EXPECT_EQ(d.ms_until_timeout(), -1);
    d.feed("\033");
    EXPECT_TRUE(d.has_partial());
    EXPECT_EQ(d.ms_until_timeout(), 50);
    d.elapse(30);
    d.elapse(19);
    EXPECT_EQ(d.next(), std::nullopt);
    EXPECT_EQ(d.ms_until_timeout(), 1);
    d.elapse(1);
    EXPECT_EQ(drain(d), keys{ch(chr::esc)});
    EXPECT_EQ(d.ms_until_timeout(), -1);
    EXPECT_EQ(d.pending_bytes(), 0u);

    // A byte within the time-out makes it Alt; the time-out restarts at every byte.
    d.feed("\033");
    d.elapse(49);
    d.feed("x");
    EXPECT_EQ(drain(d), keys{ext(0x2D)});
    d.feed("\033");
    d.elapse(40);
    d.feed("[");
    d.elapse(40);
    d.feed("D");
    EXPECT_EQ(drain(d), keys{ext(scan::left)});
}

TEST(KeyDecoder, TimeOutCanBeSet) {
    key_decoder d({.escape_timeout_ms = 10});
    d.feed("\033");
    d.elapse(9);
    EXPECT_EQ(d.next(), std::nullopt);
    d.elapse(1);
    EXPECT_EQ(drain(d), keys{ch(chr::esc)});
}

TEST(KeyDecoder, IncompleteKeysSettledByTheTimeOut) {
    const struct {
        std::string bytes;
        keys at_once; // decoded before any time passes
        keys settled; // decoded once the time-out has passed
    } cases[] = {
        {"\033", {}, {ch(chr::esc)}},
        {"a\033", {ch('a')}, {ch(chr::esc)}},
        {"\033\033", {}, {dropped}}, // Alt-Esc: the two ESCs come together
        {"\033\033\033", {ch(chr::esc)}, {dropped}},
        {"\033[", {}, {dropped}},   // Alt-[
        {"\033O", {}, {ext(0x18)}}, // Alt-O
        {"\033\033[", {}, {ch(chr::esc), dropped}},
        {"\033\033O", {}, {ch(chr::esc), ext(0x18)}},
        {"\033[1;5", {}, {dropped}},
        {"\033[[", {}, {dropped}},
        {"\033O5", {}, {dropped}},
        {"\033[M!", {}, {dropped}},
        {"\033[2", {}, {dropped}},
        {"\033P", {}, {ext(scan::alt_p)}}, // Alt-P, or the start of a DCS answer
        {"\033\033[1;", {}, {dropped}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        d.feed(cases[i].bytes);
        EXPECT_EQ(drain(d), cases[i].at_once) << "case " << i;
        EXPECT_GT(d.pending_bytes(), 0u) << "case " << i;
        d.elapse(49);
        EXPECT_EQ(d.next(), std::nullopt) << "case " << i;
        d.elapse(1);
        EXPECT_EQ(drain(d), cases[i].settled) << "case " << i;
        EXPECT_EQ(d.pending_bytes(), 0u) << "case " << i;
        EXPECT_EQ(d.ms_until_timeout(), -1) << "case " << i;
    }
}

TEST(KeyDecoder, UnknownAndMalformedSequencesAreOneDroppedKey) {
    const struct {
        std::string bytes;
        keys expected;
    } cases[] = {
        {"\033[99~", {dropped}},
        {"\033[~", {dropped}},
        {"\033[2A", {dropped}},
        {"\033[2;5A", {dropped}},
        {"\033[1;5;3~", {dropped}},
        {"\033[27;5;9~", {dropped}}, // Ctrl-Tab as xterm's modifyOtherKeys sends it
        {"\033[1;0A", {dropped}},
        {"\033[1;17A", {dropped}},
        {"\033[ q", {dropped}},
        {"\033[2;1$y", {dropped}},         // $ ends only rxvt's one-number form
        {"\033[I", {dropped}},             // focus in
        {"\033[O", {dropped}},             // focus out
        {"\033[M !!", {dropped}},          // X10 mouse report
        {"\033[M\x20\xC3\xA9", {dropped}}, // X10 mouse report, bytes that are not characters
        {"\033[<0;10;5M", {dropped}},      // SGR mouse report
        {"\033[32;10;5M", {dropped}},      // urxvt mouse report
        {"\033[200~ab\n\033[201~", {dropped, ch('a'), ch('b'), ch(chr::ctrl_j), dropped}},
        {"\033Oz", {dropped}},
        {"\033O1;2;3P", {dropped}},
        // Broken off by a byte that cannot belong to the sequence, which is a key of its own.
        {"\033[1;\033[A", {dropped, ext(scan::up)}},
        {"\033[12\r", {dropped, ch(chr::enter)}},
        {"\033[\r", {dropped, ch(chr::enter)}},
        {"\033O\r", {ext(0x18), ch(chr::enter)}},
        {"\033O5\x7F", {dropped, ch(chr::backspace)}},
        {"\033[\xC3\xA9", {dropped, ch(130)}},
        {"\033[[\r", {dropped, ch(chr::enter)}},
        {"\033\033x", {ch(chr::esc), ext(0x2D)}},
        {"\033\033\r", {ch(chr::esc), dropped}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(decode_now(cases[i].bytes), cases[i].expected) << "case " << i;
        EXPECT_EQ(decode_settled(cases[i].bytes), cases[i].expected) << "case " << i;
    }
}

TEST(KeyDecoder, OverLongSequences) {
    // 32 bytes is still a key.
    const std::string page_up = "\033[" + std::string(28, '0') + "5~";
    ASSERT_EQ(page_up.size(), 32u);
    EXPECT_EQ(decode_now(page_up), keys{ext(scan::page_up)});

    // A 33rd byte is not waited for: the sequence is one dropped key as soon as 32 are in, and
    // the rest of it up to its final byte goes with it.
    const std::string too_long = "\033[" + std::string(29, '0') + "5~";
    key_decoder d;
    d.feed(too_long.substr(0, 31));
    EXPECT_EQ(d.next(), std::nullopt);
    d.feed(too_long.substr(31, 1));
    EXPECT_EQ(drain(d), keys{dropped});
    EXPECT_EQ(d.pending_bytes(), 0u);
    d.feed(too_long.substr(32) + "a");
    EXPECT_EQ(drain(d), keys{ch('a')});

    // The extra ESC of rxvt's Alt counts too.
    EXPECT_EQ(decode_now("\033\033[" + std::string(26, '0') + "11~"), keys{ext(scan::alt_f1)});
    EXPECT_EQ(decode_now("\033\033[" + std::string(27, '0') + "11~"), keys{dropped});

    EXPECT_EQ(decode_now("\033[" + std::string(200, '1') + "~b"), (keys{dropped, ch('b')}));
    EXPECT_EQ(decode_now("\033O" + std::string(40, ';') + "\r"), (keys{dropped, ch(chr::enter)}));

    // The rest of an over-long sequence ends with the time-out: what is typed later is typed.
    key_decoder e;
    e.feed("\033[" + std::string(40, '1'));
    EXPECT_EQ(drain(e), keys{dropped});
    EXPECT_EQ(e.ms_until_timeout(), 50);
    e.elapse(50);
    EXPECT_EQ(e.ms_until_timeout(), -1);
    e.feed("12");
    EXPECT_EQ(drain(e), (keys{ch('1'), ch('2')}));
}

TEST(KeyDecoder, Utf8Characters) {
    const struct {
        std::string bytes;
        keys expected;
    } cases[] = {
        {"\xC3\xA9", {ch(130)}},      // é
        {"\xC2\xBD", {ch(171)}},      // ½
        {"\xC2\xB2", {ch(253)}},      // ²
        {"\xC3\x9F", {ch(225)}},      // ß
        {"\xCE\xB2", {ch(225)}},      // β
        {"\xE2\x96\xB6", {ch(0x10)}}, // ▶
        {"\xE2\x94\x80", {ch(0xC4)}}, // ─
        {"\xC2\xA0", {ch(255)}},      // no-break space
        {"\xC3\x84x", {ch(0x8E), ch('x')}},
        {"\xE2\x82\xAC", {dropped}},     // € has no code
        {"\xF0\x9F\x98\x80", {dropped}}, // an emoji, one key
        {"\xC2\x80", {dropped}},         // a C1 control
        {"\xC3"
         "a",
         {dropped, ch('a')}}, // broken off
        {"\xE2\x82"
         "a",
         {dropped, ch('a')}},
        {"\xC3\033[A", {dropped, ext(scan::up)}},
        {"\x80", {dropped}},
        {"\xFF", {dropped}},
        {"\xC0\xAF", {dropped, dropped}},                           // over-long /
        {"\xE0\x80\xAF", {dropped, dropped, dropped}},              // over-long /
        {"\xED\xA0\x80", {dropped, dropped, dropped}},              // a surrogate
        {"\xF4\x90\x80\x80", {dropped, dropped, dropped, dropped}}, // beyond U+10FFFF
        {"\xE9t\xE9!", {dropped, ch('t'), dropped, ch('!')}},       // Latin-1
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(decode_now(cases[i].bytes), cases[i].expected) << "case " << i;
        EXPECT_EQ(decode_settled(cases[i].bytes), cases[i].expected) << "case " << i;
    }
}

constexpr key refused(std::uint8_t c) {
    return key::refused_text(c);
}

// A character that arrives as text is typed when the keyboard types its code, and refused when
// its code is one of the line editor's keys; the control bytes the keyboard sends stay keys.
TEST(KeyDecoder, TextIsText) {
    const struct {
        std::string bytes;
        key expected;
    } cases[] = {
        {"\xE2\x98\xBA", ch(1)},       // ☺
        {"\xE2\x99\xA6", ch(4)},       // ♦
        {"\xE2\x96\xAC", ch(22)},      // ▬
        {"\xE2\x8C\x82", ch(127)},     // ⌂
        {"\xC3\xA9", ch(130)},         // é
        {"\xC2\xBD", ch(171)},         // ½
        {"\xE2\x99\xA5", refused(3)},  // ♥, not Ctrl-C
        {"\xE2\x97\x98", refused(8)},  // ◘, not Backspace
        {"\xE2\x97\x8B", refused(9)},  // ○, not Tab
        {"\xE2\x99\xAA", refused(13)}, // ♪, not Enter
        {"\xC2\xA7", refused(21)},     // §, not Ctrl-U
        {"\xE2\x86\x90", refused(27)}, // ←, not Esc
        {"\xE2\x96\xBC", refused(31)}, // ▼
        {"\x03", ch(chr::ctrl_c)},     {"\r", ch(chr::enter)}, {"\x15", ch(chr::ctrl_u)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(decode_now(cases[i].bytes), keys{cases[i].expected}) << "case " << i;
    }
}

// No time settles a split character: its continuation is joined however late it comes, and a
// byte that cannot continue it drops only the part already held.
TEST(KeyDecoder, SplitCharacterWaitsForItsContinuation) {
    key_decoder d;
    d.feed("a\xE2");
    EXPECT_EQ(drain(d), keys{ch('a')});
    d.elapse(60'000);
    d.feed("\x99");
    d.elapse(INT_MAX);
    EXPECT_EQ(d.next(), std::nullopt);
    EXPECT_EQ(d.pending_bytes(), 2u);
    EXPECT_FALSE(d.has_partial()); // nothing for a wait to time out on
    EXPECT_EQ(d.ms_until_timeout(), -1);
    d.feed("\xA5");
    EXPECT_EQ(drain(d), keys{refused(3)});
    EXPECT_EQ(d.pending_bytes(), 0u);

    const struct {
        std::string first;
        std::string then;
        keys expected;
    } broken[] = {
        {"\xC3", "a", {dropped, ch('a')}},
        {"\xE2\x82", "\r", {dropped, ch(chr::enter)}},
        {"\xC3", "\033[A", {dropped, ext(scan::up)}},
        {"\xF0\x9F", "\xC3\xA9", {dropped, ch(130)}},
        {"\033\xC3", "\xA9x", {dropped, ch('x')}}, // Alt-é, late
    };
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        key_decoder b;
        b.feed(broken[i].first);
        b.elapse(1000);
        EXPECT_EQ(b.next(), std::nullopt) << "case " << i;
        b.feed(broken[i].then);
        EXPECT_EQ(drain(b), broken[i].expected) << "case " << i;
    }
}

TEST(KeyDecoder, KeypadInApplicationMode) {
    const struct {
        std::string bytes;
        key expected;
    } cases[] = {
        {"\033OM", ch(chr::enter)}, {"\033Oj", ch('*')}, {"\033Ok", ch('+')},
        {"\033Ol", ch(',')},        {"\033Om", ch('-')}, {"\033On", ch('.')},
        {"\033Oo", ch('/')},        {"\033Op", ch('0')}, {"\033Ot", ch('4')},
        {"\033Oy", ch('9')},        {"\033OX", ch('=')}, {"\033\033OM", dropped}, // Alt
        {"\033O2M", dropped},       {"\033Oz", dropped},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(decode_now(cases[i].bytes), keys{cases[i].expected}) << "case " << i;
    }
}

// --- The terminal's answers ---

using report = terminal_report;
using reports = std::vector<report>;

constexpr report mode(int m, int v) {
    return {report::kind::mode, m, v};
}
constexpr report style(int v) {
    return {report::kind::cursor_style, 0, v};
}
constexpr report attributes{report::kind::device_attributes, 0, 0};

reports drain_reports(key_decoder& d) {
    reports out;
    while (auto r = d.next_report()) {
        out.push_back(*r);
    }
    return out;
}

// What the queries sent at start get back from xterm, in one read.
const std::string xterm_answers = "\033[?7;1$y\033[?1036;2$y\033[?12;1$y\033P1$r2 q\033\\"
                                  "\033[?64;1;2;6;9;15;16;17;18;21;22;28c";
const reports xterm_reports = {mode(7, 1), mode(1036, 2), mode(12, 1), style(2), attributes};

TEST(KeyDecoder, AnswersAreReportsNotKeys) {
    const struct {
        std::string bytes;
        reports expected;
        keys typed;
    } cases[] = {
        {xterm_answers, xterm_reports, {}},
        {"\033[?1;2c", {attributes}, {}},
        {"\033[?6c", {attributes}, {}}, // the Linux console
        {"\033[?7;0$y", {mode(7, 0)}, {}},
        {"\033[?12;4$y", {mode(12, 4)}, {}},
        {"\033P1$r q\033\\", {style(0)}, {}},
        {"\033P0$r4 q\033\\", {style(4)}, {}}, // DEC numbers the flag the other way round
        {"\033P0$r\033\\", {}, {}},            // not understood: nothing said
        // Mixed with typing, twice, after an Esc.
        {"a\033[?7;2$yb\033[?7;2$y\r", {mode(7, 2), mode(7, 2)}, {ch('a'), ch('b'), ch(13)}},
        {"\033\033[?1c", {attributes}, {ch(chr::esc)}},
        {"\033\033P1$r1 q\033\\x", {style(1)}, {ch(chr::esc), ch('x')}},
        // Broken answers give nothing; the byte that breaks one off is decoded afresh.
        {"\033[?7;9$y", {}, {}},
        {"\033[?7$y", {}, {}},
        {"\033[?1036;2;3$y", {}, {}},
        {"\033[?7;2$z", {}, {}},
        {"\033[?7;\r", {}, {ch(chr::enter)}},
        {"\033[?7;\033[A", {}, {ext(scan::up)}},
        {"\033[?u", {}, {}}, // an answer not asked for
        {"\033P1$r2 x\033\\", {}, {}},
        {"\033P1$r9 q\033\\", {}, {}},
        {"\033P1$r2 q\r", {}, {ch(chr::enter)}},
        {"\033P1$r2 q\033x", {}, {ext(0x2D)}},
        {"\033P1$r2 q\xC3\xA9", {}, {ch(130)}},
        {"\033[?" + std::string(200, '1') + "cz", {}, {ch('z')}},
        {"\033P1$r" + std::string(200, '2') + "\033\\z", {}, {ch('z')}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        d.feed(cases[i].bytes);
        d.elapse(INT_MAX);
        EXPECT_EQ(drain_reports(d), cases[i].expected) << "case " << i;
        EXPECT_EQ(drain(d), cases[i].typed) << "case " << i;
        EXPECT_EQ(d.pending_bytes(), 0u) << "case " << i;
    }
}

// A slow link: the answers arrive a byte at a time, far apart. Once they are expected, no ESC is
// taken for Esc while it may begin one; the Device Attributes answer ends that wait.
TEST(KeyDecoder, AnswersSplitByteByByteOverASlowLink) {
    key_decoder d;
    d.expect_answers();
    for (std::size_t i = 0; i < xterm_answers.size(); ++i) {
        d.feed(xterm_answers.substr(i, 1));
        ASSERT_GT(d.ms_until_timeout() == -1 ? 1000 : d.ms_until_timeout(), 200) << "byte " << i;
        d.elapse(200);
        ASSERT_EQ(d.next(), std::nullopt);
    }
    EXPECT_EQ(drain_reports(d), xterm_reports);
    EXPECT_EQ(d.pending_bytes(), 0u);

    // After the sentinel a lone ESC is Esc at the usual time.
    d.feed("\033");
    EXPECT_EQ(d.ms_until_timeout(), 50);
    d.elapse(50);
    EXPECT_EQ(drain(d), keys{ch(chr::esc)});
}

TEST(KeyDecoder, AnswerWindowEnds) {
    // A terminal that never answers: the first Esc waits out the window, later ones do not.
    key_decoder d({.answer_window_ms = 300});
    d.expect_answers();
    d.feed("\033");
    EXPECT_EQ(d.ms_until_timeout(), 300);
    d.elapse(299);
    EXPECT_EQ(d.next(), std::nullopt);
    d.elapse(1);
    EXPECT_EQ(drain(d), keys{ch(chr::esc)});
    d.feed("\033");
    EXPECT_EQ(d.ms_until_timeout(), 50);

    // Keys that cannot begin an answer are not held up by the window.
    key_decoder e;
    e.expect_answers();
    e.feed("\033O");
    EXPECT_EQ(e.ms_until_timeout(), 50);
    e.feed("A\033[1;5");
    EXPECT_EQ(drain(e), keys{ext(scan::up)});
    EXPECT_EQ(e.ms_until_timeout(), 50);

    // An answer begun outside the window waits the answer time for its next byte, then is
    // dropped whole, never typed.
    key_decoder f;
    f.feed("\033[?7;");
    EXPECT_EQ(f.ms_until_timeout(), 500);
    f.elapse(499);
    f.feed("2$y");
    EXPECT_EQ(drain_reports(f), reports{mode(7, 2)});
    f.feed("\033P1$r");
    f.elapse(500);
    f.feed("2 q");
    EXPECT_EQ(drain(f), (keys{ch('2'), ch(' '), ch('q')})); // typed after the answer broke off
    EXPECT_EQ(drain_reports(f), reports{});
}

// A slow link that holds an answer up past the answer time while answers are due: its rest, when
// it comes, whole or in pieces, is still the answer and never typed. A byte that breaks it off is
// decoded afresh; after the Device Attributes answer nothing more is due.
TEST(KeyDecoder, AnswersHeldUpPastTheAnswerTime) {
    const struct {
        std::vector<std::string> pieces;
        reports expected;
        keys typed;
    } cases[] = {
        {{"\033[?7;", "1$y"}, {mode(7, 1)}, {}},
        {{"\033[?7;", "1", "$", "y\033[?1c"}, {mode(7, 1), attributes}, {}},
        {{"\033P1$r", "2 q\033\\"}, {style(2)}, {}},
        {{"\033P1$r2 q\033", "\\"}, {style(2)}, {}},
        {{"\033[?7;", "\ra"}, {}, {ch(chr::enter), ch('a')}},
        {{"\033P1$r", "\r"}, {}, {ch(chr::enter)}},
        {{"\033[?1c\033[?7;", "1$y"}, {attributes}, {ch('1'), ch('$'), ch('y')}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        d.expect_answers();
        for (const std::string& piece : cases[i].pieces) {
            d.feed(piece);
            d.elapse(d.ms_until_timeout());
        }
        EXPECT_EQ(drain_reports(d), cases[i].expected) << "case " << i;
        EXPECT_EQ(drain(d), cases[i].typed) << "case " << i;
        EXPECT_EQ(d.pending_bytes(), 0u) << "case " << i;
    }
}

// A terminal that answers nothing: the window is time since the queries, whether or not bytes
// are held, so a first Esc long after the start is Esc at the usual time.
TEST(KeyDecoder, AnswerWindowIsTimeSinceTheQueries) {
    key_decoder d;
    d.expect_answers();
    d.elapse(999);
    d.feed("\033");
    EXPECT_EQ(d.ms_until_timeout(), 50);
    d.elapse(1);
    d.elapse(49);
    EXPECT_EQ(drain(d), keys{ch(chr::esc)});

    // A key typed in the window does not close it: an Esc after it waits the window's rest. Once
    // it has closed, a second after the queries, an Esc waits the lone-ESC time.
    key_decoder e;
    e.expect_answers();
    e.feed("a\033");
    EXPECT_EQ(e.ms_until_timeout(), 1000);
    e.elapse(1000);
    e.elapse(60);
    e.feed("b");
    e.feed("\033");
    EXPECT_EQ(e.ms_until_timeout(), 50);
    EXPECT_EQ(drain(e), (keys{ch('a'), ch(chr::esc), ch('b')}));
}

// Pieces fed 60 ms apart, past the lone-ESC time, then settled: each one late for what is held.
void feed_apart(key_decoder& d, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        d.feed(piece);
        d.elapse(60);
    }
    d.elapse(INT_MAX);
}

// Bytes that come after an ESC has waited the lone-ESC time in the window go on from it only
// where they make an answer: Esc, then the text typed (ESC P is no Alt-P then).
TEST(KeyDecoder, LateBytesAfterAnEscAreTyped) {
    const struct {
        std::vector<std::string> pieces; // 60 ms apart
        keys typed;
        reports expected;
    } cases[] = {
        {{"\033", "PUMP 3"},
         {ch(chr::esc), ch('P'), ch('U'), ch('M'), ch('P'), ch(' '), ch('3')},
         {}},
        {{"\033", "P", "U"}, {ch(chr::esc), ch('P'), ch('U')}, {}},
        {{"\033", "[A"}, {ch(chr::esc), ch('['), ch('A')}, {}},
        {{"\033", "[", "?7;1$y"}, {}, {mode(7, 1)}},
        {{"\033", "P1$r2 q\033\\"}, {}, {style(2)}},
        {{"\033P", "1$r", "2 q\033\\"}, {}, {style(2)}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        d.expect_answers();
        feed_apart(d, cases[i].pieces);
        EXPECT_EQ(drain(d), cases[i].typed) << "case " << i;
        EXPECT_EQ(drain_reports(d), cases[i].expected) << "case " << i;
    }
}

// The answers over a slow link, at any pace and in each form, with a key typed before them or
// between any two: every answer is read, the key is the key, nothing of an answer is typed. A
// link that holds the answers up mid-way (1.5 s just after an introducer) changes nothing.
TEST(KeyDecoder, AnswersAtAnySpeedWithKeysBetweenThem) {
    const std::vector<std::string> answers = {"\033[?7;1$y", "\033[?1036;2$y", "\033[?12;1$y",
                                              "\033P1$r2 q\033\\", "\033[?64;1;2;6;22c"};
    enum class form { seven_bit, eight_bit, utf8_c1 };
    const auto in_form = [](const std::string& a, form f) {
        if (f == form::seven_bit) {
            return a;
        }
        std::string out;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const char next = i + 1 < a.size() ? a[i + 1] : '\0';
            const char c1 = a[i] != '\033' ? '\0'
                            : next == '['  ? '\x9b'
                            : next == 'P'  ? '\x90'
                                           : '\x9c';
            if (c1 == '\0') {
                out += a[i];
                continue;
            }
            out += f == form::utf8_c1 ? std::string("\xc2") + c1 : std::string(1, c1);
            ++i;
        }
        return out;
    };
    const struct {
        std::string bytes;
        key typed;
    } typed_keys[] = {{"5", ch('5')}, {"x", ch('x')}, {"\033", ch(chr::esc)}, {"\r", ch(13)}};
    const struct {
        int pace;   // ms between two bytes
        bool stall; // 1.5 s after an answer's ESC (not the first's) and after its CSI or DCS
    } links[] = {{0, false}, {1, false}, {10, false}, {100, false}, {600, false}, {10, true}};
    for (const auto& link : links) {
        for (const form f : {form::seven_bit, form::eight_bit, form::utf8_c1}) {
            for (const auto& k : typed_keys) {
                for (std::size_t at = 0; at <= answers.size(); ++at) {
                    key_decoder d;
                    d.expect_answers();
                    const auto byte_by_byte = [&](const std::string& bytes, std::size_t answer) {
                        for (std::size_t i = 0; i < bytes.size(); ++i) {
                            d.feed(bytes.substr(i, 1));
                            const bool introducer =
                                (i == 0 && answer > 0) || (i == 1 && bytes[0] == '\033') ||
                                (i == 1 && f == form::utf8_c1) || (i == 0 && f == form::eight_bit);
                            d.elapse(link.stall && introducer ? 1500 : link.pace);
                        }
                    };
                    for (std::size_t n = 0; n <= answers.size(); ++n) {
                        if (n == at) {
                            // Before the first answer at most 100 ms: its first two bytes must
                            // come within the window, a second after the queries, or an ESC
                            // that may begin it is Esc (a terminal that answers nothing).
                            d.feed(k.bytes);
                            d.elapse(n == 0 ? std::min(link.pace, 100) : link.pace);
                        }
                        if (n < answers.size()) {
                            byte_by_byte(in_form(answers[n], f), n);
                        }
                    }
                    d.elapse(INT_MAX);
                    const std::string where = "pace " + std::to_string(link.pace) +
                                              (link.stall ? " stalled" : "") + " form " +
                                              std::to_string(int(f)) + " key " + k.bytes +
                                              " before answer " + std::to_string(at);
                    EXPECT_EQ(drain_reports(d), xterm_reports) << where;
                    EXPECT_EQ(drain(d), keys{k.typed}) << where;
                    EXPECT_EQ(d.pending_bytes(), 0u) << where;
                }
            }
        }
    }
}

// Keys typed between the answers do not close the window, however late: an ESC that may begin
// the next answer waits for it. Device Attributes closes it; a terminal that answers nothing
// has it closed a second after the queries; one that stops answering, the stall time after its
// last answer byte.
TEST(KeyDecoder, AnswerWindowAtItsBoundaries) {
    key_decoder d({.answer_window_ms = 1000, .answer_stall_ms = 3000});
    d.expect_answers();
    d.feed("\033[?7;1$y");
    d.elapse(400);
    d.feed("a");
    d.elapse(400);
    d.feed("\033");
    EXPECT_EQ(d.ms_until_timeout(), 3000); // answers have come: the stall time
    d.elapse(2999);
    EXPECT_EQ(drain(d), keys{ch('a')});
    d.elapse(1);
    EXPECT_EQ(drain(d), keys{ch(chr::esc)}); // the link has stopped answering
    d.feed("\033");
    EXPECT_EQ(d.ms_until_timeout(), 50);

    key_decoder silent({.answer_window_ms = 1000});
    silent.expect_answers();
    silent.elapse(500);
    silent.feed("x\033"); // a key, then an Esc: the key does not close the window
    EXPECT_EQ(silent.ms_until_timeout(), 500);
    silent.elapse(499);
    EXPECT_EQ(drain(silent), keys{ch('x')});
    silent.elapse(1);
    EXPECT_EQ(drain(silent), keys{ch(chr::esc)});

    key_decoder answered({.answer_window_ms = 1000});
    answered.expect_answers();
    answered.feed("\033[?7;1$y\033[?1;2c\033");
    EXPECT_EQ(answered.ms_until_timeout(), 50);
    EXPECT_FALSE(answered.answers_due());
}

// Two ESCs together are Alt-Esc, a dropped key; apart (the second after the lone-ESC time) they
// are two presses of Esc, in the answer window too, and an Esc with an answer after it is Esc.
TEST(KeyDecoder, AltEscAndEscPressedTwice) {
    const struct {
        std::vector<std::string> pieces; // 60 ms apart
        bool expecting;
        keys typed;
        reports expected;
    } cases[] = {
        {{"\033\033"}, false, {dropped}, {}},
        {{"\033\033"}, true, {dropped}, {}},
        {{"\033", "\033"}, false, {ch(chr::esc), ch(chr::esc)}, {}},
        {{"\033", "\033"}, true, {ch(chr::esc), ch(chr::esc)}, {}},
        {{"\033", "\033[?7;1$y"}, true, {ch(chr::esc)}, {mode(7, 1)}},
        {{"\033", "\033", "[", "?1c"}, true, {ch(chr::esc)}, {attributes}},
        {{"\033\033[A"}, false, {dropped}, {}}, // rxvt Alt-Up
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        if (cases[i].expecting) {
            d.expect_answers();
        }
        feed_apart(d, cases[i].pieces);
        EXPECT_EQ(drain(d), cases[i].typed) << "case " << i;
        EXPECT_EQ(drain_reports(d), cases[i].expected) << "case " << i;
    }
}

// Answers from a terminal set to 8-bit controls: CSI 0x9B, DCS 0x90 and ST 0x9C, as bytes or in
// UTF-8, in a UTF-8 locale and in an 8-bit one. A UTF-8 character whose last byte is 0x9C or
// 0x9B is still that character.
TEST(KeyDecoder, AnswersInEightBitForm) {
    const charset latin1 = charset::named("ISO-8859-1");
    const struct {
        const charset* cs;
        std::string bytes;
        reports expected;
        keys typed;
    } cases[] = {
        {nullptr,
         "\x9b?7;1$y\x9b?1036;1$y\x90"
         "1$r2 q\x9c\x9b?1;2c",
         {mode(7, 1), mode(1036, 1), style(2), attributes},
         {}},
        {nullptr,
         "\xc2\x9b?7;2$y\xc2\x90"
         "1$r4 q\xc2\x9c",
         {mode(7, 2), style(4)},
         {}},
        {nullptr,
         "\x90"
         "1$r2 q\033\\",
         {style(2)},
         {}},
        {nullptr, "a\x9b?12;2$yb", {mode(12, 2)}, {ch('a'), ch('b')}},
        {nullptr, "\xc3\x9c\xc3\x9b", {}, {ch(0x9A), dropped}}, // Ü, and Û with no code
        {&latin1,
         "\x9b?7;1$y\x90"
         "1$r1 q\x9c\xe9",
         {mode(7, 1), style(1)},
         {ch(130)}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d({.text_charset = cases[i].cs});
        d.feed(cases[i].bytes);
        d.elapse(INT_MAX);
        EXPECT_EQ(drain_reports(d), cases[i].expected) << "case " << i;
        EXPECT_EQ(drain(d), cases[i].typed) << "case " << i;
        EXPECT_EQ(d.pending_bytes(), 0u) << "case " << i;
    }
}

// Broken answers: one that holds another control string is dropped whole; one that never ends,
// or is dribbled a byte at a time slower than the answer time, is never typed and takes no key
// typed after it (the keys come later than the lone-ESC time).
TEST(KeyDecoder, BrokenAnswersTakeNoKeys) {
    const struct {
        std::vector<std::string> pieces; // each followed by the time given
        int pause;
        reports expected;
        keys typed;
    } cases[] = {
        {{"\033P1$r\033]0;title\a2 q\033\\", "x"}, 60, {}, {ch('x')}},
        {{"\033P1$r\033]52;c;QUJD\033\\ q\033\\", "x"}, 60, {}, {ch('x')}},
        {{"\x90"
          "1$r\x9d"
          "0;t\a2 q\x9c",
          "x"},
         60,
         {},
         {ch('x')}},
        // Never ended, then typing.
        {{"\033P1$r2 q", "PUMP 3", "\r"},
         100,
         {},
         {ch('P'), ch('U'), ch('M'), ch('P'), ch(' '), ch('3'), ch(chr::enter)}},
        {{"\033P1$r", "AB\r"}, 100, {}, {ch('A'), ch('B'), ch(chr::enter)}},
        {{"\033[?7;1", "x"}, 100, {}, {ch('x')}},
        // Dribbled, a byte per 600 ms from its first.
        {{"\033", "[", "?", "7", ";", "1", "$", "y", "\033", "[", "?", "1", "c"},
         600,
         {mode(7, 1), attributes},
         {}},
        // (After an answer: before any has come, ESC P held past the window is Alt-P.)
        {{"\033[?7;1$y", "\033", "P", "1", "$", "r", "2", " ", "q", "\033", "\\"},
         600,
         {mode(7, 1), style(2)},
         {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d;
        d.expect_answers();
        for (const std::string& piece : cases[i].pieces) {
            d.feed(piece);
            d.elapse(cases[i].pause);
        }
        d.elapse(INT_MAX);
        EXPECT_EQ(drain_reports(d), cases[i].expected) << "case " << i;
        EXPECT_EQ(drain(d), cases[i].typed) << "case " << i;
        EXPECT_EQ(d.pending_bytes(), 0u) << "case " << i;
    }
}

// --- Text in an 8-bit charset ---

TEST(KeyDecoder, BytesOfAnEightBitCharset) {
    const charset latin1 = charset::named("ISO-8859-1");
    const charset ascii = charset::named("ANSI_X3.4-1968");
    const struct {
        const charset* cs;
        std::string bytes;
        keys expected;
    } cases[] = {
        {&latin1, "\xE9", {ch(130)}},                // é
        {&latin1, "\xBD", {ch(171)}},                // ½
        {&latin1, "\xA7", {refused(21)}},            // §
        {&latin1, "\xB6", {refused(20)}},            // ¶
        {&latin1, "\x85", {dropped}},                // a C1 control
        {&latin1, "\xC4\xE4", {ch(0x8E), ch(0x84)}}, // Ä ä
        {&latin1, "\033\xE9", {dropped}},            // Alt-é
        {&latin1, "a\033[A\r", {ch('a'), ext(scan::up), ch(13)}},
        {&ascii, "\xE9", {dropped}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        key_decoder d({.text_charset = cases[i].cs});
        d.feed(cases[i].bytes);
        EXPECT_FALSE(d.has_partial()) << "case " << i;
        EXPECT_EQ(drain(d), cases[i].expected) << "case " << i;
    }
}

// However the bytes are split over feed() calls, the keys are the same.
TEST(KeyDecoder, SplitFeedsGiveTheSameKeys) {
    const std::string stream = "a\033[1;5D\xC3\xA9\033OPb\033\033[11~\033x\033[200~q\033[201~"
                               "\xE2\x82\xAC\033[7^\033[[C\r";
    const keys expected = decode_now(stream);
    ASSERT_EQ(expected.size(), 14u);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        key_decoder d;
        d.feed(stream.substr(0, cut));
        d.feed(stream.substr(cut));
        EXPECT_EQ(drain(d), expected) << "cut at " << cut;
    }
}

TEST(KeyDecoder, RandomStreamsInRandomPieces) {
    // Bytes that start, continue, break and end sequences and UTF-8 characters.
    const std::string alphabet = std::string("\033\033\033[[OO0159;;~~$^@ADPaZM\r\x7F\x01") +
                                 std::string(1, '\0') + "\xC3\xA9\xE2\x82\xAC\xF0\x80\xFF";
    std::mt19937 rng(437);
    for (int round = 0; round < 500; ++round) {
        std::string stream;
        const auto length = std::uniform_int_distribution<int>(1, 80)(rng);
        for (int i = 0; i < length; ++i) {
            stream +=
                alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        }
        key_decoder w;
        w.feed(stream);
        w.elapse(INT_MAX);
        const keys whole = drain(w);

        key_decoder d;
        keys pieces;
        for (std::size_t pos = 0; pos < stream.size();) {
            const auto n = std::uniform_int_distribution<std::size_t>(1, 6)(rng);
            d.feed(stream.substr(pos, n));
            pos += n;
            const keys got = drain(d);
            pieces.insert(pieces.end(), got.begin(), got.end());
            EXPECT_LE(d.pending_bytes(), 32u);
            EXPECT_EQ(d.ms_until_timeout() == -1, !d.has_partial());
        }
        d.elapse(INT_MAX);
        const keys rest = drain(d);
        pieces.insert(pieces.end(), rest.begin(), rest.end());
        // Only the start of a split character outlasts any time.
        EXPECT_FALSE(d.has_partial());
        EXPECT_LE(d.pending_bytes(), 3u);
        EXPECT_EQ(d.pending_bytes(), w.pending_bytes());
        ASSERT_EQ(pieces, whole) << "round " << round;
    }
}

} // namespace
} // namespace console
