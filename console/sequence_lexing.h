#pragma once

// The bytes of a control sequence as ECMA-48 classes them, shared by the key decoder and the
// reader of the terminal's answers. Private to the console library.
//
//   ESC [ or ESC P, then parameter bytes 0x30-0x3F (digits ; < = > ?), then intermediate bytes
//   0x20-0x2F (SP ! " ... / and $), then one final byte 0x40-0x7E; a DCS string runs on to ST,
//   ESC \.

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

} // namespace console
