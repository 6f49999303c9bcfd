#include "console/charset.h"

#include "console/cp437.h"

#include <langinfo.h>

namespace console {

charset charset::utf8() {
    charset c;
    c.utf8_ = true;
    for (int code = 0; code < 256; ++code) {
        c.glyphs_[static_cast<std::size_t>(code)] = cp437_glyph_utf8(static_cast<std::uint8_t>(code));
        c.byte_codes_[static_cast<std::size_t>(code)] = -1;
    }
    return c;
}

charset charset::from_locale() { return named(::nl_langinfo(CODESET)); }

charset charset::named(std::string_view) { return utf8(); }

std::optional<std::uint8_t> charset::code_of_byte(std::uint8_t byte) const {
    const std::int16_t code = byte_codes_[byte];
    if (code < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(code);
}

} // namespace console
