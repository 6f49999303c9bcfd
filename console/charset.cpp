#include "console/charset.h"

#include "console/cp437.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace console {
namespace {

// UTF-32 in the machine's byte order, so a char32_t is one unit of it.
constexpr const char* utf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

bool names_utf8(std::string_view codeset) {
    std::string name;
    for (const char c : codeset) {
        if (c != '-' && c != '_') {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return name == "utf8";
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

} // namespace

charset charset::utf8() {
    charset c;
    c.utf8_ = true;
    for (int code = 0; code < 256; ++code) {
        c.glyphs_[static_cast<std::size_t>(code)] =
            cp437_glyph_utf8(static_cast<std::uint8_t>(code));
        c.byte_codes_[static_cast<std::size_t>(code)] = -1;
    }
    return c;
}

// The locale that LC_CTYPE would be: the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty.
static std::string_view locale_named_by_environment() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

// A locale named language_territory.codeset@modifier, its codeset UTF-8, is taken as UTF-8 as it
// stands: loading it would cost the start-up its files and the charset converters' cache for
// nothing.
charset charset::from_locale() {
    const std::string_view name = locale_named_by_environment();
    if (const auto dot = name.find('.'); dot != std::string_view::npos) {
        const std::string_view codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
        if (names_utf8(codeset)) {
            return utf8();
        }
    }
    std::setlocale(LC_CTYPE, "");
    return named(::nl_langinfo(CODESET));
}

// Any charset but UTF-8: each glyph as the charset's one byte for it where that is a byte the
// terminal draws, else as its ASCII stand-in. A multibyte charset (EUC-JP, ...) gets the
// stand-ins for all but ASCII, and its bytes at or above 0x80 are no characters on input. A
// charset iconv does not know is taken as ASCII.
charset charset::named(std::string_view codeset) {
    if (names_utf8(codeset)) {
        return utf8();
    }
    charset c;
    c.utf8_ = false;
    const std::string name(codeset);
    converter to_charset(name.c_str(), utf32);
    converter from_charset(utf32, name.c_str());

    for (int code = 0; code < 256; ++code) {
        const auto i = static_cast<std::size_t>(code);
        const auto cp = static_cast<std::uint8_t>(code);
        std::string glyph(1, cp437_ascii_stand_in(cp));
        if (code != 0 && code != 255 && to_charset.ok()) {
            const auto bytes = to_charset.convert(as_utf32(cp437_to_unicode(cp)));
            if (bytes && bytes->size() == 1 &&
                !is_control_byte(static_cast<unsigned char>((*bytes)[0]))) {
                glyph = *bytes;
            }
        }
        c.glyphs_[i] = glyph;

        c.byte_codes_[i] = -1;
        if (code >= 0x20 && code < 0x7F) {
            c.byte_codes_[i] = static_cast<std::int16_t>(code);
        } else if (code >= 0x80 && from_charset.ok()) {
            const auto unit = from_charset.convert(std::string(1, static_cast<char>(cp)));
            if (unit && unit->size() == sizeof(char32_t)) {
                char32_t u = 0;
                std::memcpy(&u, unit->data(), sizeof u);
                if (const auto typed = unicode_to_cp437(u)) {
                    c.byte_codes_[i] = *typed;
                }
            }
        }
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
