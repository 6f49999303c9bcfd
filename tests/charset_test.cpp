#include "console/charset.h"
#include "console/cp437.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {
namespace {

bool has_converter(const char* codeset) {
    iconv_t cd = iconv_open(codeset, "UTF-8");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value is (iconv_t)-1
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(cd);
    return true;
}

TEST(Charset, Utf8NamesGiveTheUtf8Glyphs) {
    for (const char* name : {"UTF-8", "utf8", "UTF8", "utf-8"}) {
        const charset c = charset::named(name);
        EXPECT_TRUE(c.is_utf8()) << name;
        EXPECT_EQ(c.glyph(0xCD), "\xE2\x95\x90") << name; // ═
        EXPECT_EQ(c.code_of_byte(0xE9), std::nullopt) << name;
    }
}

// Whatever the charset, every cell is one byte the terminal draws: never a C0 or C1 control,
// never DEL, nothing above 127 in ASCII.
TEST(Charset, EveryGlyphIsOneDrawnByte) {
    for (const char* name : {"ISO-8859-1", "ISO-8859-15", "ANSI_X3.4-1968", "IBM437", "KOI8-R",
                             "EUC-JP", "no such charset"}) {
        const charset c = charset::named(name);
        EXPECT_FALSE(c.is_utf8()) << name;
        for (int code = 0; code < 256; ++code) {
            const std::string g(c.glyph(static_cast<std::uint8_t>(code)));
            ASSERT_EQ(g.size(), 1u) << name << " code " << code;
            const auto b = static_cast<unsigned char>(g[0]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F && (b < 0x80 || b > 0x9F))
                << name << " code " << code << " byte " << int(b);
        }
        EXPECT_EQ(c.glyph(0), " ") << name;
        EXPECT_EQ(c.glyph(255), " ") << name;
        EXPECT_EQ(c.glyph('A'), "A") << name;
    }
}

TEST(Charset, GlyphsInTheCharsetOrTheirStandIns) {
    const struct {
        const char* codeset;
        std::uint8_t code;
        std::string glyph;
    } cases[] = {
        {"ISO-8859-1", 0x82, "\xE9"},  // é
        {"ISO-8859-1", 0xAB, "\xBD"},  // ½
        {"ISO-8859-1", 0xFD, "\xB2"},  // ²
        {"ISO-8859-1", 0x15, "\xA7"},  // §
        {"ISO-8859-1", 0x14, "\xB6"},  // ¶
        {"ISO-8859-1", 0xCD, "-"},     // ═
        {"ISO-8859-1", 0xBA, "|"},     // ║
        {"ISO-8859-1", 0xC9, "+"},     // ╔
        {"ISO-8859-1", 0xB1, "#"},     // ▒
        {"ISO-8859-1", 0xDB, "#"},     // █
        {"ISO-8859-1", 0x1A, ">"},     // →
        {"ISO-8859-1", 0x18, "^"},     // ↑
        {"ISO-8859-1", 0x01, "o"},     // ☺
        {"ISO-8859-1", 0x7F, "^"},     // ⌂
        {"ISO-8859-1", 0x9E, "P"},     // ₧
        {"ISO-8859-15", 0xAC, "?"},    // ¼: not in Latin-9
        {"ANSI_X3.4-1968", 0x82, "e"}, // é
        {"ANSI_X3.4-1968", 0x80, "C"}, // Ç
        {"ANSI_X3.4-1968", 0x15, "S"}, // §
        {"ANSI_X3.4-1968", 0xEC, "?"}, // ∞
        {"IBM437", 0x82, "e"},         // the charset's own byte would be a C1 control
        {"IBM437", 0x01, "o"},         // and this one a C0 control
        {"IBM437", 0xE9, "\xE9"},      // Θ
        {"EUC-JP", 0x82, "e"},         // é is more than one byte there
        {"KOI8-R", 0xC4, "-"},         // ─ is 0x80 there, a C1 control on the terminal
    };
    for (const auto& c : cases) {
        if (!has_converter(c.codeset)) {
            ADD_FAILURE() << "no converter for " << c.codeset;
            continue;
        }
        EXPECT_EQ(charset::named(c.codeset).glyph(c.code), c.glyph)
            << c.codeset << " code " << int(c.code);
    }
}

TEST(Charset, TypedBytes) {
    const struct {
        const char* codeset;
        std::uint8_t byte;
        std::optional<std::uint8_t> code;
    } cases[] = {
        {"ISO-8859-1", 0xE9, 130},          // é
        {"ISO-8859-1", 0xBD, 171},          // ½
        {"ISO-8859-1", 0xA7, 21},           // §, which the decoder then refuses
        {"ISO-8859-1", 0xA0, 255},          // no-break space
        {"ISO-8859-1", 0xC3, std::nullopt}, // Ã has no code
        {"ISO-8859-1", 0x85, std::nullopt}, // a C1 control
        {"ISO-8859-1", 'a', 'a'},
        {"ISO-8859-15", 0xA4, std::nullopt}, // €
        {"KOI8-R", 0x80, 0xC4},              // ─
        {"KOI8-R", 0xC1, std::nullopt},      // Cyrillic а
        {"ANSI_X3.4-1968", 0xE9, std::nullopt},
        {"EUC-JP", 0xA4, std::nullopt}, // the lead byte of a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charset::named(c.codeset).code_of_byte(c.byte), c.code)
            << c.codeset << " byte " << int(c.byte);
    }
}

// What iconv makes of a code page 437 glyph in a charset: its one byte, when that is a byte the
// terminal draws; and the character of a typed byte.
std::optional<char> iconv_glyph(const char* codeset, std::uint8_t code) {
    const iconv_t cd = iconv_open(codeset, "UTF-8");
    std::string in = cp437_glyph_utf8(code);
    char out[8];
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    const bool converted = iconv(cd, &in_at, &in_left, &out_at, &out_left) != std::size_t(-1);
    iconv_close(cd);
    const auto b = static_cast<unsigned char>(out[0]);
    if (!converted || out_at - out != 1 || b < 0x20 || (b >= 0x7F && b <= 0x9F)) {
        return std::nullopt;
    }
    return out[0];
}

std::optional<char32_t> iconv_character(const char* codeset, std::uint8_t byte) {
    const iconv_t cd = iconv_open("UTF-32LE", codeset);
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4];
    char* in_at = in;
    std::size_t in_left = 1;
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    const bool converted = iconv(cd, &in_at, &in_left, &out_at, &out_left) != std::size_t(-1);
    iconv_close(cd);
    if (!converted || out_left != 0) {
        return std::nullopt;
    }
    return char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 |
           char32_t{out[3]} << 24;
}

