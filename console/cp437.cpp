#include "console/cp437.h"

#include "common/cp437_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace console {
namespace {

constexpr const std::array<char32_t, 256>& to_unicode = common::cp437_unicode;

struct reverse_entry {
    char32_t c;
    std::uint8_t code;
};

// Typed characters that stand for a picture of their own code although the table above names
// a neighbour: the solid triangles of some fonts and the Greek beta, which 0xE1 serves for too (the table is
// common::cp437_unicode).
constexpr std::array<reverse_entry, 3> input_aliases = {{
    {0x25B6, 0x10}, // ▶ for ►
    {0x25C0, 0x11}, // ◀ for ◄
    {0x03B2, 0xE1}, // β for ß
}};

// The same table turned round and sorted by character, for a binary search per typed character.
constexpr auto reverse_table = [] {
    std::array<reverse_entry, to_unicode.size() + input_aliases.size()> r{};
    for (std::size_t i = 0; i < to_unicode.size(); ++i) {
        r[i] = {to_unicode[i], static_cast<std::uint8_t>(i)};
    }
    std::copy(input_aliases.begin(), input_aliases.end(), r.begin() + to_unicode.size());
    std::sort(r.begin(), r.end(), [](reverse_entry a, reverse_entry b) { return a.c < b.c; });
    return r;
}();

static_assert(std::adjacent_find(reverse_table.begin(), reverse_table.end(),
                                 [](reverse_entry a, reverse_entry b) { return a.c == b.c; }) ==
                  reverse_table.end(),
              "every character names one code");
static_assert(std::all_of(to_unicode.begin(), to_unicode.end(),
                          [](char32_t c) { return c <= 0xFFFF; }),
              "every glyph fits three UTF-8 bytes");

} // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
    return to_unicode[code];
}

const std::string& cp437_glyph_utf8(std::uint8_t code) {
    static const auto glyphs = [] {
        std::array<std::string, 256> g;
        for (std::size_t i = 0; i < g.size(); ++i) {
            // Code 0 shows blank: U+0000 must never reach the terminal.
            g[i] = common::utf8(i == 0 ? U' ' : to_unicode[i]);
        }
        return g;
    }();
    return glyphs[code];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) {
        return static_cast<std::uint8_t>(c);
    }
    const auto it = std::lower_bound(reverse_table.begin(), reverse_table.end(), c,
                                     [](reverse_entry e, char32_t x) { return e.c < x; });
    if (it == reverse_table.end() || it->c != c) {
        return std::nullopt;
    }
    return it->code;
}

} // namespace console
