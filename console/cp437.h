#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace console {

// Code page 437, both ways. Codes 1-31 and 127 are the IBM PC pictures, 0 and 255 show blank.
char32_t cp437_to_unicode(std::uint8_t code);

// The UTF-8 bytes of the glyph of a code: what a cell holding that code sends to the terminal.
// Never a control byte (0 shows as a space).
const std::string& cp437_glyph_utf8(std::uint8_t code);

// The code of a typed character, or nothing when code page 437 has no such character.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

} // namespace console