// ASCII and Latin-1 are tables of the program's own, under any of their usual names: the same,
// code for code and byte for byte, as what the C library's converters make of them.
TEST(Charset, BuiltInTablesAgreeWithIconv) {
    const struct {
        const char* iconv_name;
        std::vector<const char*> names;
    } cases[] = {
        {"ANSI_X3.4-1968", {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "ansi_x3.4-1968"}},
        {"ISO-8859-1", {"ISO-8859-1", "ISO8859-1", "iso88591", "LATIN1", "ISO_8859-1:1987"}},
    };
    for (const auto& k : cases) {
        for (const char* name : k.names) {
            SCOPED_TRACE(name);
            const charset c = charset::named(name);
            EXPECT_FALSE(c.is_utf8());
            for (int code = 1; code < 255; ++code) {
                const auto cp = static_cast<std::uint8_t>(code);
                const auto byte = iconv_glyph(k.iconv_name, cp);
                ASSERT_EQ(c.glyph(cp),
                          byte ? std::string(1, *byte) : std::string(1, cp437_ascii_stand_in(cp)))
                    << "code " << code;
            }
            for (int b = 0x80; b < 0x100; ++b) {
                const auto u = iconv_character(k.iconv_name, static_cast<std::uint8_t>(b));
                ASSERT_EQ(c.code_of_byte(static_cast<std::uint8_t>(b)),
                          u ? unicode_to_cp437(*u) : std::nullopt)
                    << "byte " << b;
            }
        }
    }
}

// The locale is what the C library makes of LC_ALL, LC_CTYPE and LANG (the first set and not
// empty), whatever its name says: a Latin-1 locale by each of its names, a name that is not
// installed the C locale (ASCII), whatever codeset it names.
TEST(Charset, FromTheLocaleTheCLibraryLoads) {
    const std::string latin1_folder = test_locales::latin1_folder();
    ASSERT_NE(latin1_folder, "") << "localedef -i de_DE -f ISO-8859-1 failed";
    enum class kind { utf8, latin1, ascii };
    struct locale_case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        kind charset;
    };
    const locale_case cases[] = {
        {nullptr, nullptr, "C.UTF-8", kind::utf8},
        {"", "C.UTF-8", "C", kind::utf8},
        {"C", "C.UTF-8", "C.UTF-8", kind::ascii},
        {"", "", "POSIX", kind::ascii},
        {nullptr, nullptr, nullptr, kind::ascii},
        {nullptr, nullptr, "de_DE.ISO-8859-1", kind::latin1},
        {nullptr, nullptr, "de_DE.iso88591", kind::latin1},
        {nullptr, "de_DE", "C.UTF-8", kind::latin1},
        {"de_DE.ISO-8859-1", nullptr, nullptr, kind::latin1},
        // Not installed: the C locale, whatever the name says.
        {nullptr, nullptr, "xx_YY.UTF-8", kind::ascii},
        {nullptr, nullptr, "xx_YY.ISO-8859-1", kind::ascii},
    };
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (k.lc_all ? k.lc_all : "(unset)") +
                     " LC_CTYPE=" + (k.lc_ctype ? k.lc_ctype : "(unset)") +
                     " LANG=" + (k.lang ? k.lang : "(unset)"));
        set("LC_ALL", k.lc_all);
        set("LC_CTYPE", k.lc_ctype);
        set("LANG", k.lang);
        // The Latin-1 locale is the tests' own; C.UTF-8 is the machine's.
        set("LOCPATH", k.charset == kind::latin1 ? latin1_folder.c_str() : nullptr);
        const charset c = charset::from_locale();
        EXPECT_EQ(c.is_utf8(), k.charset == kind::utf8);
        if (k.charset != kind::utf8) {
            EXPECT_EQ(c.glyph(0x82), k.charset == kind::latin1 ? "\xE9" : "e"); // é
        }
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"}) {
        ::unsetenv(name);
    }
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
} // namespace console
