#pragma once

#include <cstdint>

namespace console {

// One key as the PC keyboard delivers it: a character code, or an extended key known by its scan
// code. Ctrl-Break, a key the keyboard layer drops, and the end of the input are keys of their own.
// So is a refused character: one that arrived as text (typed or pasted) but whose code is one of
// the line editor's own control keys (♥ 3, ♪ 13, § 21, ...). It is never acted on as that key.
struct key {
    enum class kind : std::uint8_t {
        character,
        extended,
        ctrl_break,
        dropped,
        end_of_input,
        refused_text
    };

    kind type = kind::dropped;
    std::uint8_t code = 0; // the character code (1-255) or the scan code

    static constexpr key character(std::uint8_t code) { return {kind::character, code}; }
    static constexpr key extended(std::uint8_t scan) { return {kind::extended, scan}; }
    static constexpr key ctrl_break() { return {kind::ctrl_break, 0}; }
    static constexpr key dropped() { return {kind::dropped, 0}; }
    static constexpr key end_of_input() { return {kind::end_of_input, 0}; }
    // code: the character's code page 437 code
    static constexpr key refused_text(std::uint8_t code) { return {kind::refused_text, code}; }

    constexpr bool is_character(std::uint8_t c) const {
        return type == kind::character && code == c;
    }

    friend constexpr bool operator==(key, key) = default;
};

// Character codes with a meaning of their own.
namespace chr {
inline constexpr std::uint8_t ctrl_b = 2, ctrl_c = 3, ctrl_e = 5, ctrl_f = 6, bell = 7,
                              backspace = 8, tab = 9, ctrl_j = 10, ctrl_k = 11, ctrl_l = 12,
                              enter = 13, ctrl_n = 14, ctrl_r = 18, ctrl_t = 20, ctrl_u = 21,
                              esc = 27, ctrl_backslash = 28, ctrl_right_bracket = 29,
                              ctrl_caret = 30, ctrl_minus = 31, space = 32;
} // namespace chr

// Scan codes of the recognised extended keys (hexadecimal, as the PC keyboard numbers them).
namespace scan {
inline constexpr std::uint8_t nul = 0x03, shift_tab = 0x0F;
inline constexpr std::uint8_t alt_q = 0x10, alt_p = 0x19; // top letter row, Q W E R T Y U I O P
inline constexpr std::uint8_t alt_a = 0x1E, alt_l = 0x26; // middle row, A S D F G H J K L
inline constexpr std::uint8_t alt_z = 0x2C, alt_m = 0x32; // bottom row, Z X C V B N M
inline constexpr std::uint8_t f1 = 0x3B, f10 = 0x44;
inline constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D,
                              end = 0x4F, down = 0x50, page_down = 0x51, ins = 0x52, del = 0x53;
inline constexpr std::uint8_t shift_f1 = 0x54, ctrl_f1 = 0x5E, alt_f1 = 0x68;
inline constexpr std::uint8_t ctrl_prtsc = 0x72, ctrl_left = 0x73, ctrl_right = 0x74,
                              ctrl_end = 0x75, ctrl_page_down = 0x76, ctrl_home = 0x77;
inline constexpr std::uint8_t alt_1 = 0x78, alt_0 = 0x81, alt_minus = 0x82, alt_equals = 0x83;
inline constexpr std::uint8_t ctrl_page_up = 0x84, f11 = 0x85, f12 = 0x86;
inline constexpr std::uint8_t shift_f11 = 0x87, shift_f12 = 0x88, ctrl_f11 = 0x89, ctrl_f12 = 0x8A,
                              alt_f11 = 0x8B, alt_f12 = 0x8C;
} // namespace scan

} // namespace console
