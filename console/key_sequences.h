#pragma once

// The key sequences terminals send, as one table, and the PC keys they stand for: what the key
// decoder looks a complete sequence up in. Pure; private to the console library.

#include "console/key.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace console {

// A terminal sends no key sequence longer than this; a longer one is given up on at once.
constexpr std::size_t max_sequence = 32;

// Modifier bits as xterm numbers them: its modifier parameter is 1 + these.
enum mod : std::uint8_t { none = 0, shift = 1, alt = 2, ctrl = 4, meta = 8 };

// The PC key of a sequence as the table holds it (no modifier parameter), with modifiers held;
// a dropped key where the table has no such sequence or the PC keyboard no such combination.
key lookup(std::string_view bytes, std::uint8_t mods);

// The key of a complete CSI (csi) or SS3 sequence, from its parameter bytes, intermediate bytes
// and final byte; mods are held already (rxvt's Alt prefix).
key sequence_key(bool csi, std::string_view parameters, std::string_view intermediates,
                 char final_byte, std::uint8_t mods);

// ESC with a letter or digit is the Alt form of that key; 0 for every other byte.
inline constexpr auto alt_scans = [] {
    std::array<std::uint8_t, 128> t{};
    const auto row = [&t](std::string_view keys, std::uint8_t first) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto k = static_cast<std::uint8_t>(first + i);
            t[static_cast<unsigned char>(keys[i])] = k;
            t[static_cast<unsigned char>(keys[i] - 'a' + 'A')] = k; // Alt-Shift-Q is Alt-Q
        }
    };
    row("qwertyuiop", scan::alt_q);
    row("asdfghjkl", scan::alt_a);
    row("zxcvbnm", scan::alt_z);
    for (int d = 1; d <= 9; ++d) {
        t['0' + d] = static_cast<std::uint8_t>(scan::alt_1 + d - 1);
    }
    t['0'] = scan::alt_0;
    t['-'] = scan::alt_minus;
    t['='] = scan::alt_equals;
    return t;
}();

} // namespace console
