#pragma once

#include <cstddef>

namespace common {

// What a byte that begins a UTF-8 character says of it: how many bytes it has in all, the bits
// of the character the lead byte holds, and the range the second byte must be in. The narrower
// ranges after E0, ED, F0 and F4 leave out over-long forms, surrogates and everything past
// U+10FFFF. A byte that cannot begin a character (a continuation byte, C0, C1, F5-FF) has
// length 0; ASCII has length 1.
struct utf8_lead {
    std::size_t length = 0;
    char32_t bits = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

constexpr utf8_lead utf8_lead_of(unsigned char b) {
    if (b < 0x80) {
        return {1, b};
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, static_cast<char32_t>(b & 0x1Fu)};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return {3, static_cast<char32_t>(b & 0x0Fu),
                static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF)};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return {4, static_cast<char32_t>(b & 0x07u),
                static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

} // namespace common
