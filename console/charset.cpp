#include "console/charset.h"

#include "console/cp437.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

namespace console {
namespace {

// UTF-32 in the machine's byte order, so a char32_t is one unit of it.
constexpr const char* utf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

// A charset's name as glibc compares names: its letters and digits, case ignored.
std::string normalized(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    return out;
}

bool names_utf8(std::string_view codeset) {
    return normalized(codeset) == "utf8";
}

// The charsets whose tables the program has built in: the C locale's and Latin-1, by the names
// glibc knows them by.
enum class built_in { none, ascii, latin1 };

built_in built_in_named(std::string_view codeset) {
    const std::string name = normalized(codeset);
    for (const char* ascii :
         {"ansix341968", "ansix341986", "ascii", "usascii", "iso646us", "csascii"}) {
        if (name == ascii) {
            return built_in::ascii;
        }
    }
    for (const char* latin1 : {"iso88591", "iso885911987", "latin1", "l1", "isoir100", "ibm819",
                               "cp819", "csisolatin1"}) {
        if (name == latin1) {
            return built_in::latin1;
        }
    }
    return built_in::none;
}

// A byte a terminal runs as a control (C0, DEL, C1) rather than draws.
constexpr bool is_control_byte(unsigned char b) {
    return b < 0x20 || (b >= 0x7F && b <= 0x9F);
}

// One conversion direction of iconv, closed with its owner.
class converter {
public:
    converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~converter() {
        if (ok()) {
            ::iconv_close(cd_);
        }
    }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure is (iconv_t)-1
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The whole of in converted from the initial shift state, shift back included; nothing when
    // iconv cannot convert all of it.
    std::optional<std::string> convert(std::string_view in) {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[32];
        char* in_at = const_cast<char*>(in.data()); // iconv's signature; it does not write there
        std::size_t in_left = in.size();
        char* out_at = out;
        std::size_t out_left = sizeof out;
        if (::iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) ||
            in_left != 0 ||
            ::iconv(cd_, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        return std::string(out, static_cast<std::size_t>(out_at - out));
    }

private:
    iconv_t cd_;
};

std::string as_utf32(char32_t c) {
    std::string s(sizeof c, '\0');
    std::memcpy(s.data(), &c, sizeof c);
    return s;
}

// The glyph of a code page 437 code in a charset iconv converts to: the charset's one byte for
// it where that is a byte the terminal draws, else its ASCII stand-in.
std::string glyph_in(converter& to_charset, std::uint8_t cp) {
    if (cp != 0 && cp != 255 && to_charset.ok()) {
        const auto bytes = to_charset.convert(as_utf32(cp437_to_unicode(cp)));
        if (bytes && bytes->size() == 1 &&
            !is_control_byte(static_cast<unsigned char>((*bytes)[0]))) {
            return *bytes;
        }
    }
    return std::string(1, cp437_ascii_stand_in(cp));
}

// The code page 437 code a byte of a charset types, or -1 where it types none: ASCII as itself,
// bytes at or above 0x80 by their character.
std::int16_t code_of_charset_byte(converter& from_charset, std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        return static_cast<std::int16_t>(byte);
    }
    if (byte < 0x80 || !from_charset.ok()) {
        return -1;
    }
    const auto unit = from_charset.convert(std::string(1, static_cast<char>(byte)));
    if (!unit || unit->size() != sizeof(char32_t)) {
        return -1;
    }
    char32_t u = 0;
    std::memcpy(&u, unit->data(), sizeof u);
    const auto typed = unicode_to_cp437(u);
    return typed ? static_cast<std::int16_t>(*typed) : std::int16_t{-1};
}

} // namespace

void charset::set_glyph(std::uint8_t code, std::string_view bytes) {
    glyph_bytes& g = glyphs_[code];
    g.size = static_cast<std::uint8_t>(std::min(bytes.size(), g.bytes.size()));
    std::copy_n(bytes.begin(), g.size, g.bytes.begin());
}

charset charset::utf8() {
    charset c;
    c.utf8_ = true;
    for (int code = 0; code < 256; ++code) {
        const auto cp = static_cast<std::uint8_t>(code);
        c.set_glyph(cp, cp437_utf8(cp));
        c.byte_codes_[cp] = -1;
    }
    return c;
}

// The C locale's: printable ASCII as itself, every other code as its stand-in; only printable
// ASCII is typed.
charset charset::ascii() {
    charset c;
    c.utf8_ = false;
    for (int code = 0; code < 256; ++code) {
        const auto cp = static_cast<std::uint8_t>(code);
        const char stand_in = cp437_ascii_stand_in(cp);
        c.set_glyph(cp, std::string_view(&stand_in, 1));
        c.byte_codes_[cp] = static_cast<std::int16_t>(code >= 0x20 && code < 0x7F ? code : -1);
    }
    return c;
}

// ISO-8859-1, whose bytes are the first 256 characters of Unicode: a glyph there is its byte
// unless that is a control byte; a typed byte is the character of its own number.
charset charset::latin1() {
    charset c = ascii();
    for (int code = 1; code < 255; ++code) {
        const auto cp = static_cast<std::uint8_t>(code);
        const char32_t u = cp437_to_unicode(cp);
        if (u <= 0xFF && !is_control_byte(static_cast<unsigned char>(u))) {
            const char byte = static_cast<char>(u);
            c.set_glyph(cp, std::string_view(&byte, 1));
        }
    }
    for (int byte = 0x80; byte < 256; ++byte) {
        if (const auto typed = unicode_to_cp437(static_cast<char32_t>(byte))) {
            c.byte_codes_[static_cast<std::size_t>(byte)] = *typed;
        }
    }
    return c;
}

// The locale is what the C library makes of LC_ALL, LC_CTYPE and LANG, whatever its name says:
// de_DE.ISO-8859-1 and de_DE.iso88591 are one Latin-1 locale where it is installed, and the C
// locale where it is not. Its codeset picks the table (UTF-8, ASCII and ISO-8859-1 are the
// program's own; any other is worked out through iconv).
charset charset::from_locale() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        std::setlocale(LC_CTYPE, "C"); // not the one loaded before: the C locale, as at start
    }
    return named(::nl_langinfo(CODESET));
}

// UTF-8, ASCII and ISO-8859-1 from the tables above. Any other charset through iconv: each glyph
// as the charset's one byte for it where that is a byte the terminal draws, else as its ASCII
// stand-in. A multibyte charset (EUC-JP, ...) gets the
// stand-ins for all but ASCII, and its bytes at or above 0x80 are no characters on input. A
// charset iconv does not know is taken as ASCII.
charset charset::named(std::string_view codeset) {
    if (names_utf8(codeset)) {
        return utf8();
    }
    switch (built_in_named(codeset)) {
    case built_in::ascii:
        return ascii();
    case built_in::latin1:
        return latin1();
    case built_in::none:
        break;
    }
    charset c;
    c.utf8_ = false;
    const std::string name(codeset);
    converter to_charset(name.c_str(), utf32);
    converter from_charset(utf32, name.c_str());

    for (int code = 0; code < 256; ++code) {
        const auto cp = static_cast<std::uint8_t>(code);
        c.set_glyph(cp, glyph_in(to_charset, cp));
        c.byte_codes_[static_cast<std::size_t>(code)] = code_of_charset_byte(from_charset, cp);
    }
    return c;
}

std::optional<std::uint8_t> charset::code_of_byte(std::uint8_t byte) const {
    const std::int16_t code = byte_codes_[byte];
    if (code < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(code);
}

} // namespace console
