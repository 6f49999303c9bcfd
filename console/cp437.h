#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// Code page 437, both ways. Codes 1-31 and 127 are the IBM PC pictures, 0 and 255 show blank.
char32_t cp437_to_unicode(std::uint8_t code);

// The UTF-8 bytes of the glyph of a code: what a cell holding that code sends to the terminal.
// Never a control byte (0 shows as a space). From a table made when the program is built.
std::string_view cp437_utf8(std::uint8_t code);
// The same bytes as a string.
const std::string& cp437_glyph_utf8(std::uint8_t code);

// The ASCII character that stands in for the glyph of a code on a terminal whose charset has no
// such glyph: box drawing as + - |, shades and blocks as #, arrows as < > ^ v, accented letters
// as their base letter, printable ASCII as itself, 0 and 255 as a blank, '?' where nothing fits.
// Never a control byte.
char cp437_ascii_stand_in(std::uint8_t code);

// The code of a typed character, or nothing when code page 437 has no such character.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

// Whether the keyboard types a code as a character of the text (1, 4, 22, 127 and every code from
// 32 up), rather than as one of the line editor's own control keys (2, 3, 5-14, 18, 20, 21,
// 27-31) or the NUL key (0). A character that arrives as text with any other code is refused:
// pasted text can never edit the line or put a control byte into a label.
constexpr bool typed_as_text(std::uint8_t code) {
    switch (code) {
    case 1:
    case 4:
    case 15:
    case 16:
    case 17:
    case 19:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
        return true;
    default:
        return code >= 32;
    }
}

// Whether a cell of this code shows nothing: the space, and 0 and 255, drawn blank.
constexpr bool shows_blank(std::uint8_t code) {
    return code == ' ' || code == 0 || code == 255;
}

} // namespace console
