#include "console/cp437.h"

#include "common/cp437_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace console {
namespace {

constexpr const std::array<char32_t, 256>& to_unicode = common::cp437_unicode;

struct reverse_entry {
    char32_t c;
    std::uint8_t code;
};

// Typed characters that stand for a picture of their own code although the table above names
// a neighbour: the solid triangles of some fonts and the Greek beta, which 0xE1 serves for too (the
// table is common::cp437_unicode).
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

// ASCII stand-ins for the codes outside printable ASCII, 16 to a row.
// clang-format off
constexpr std::string_view pictures =   // 0x00-0x1F
    " oov*&^*#o#mfdd*"                  //   ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    "><|!PS-|^v><L-^v";                 // ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼
constexpr char house = '^';             // 0x7F ⌂
constexpr std::string_view upper_half = // 0x80-0xFF
    "CueaaaaceeeiiiAA"                  // Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUcLYPf"                  // É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--?" "?!<>"               // á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "###|++++++|+++++"                  // ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++-++"                  // └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#####"                  // ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "asGpSsutFOOd?fen"                  // α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=+><()/~o..vn2# ";                 // ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
// clang-format on

static_assert(pictures.size() == 32 && upper_half.size() == 128);

} // namespace

char cp437_ascii_stand_in(std::uint8_t code) {
    if (code < 0x20) {
        return pictures[code];
    }
    if (code < 0x7F) {
        return static_cast<char>(code);
    }
    if (code == 0x7F) {
        return house;
    }
    return upper_half[code - 0x80u];
}

char32_t cp437_to_unicode(std::uint8_t code) {
    return to_unicode[code];
}

namespace {

// The UTF-8 of every glyph, at most three bytes, and how many.
struct utf8_glyph {
    std::array<char, 3> bytes{};
    std::uint8_t size = 0;
};

constexpr auto utf8_glyphs = [] {
    std::array<utf8_glyph, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Code 0 shows blank: U+0000 must never reach the terminal.
        const char32_t c = i == 0 ? U' ' : to_unicode[i];
        utf8_glyph& g = table[i];
        const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
        if (c < 0x80) {
            g.bytes = {byte(c), 0, 0};
            g.size = 1;
        } else if (c < 0x800) {
            g.bytes = {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F)), 0};
            g.size = 2;
        } else {
            g.bytes = {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)),
                       byte(0x80 | (c & 0x3F))};
            g.size = 3;
        }
    }
    return table;
}();

} // namespace

std::string_view cp437_utf8(std::uint8_t code) {
    const utf8_glyph& g = utf8_glyphs[code];
    return {g.bytes.data(), g.size};
}

const std::string& cp437_glyph_utf8(std::uint8_t code) {
    static const auto glyphs = [] {
        std::array<std::string, 256> g;
        for (std::size_t i = 0; i < g.size(); ++i) {
            g[i] = cp437_utf8(static_cast<std::uint8_t>(i));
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
