#pragma once

// The bytes of a control sequence as ECMA-48 classes them, shared by the key decoder and the
// reader of the terminal's answers. Private to the console library.
//
//   ESC [ or ESC P, then parameter bytes 0x30-0x3F (digits ; < = > ?), then intermediate bytes
//   0x20-0x2F (SP ! " ... / and $), then one final byte 0x40-0x7E; a DCS string runs on to ST,
//   ESC \.

#include <string_view>

namespace console {

inline constexpr unsigned char esc = 0x1B;

constexpr bool is_parameter(unsigned char b) {
    return b >= 0x30 && b <= 0x3F;
}
constexpr bool is_intermediate(unsigned char b) {
    return b >= 0x20 && b <= 0x2F;
}
constexpr bool is_final(unsigned char b) {
    return b >= 0x40 && b <= 0x7E;
}

// The C1 introducers of a terminal set to 8-bit controls (S8C1T), as one byte or as the UTF-8
// of U+0080-U+009F, in the 7-bit form that is decoded: DCS, CSI, ST, OSC, PM and APC. Answers
// are answers in either form. SS3 is left out: terminals send their keys in the 7-bit form, and
// a stray byte must not become the keypad's Enter.
constexpr std::string_view seven_bit_form(unsigned char c1) {
    switch (c1) {
    case 0x90:
        return "\033P";
    case 0x9B:
        return "\033[";
    case 0x9C:
        return "\033\\";
    case 0x9D:
        return "\033]";
    case 0x9E:
        return "\033^";
    case 0x9F:
        return "\033_";
    default:
        return {};
    }
}

} // namespace console
