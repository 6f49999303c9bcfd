/*
 * Checks the code page 437 tables from several sides: code to Unicode character, character back to
 * code, the UTF-8 glyph drawn for a code, and the ASCII character that replaces it. Some tests pin
 * single entries by value, others run over a whole range of codes and check a property that must
 * hold throughout. The last one compares glyphs with the system's iconv and is skipped where that
 * has no such converter. The tests share no state.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace console {
namespace {

// Codes below 0x20 stand for pictures, not controls: 0x0D is U+266A, not a carriage return. Code 0
// is the exception and stays U+0000.
TEST(Cp437, PinnedEntries) {
    const struct {
        std::uint8_t code;
        char32_t unicode;
    } cases[] = {
        {0x00, 0x0000}, {0x01, 0x263A}, {0x0D, 0x266A}, {0x10, 0x25BA}, {0x11, 0x25C4},
        {0x1B, 0x2190}, {0x20, 0x0020}, {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302},
        {0x80, 0x00C7}, {0x82, 0x00E9}, {0x9E, 0x20A7}, {0xAB, 0x00BD}, {0xB0, 0x2591},
        {0xC4, 0x2500}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFD, 0x00B2}, {0xFE, 0x25A0},
        {0xFF, 0x00A0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp437_to_unicode(c.code), c.unicode) << "code " << int(c.code);
    }
}

// This also proves that no two codes share a character, since a shared one could lead back to only
// one of them.
TEST(Cp437, EveryCodeComesBackFromItsCharacter) {
    for (int code = 0; code < 256; ++code) {
        const char32_t c = cp437_to_unicode(static_cast<std::uint8_t>(code));
        EXPECT_EQ(unicode_to_cp437(c), std::optional<std::uint8_t>(code)) << "code " << code;
    }
}

// Stops at 0x7E because code 0x7F is U+2302, not DEL.
TEST(Cp437, PrintableAsciiIsItself) {
    for (char32_t c = 0x20; c <= 0x7E; ++c) {
        EXPECT_EQ(unicode_to_cp437(c), std::optional<std::uint8_t>(c)) << "U+" << int(c);
        EXPECT_EQ(cp437_glyph_utf8(static_cast<std::uint8_t>(c)), std::string(1, char(c)));
    }
}

// The aliases work one way: U+25B6 gives 0x10, but 0x10 gives U+25BA. A round trip is therefore
// certain only when it starts from a code.
TEST(Cp437, InputAliasesGiveTheirCodeButNotTheGlyph) {
    EXPECT_EQ(unicode_to_cp437(0x25B6), 0x10); // ▶
    EXPECT_EQ(unicode_to_cp437(0x25C0), 0x11); // ◀
    EXPECT_EQ(unicode_to_cp437(0x03B2), 0xE1); // β
    EXPECT_EQ(cp437_to_unicode(0x10), 0x25BAu);
    EXPECT_EQ(cp437_to_unicode(0x11), 0x25C4u);
    EXPECT_EQ(cp437_to_unicode(0xE1), 0x00DFu);
}

// A control character is not the code of the same number: U+0001 has none, while code 0x01 belongs
// to U+263A. 0x110000 lies just past the last Unicode code point.
TEST(Cp437, CharactersWithoutACode) {
    for (char32_t c : {0x0001, 0x001B, 0x007F, 0x0080, 0x009B, 0x00A4, 0x20AC, 0xFFFD, 0x1F600,
                       0x10FFFF, 0x110000}) {
        EXPECT_EQ(unicode_to_cp437(c), std::nullopt) << "U+" << std::hex << int(c);
    }
}

// Code 0 is drawn as a space, so its glyph is not the encoding of its character U+0000.
TEST(Cp437, PinnedGlyphs) {
    EXPECT_EQ(cp437_glyph_utf8(0x00), " ");
    EXPECT_EQ(cp437_glyph_utf8(0x01), "\xE2\x98\xBA"); // ☺
    EXPECT_EQ(cp437_glyph_utf8(0x07), "\xE2\x80\xA2"); // •
    EXPECT_EQ(cp437_glyph_utf8(0x0A), "\xE2\x97\x99"); // ◙
    EXPECT_EQ(cp437_glyph_utf8(0x1B), "\xE2\x86\x90"); // ←
    EXPECT_EQ(cp437_glyph_utf8(0x7F), "\xE2\x8C\x82"); // ⌂
    EXPECT_EQ(cp437_glyph_utf8(0x82), "\xC3\xA9");     // é
    EXPECT_EQ(cp437_glyph_utf8(0xFF), "\xC2\xA0");     // no-break space
}

TEST(Cp437, NoGlyphSendsAControlByte) {
    for (int code = 0; code < 256; ++code) {
        const std::string& g = cp437_glyph_utf8(static_cast<std::uint8_t>(code));
        // An empty glyph would pass the loop below without one byte being checked.
        ASSERT_FALSE(g.empty()) << "code " << code;
        // The bytes must be unsigned, or where char is signed those from 0x80 up would be negative
        // and fail. Bytes from 0x80 to 0x9F are allowed, as UTF-8 uses them inside a character:
        // 0x01 is E2 98 BA.
        for (unsigned char b : g) {
            EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "code " << code;
        }
    }
}

// Where the terminal's charset has no glyph: lines stay lines, blocks stay blocks.
TEST(Cp437, AsciiStandIns) {
    for (int code = 0; code < 256; ++code) {
        const char c = cp437_ascii_stand_in(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "code " << code;
        if (code >= 0x20 && code < 0x7F) {
            EXPECT_EQ(c, code);
        }
        // The two block ranges enclose the line range, 0xB3 to 0xDA, without overlap.
        const bool block = (code >= 0xB0 && code <= 0xB2) || (code >= 0xDB && code <= 0xDF);
        const bool line = code >= 0xB3 && code <= 0xDA;
        if (block) {
            EXPECT_EQ(c, '#') << "code " << code;
        }
        if (line) {
            EXPECT_NE(std::string_view("+-|").find(c), std::string_view::npos) << "code " << code;
        }
    }
    // The loop accepts any of the three line characters; here the exact one is fixed for some
    // codes. Accented letters keep their base letter, so 0x82 gives e.
    const struct {
        std::uint8_t code;
        char stand_in;
    } cases[] = {{0x00, ' '}, {0xFF, ' '}, {0xC4, '-'}, {0xCD, '-'}, {0xB3, '|'},
                 {0xBA, '|'}, {0xC5, '+'}, {0x1B, '<'}, {0x1A, '>'}, {0x18, '^'},
                 {0x19, 'v'}, {0x82, 'e'}, {0x9A, 'U'}, {0xA5, 'N'}, {0xFD, '2'}};
    for (const auto& c : cases) {
        EXPECT_EQ(cp437_ascii_stand_in(c.code), c.stand_in) << "code " << int(c.code);
    }
}

// glibc's IBM437 converter is an independent copy of the upper half of the table.
TEST(Cp437, UpperHalfAgreesWithTheSystemConverter) {
    // iconv_open takes the target charset first, then the source.
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value is (iconv_t)-1
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "no IBM437 converter installed";
    }
    for (int code = 0x80; code < 256; ++code) {
        char in[1] = {static_cast<char>(code)};
        char out[8] = {};
        // iconv moves both pointers and lowers both counts, so they are set afresh for each code.
        char* inp = in;
        char* outp = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &in_left, &outp, &out_left), static_cast<std::size_t>(-1))
            << "code " << code;
        // outp now stands just past the last byte written, so the string has the exact length: two
        // bytes, C3 A9, for 0x82.
        EXPECT_EQ(cp437_glyph_utf8(static_cast<std::uint8_t>(code)), std::string(out, outp))
            << "code " << code;
    }
    iconv_close(cd);
}

} // namespace
} // namespace console
