#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace console {

// The terminal's charset, which is the locale's: the bytes that draw each code page 437 code, and
// the code of a byte typed in an 8-bit charset. In UTF-8 a code is drawn as the UTF-8 of its
// glyph; in any other charset as that charset's byte where it has the glyph and as a fixed ASCII
// stand-in where it has not. Nothing drawn is ever a control byte.
class charset {
public:
    // UTF-8, the charset the code page 437 table is written in.
    static charset utf8();
    // The locale's: the codeset of the locale loaded for LC_CTYPE (setlocale(LC_CTYPE, ""),
    // nl_langinfo(CODESET)), whatever the name in LC_ALL, LC_CTYPE or LANG says.
    static charset from_locale();
    // A charset by its iconv name ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968", ...). UTF-8, ASCII
    // and ISO-8859-1 are tables of the program's own; any other charset is worked out through
    // iconv. A multibyte charset other than UTF-8 (EUC-JP, ...) draws stand-ins for all but ASCII
    // and types nothing at or above 0x80; a name iconv does not know is taken as ASCII.
    static charset named(std::string_view codeset);

    bool is_utf8() const { return utf8_; }

    // The bytes that draw the glyph of a code.
    std::string_view glyph(std::uint8_t code) const {
        const glyph_bytes& g = glyphs_[code];
        return {g.bytes.data(), g.size};
    }

    // In an 8-bit charset, the code page 437 code of a typed byte, or nothing when the byte is no
    // character of the charset (a control byte, a multibyte charset's lead byte) or code page 437
    // has no such character. Printable ASCII is itself. In UTF-8 always nothing: the key decoder
    // joins UTF-8 characters itself.
    std::optional<std::uint8_t> code_of_byte(std::uint8_t byte) const;

private:
    // A glyph is at most three bytes (every code page 437 glyph is in the Basic Multilingual
    // Plane), so the tables stay small enough to copy and to keep on the stack.
    struct glyph_bytes {
        std::array<char, 3> bytes{};
        std::uint8_t size = 0;
    };
    void set_glyph(std::uint8_t code, std::string_view bytes);
    static charset ascii();
    static charset latin1();

    bool utf8_ = true;
    std::array<glyph_bytes, 256> glyphs_{};
    std::array<std::int16_t, 256> byte_codes_{}; // -1: no code
};

} // namespace console
