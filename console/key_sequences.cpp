#include "console/key_sequences.h"

#include "console/sequence_lexing.h"

#include <algorithm>
#include <charconv>

namespace console {
namespace {

// The keys that terminals send sequences for, before their modifiers are applied.
enum class pc : std::uint8_t {
    up,
    down,
    left,
    right,
    home,
    end,
    ins,
    del,
    page_up,
    page_down,
    shift_tab,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12
};

struct alias {
    std::string_view bytes;
    pc key;
    std::uint8_t mods = none;
};

// Every key sequence known, as terminals send it with no modifier held. A modified key arrives
// as one of these with xterm's modifier parameter added (CSI 1;5D is CSI D with Ctrl, CSI 5;5~
// is CSI 5~ with Ctrl, the older SS3 5P is SS3 P with Ctrl), or with rxvt's suffix in place of
// the ~ ($ Shift, ^ Ctrl, @ Ctrl-Shift: CSI 5^ is CSI 5~ with Ctrl), or, from rxvt, after an
// extra ESC for Alt. Anything not found here is a dropped key; so are the bracketed paste
// markers CSI 200~ and 201~ (the pasted text between them is typed as it comes), focus reports
// (CSI I, CSI O) and mouse reports.
constexpr alias aliases[] = {
    // Sequence, key, the modifier held where one is; who sends it ("all": xterm, VT220, rxvt, the
    // Linux console and tmux/screen).
    {.bytes = "\033[A", .key = pc::up},                   // all, cursor keys in normal mode
    {.bytes = "\033[B", .key = pc::down},                 // all, cursor keys in normal mode
    {.bytes = "\033[C", .key = pc::right},                // all, cursor keys in normal mode
    {.bytes = "\033[D", .key = pc::left},                 // all, cursor keys in normal mode
    {.bytes = "\033OA", .key = pc::up},                   // all, cursor keys in application mode
    {.bytes = "\033OB", .key = pc::down},                 // all, cursor keys in application mode
    {.bytes = "\033OC", .key = pc::right},                // all, cursor keys in application mode
    {.bytes = "\033OD", .key = pc::left},                 // all, cursor keys in application mode
    {.bytes = "\033[a", .key = pc::up, .mods = shift},    // rxvt Shift-Up
    {.bytes = "\033[b", .key = pc::down, .mods = shift},  // rxvt Shift-Down
    {.bytes = "\033[c", .key = pc::right, .mods = shift}, // rxvt Shift-Right
    {.bytes = "\033[d", .key = pc::left, .mods = shift},  // rxvt Shift-Left
    {.bytes = "\033Oa", .key = pc::up, .mods = ctrl},     // rxvt Ctrl-Up
    {.bytes = "\033Ob", .key = pc::down, .mods = ctrl},   // rxvt Ctrl-Down
    {.bytes = "\033Oc", .key = pc::right, .mods = ctrl},  // rxvt Ctrl-Right
    {.bytes = "\033Od", .key = pc::left, .mods = ctrl},   // rxvt Ctrl-Left
    {.bytes = "\033[H", .key = pc::home},                 // xterm Home (normal)
    {.bytes = "\033[F", .key = pc::end},                  // xterm End (normal)
    {.bytes = "\033OH", .key = pc::home},                 // xterm Home (application)
    {.bytes = "\033OF", .key = pc::end},                  // xterm End (application)
    {.bytes = "\033[1~", .key = pc::home},      // VT220 Find, Linux console, tmux/screen Home
    {.bytes = "\033[2~", .key = pc::ins},       // all, Insert
    {.bytes = "\033[3~", .key = pc::del},       // all, Delete (VT220 Remove)
    {.bytes = "\033[4~", .key = pc::end},       // VT220 Select, Linux console, tmux/screen End
    {.bytes = "\033[5~", .key = pc::page_up},   // all, PgUp (VT220 Prev Screen)
    {.bytes = "\033[6~", .key = pc::page_down}, // all, PgDn (VT220 Next Screen)
    {.bytes = "\033[7~", .key = pc::home},      // rxvt Home
    {.bytes = "\033[8~", .key = pc::end},       // rxvt End
    {.bytes = "\033[Z", .key = pc::shift_tab},  // xterm, rxvt, tmux/screen back tab
    {.bytes = "\033OP", .key = pc::f1},         // xterm, VT100 PF1, tmux/screen F1
    {.bytes = "\033OQ", .key = pc::f2},         // xterm, VT100 PF2, tmux/screen F2
    {.bytes = "\033OR", .key = pc::f3},         // xterm, VT100 PF3, tmux/screen F3
    {.bytes = "\033OS", .key = pc::f4},         // xterm, VT100 PF4, tmux/screen F4
    {.bytes = "\033[11~", .key = pc::f1},       // VT220, rxvt F1
    {.bytes = "\033[12~", .key = pc::f2},       // VT220, rxvt F2
    {.bytes = "\033[13~", .key = pc::f3},       // VT220, rxvt F3
    {.bytes = "\033[14~", .key = pc::f4},       // VT220, rxvt F4
    {.bytes = "\033[[A", .key = pc::f1},        // Linux console F1
    {.bytes = "\033[[B", .key = pc::f2},        // Linux console F2
    {.bytes = "\033[[C", .key = pc::f3},        // Linux console F3
    {.bytes = "\033[[D", .key = pc::f4},        // Linux console F4
    {.bytes = "\033[[E", .key = pc::f5},        // Linux console F5
    {.bytes = "\033[15~", .key = pc::f5},       // xterm, rxvt, tmux/screen F5
    {.bytes = "\033[17~", .key = pc::f6},       // all, F6
    {.bytes = "\033[18~", .key = pc::f7},       // all, F7
    {.bytes = "\033[19~", .key = pc::f8},       // all, F8
    {.bytes = "\033[20~", .key = pc::f9},       // all, F9
    {.bytes = "\033[21~", .key = pc::f10},      // all, F10
    {.bytes = "\033[23~", .key = pc::f11},      // all, F11 (also rxvt Shift-F1)
    {.bytes = "\033[24~", .key = pc::f12},      // all, F12 (also rxvt Shift-F2)
    // VT220 F13 to F20, which rxvt sends for Shift-F3 to Shift-F10 and the Linux console for
    // Shift-F1 to Shift-F8 (read here as rxvt means them).
    {.bytes = "\033[25~", .key = pc::f3, .mods = shift},  // rxvt Shift-F3, VT220 F13
    {.bytes = "\033[26~", .key = pc::f4, .mods = shift},  // rxvt Shift-F4, VT220 F14
    {.bytes = "\033[28~", .key = pc::f5, .mods = shift},  // rxvt Shift-F5, VT220 F15
    {.bytes = "\033[29~", .key = pc::f6, .mods = shift},  // rxvt Shift-F6, VT220 F16
    {.bytes = "\033[31~", .key = pc::f7, .mods = shift},  // rxvt Shift-F7, VT220 F17
    {.bytes = "\033[32~", .key = pc::f8, .mods = shift},  // rxvt Shift-F8, VT220 F18
    {.bytes = "\033[33~", .key = pc::f9, .mods = shift},  // rxvt Shift-F9, VT220 F19
    {.bytes = "\033[34~", .key = pc::f10, .mods = shift}, // rxvt Shift-F10, VT220 F20
    // st, with the keypad not in application mode, sends the editing functions of ECMA-48 for
    // some editing keys (in application mode it sends the forms above, as its terminfo entry
    // lists them). None of these is a key anywhere else.
    {.bytes = "\033[4h", .key = pc::ins},                 // st Insert (IRM set)
    {.bytes = "\033[4l", .key = pc::ins, .mods = shift},  // st Shift-Insert (IRM reset)
    {.bytes = "\033[L", .key = pc::ins, .mods = ctrl},    // st Ctrl-Insert (IL)
    {.bytes = "\033[P", .key = pc::del},                  // st Delete (DCH)
    {.bytes = "\033[2K", .key = pc::del, .mods = shift},  // st Shift-Delete (EL 2)
    {.bytes = "\033[2J", .key = pc::home, .mods = shift}, // st Shift-Home (ED 2)
    {.bytes = "\033[K", .key = pc::end, .mods = shift},   // st Shift-End (EL)
    {.bytes = "\033[J", .key = pc::end, .mods = ctrl},    // st Ctrl-End (ED)
};

// The PC key of a terminal key with its modifiers. As on the PC keyboard, Alt outranks Ctrl and
// Ctrl outranks Shift (Ctrl-Shift-F1 is Ctrl-F1); a combination the PC keyboard layer does not
// deliver is a dropped key.
key pc_key(pc k, std::uint8_t mods) {
    if (k >= pc::f1) {
        const int n = static_cast<int>(k) - static_cast<int>(pc::f1);
        const auto pick = [n](std::uint8_t f1_to_f10, std::uint8_t f11) {
            return key::extended(static_cast<std::uint8_t>(n < 10 ? f1_to_f10 + n : f11 + n - 10));
        };
        if (mods & alt) {
            return pick(scan::alt_f1, scan::alt_f11);
        }
        if (mods & ctrl) {
            return pick(scan::ctrl_f1, scan::ctrl_f11);
        }
        if (mods & shift) {
            return pick(scan::shift_f1, scan::shift_f11);
        }
        return pick(scan::f1, scan::f11);
    }
    struct editing_key {
        std::uint8_t plain;
        std::uint8_t with_ctrl; // 0: Ctrl with this key is dropped
    };
    // In the order of pc.
    static constexpr editing_key editing[] = {
        {.plain = scan::up, .with_ctrl = 0},
        {.plain = scan::down, .with_ctrl = 0},
        {.plain = scan::left, .with_ctrl = scan::ctrl_left},
        {.plain = scan::right, .with_ctrl = scan::ctrl_right},
        {.plain = scan::home, .with_ctrl = scan::ctrl_home},
        {.plain = scan::end, .with_ctrl = scan::ctrl_end},
        {.plain = scan::ins, .with_ctrl = 0},
        {.plain = scan::del, .with_ctrl = 0},
        {.plain = scan::page_up, .with_ctrl = scan::ctrl_page_up},
        {.plain = scan::page_down, .with_ctrl = scan::ctrl_page_down},
        {.plain = scan::shift_tab, .with_ctrl = 0},
    };
    const editing_key e = editing[static_cast<std::size_t>(k)];
    if (mods & alt) {
        return key::dropped();
    }
    if (mods & ctrl) {
        return e.with_ctrl != 0 ? key::extended(e.with_ctrl) : key::dropped();
    }
    return key::extended(e.plain); // Shift with an arrow or editing key is the key itself
}

} // namespace

key lookup(std::string_view bytes, std::uint8_t mods) {
    const auto* a = std::find_if(std::begin(aliases), std::end(aliases),
                                 [bytes](const alias& x) { return x.bytes == bytes; });
    if (a == std::end(aliases)) {
        return key::dropped();
    }
    return pc_key(a->key, static_cast<std::uint8_t>(mods | a->mods));
}

namespace {

struct number {
    bool given = false;
    int value = 1; // an omitted parameter counts as 1
};

// The parameters of a key sequence: at most two decimal numbers. False for anything else
// (private markers such as ?, < or >, three or more numbers), which no key sends.
bool parse_parameters(std::string_view p, number& first, number& second, int& count) {
    count = 0;
    if (p.empty()) {
        return true;
    }
    number* out[] = {&first, &second};
    std::size_t i = 0;
    while (true) {
        if (count == 2) {
            return false;
        }
        number& n = *out[count++];
        if (i < p.size() && p[i] >= '0' && p[i] <= '9') {
            n.given = true;
            n.value = 0;
            while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
                n.value = std::min(n.value * 10 + (p[i] - '0'), 100000);
                ++i;
            }
        }
        if (i == p.size()) {
            return true;
        }
        if (p[i] != ';') {
            return false;
        }
        ++i;
    }
}

// The keypad in application mode (DECKPAM; xterm, VT220, rxvt, tmux/screen) sends SS3 and a
// letter for its keys: SS3 M for its Enter, SS3 j..y for * + , - . / and the digits, SS3 X for
// the = that VT220-style keypads have.
constexpr auto keypad_characters = [] {
    std::array<std::uint8_t, 128> t{};
    const std::string_view keys = "*+,-./0123456789";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        t['j' + i] = static_cast<std::uint8_t>(keys[i]);
    }
    t['M'] = chr::enter;
    t['X'] = '=';
    return t;
}();

} // namespace

key sequence_key(bool csi, std::string_view parameters, std::string_view intermediates,
                 char final_byte, std::uint8_t mods) {
    number first, second;
    int count = 0;
    if (!intermediates.empty() || !parse_parameters(parameters, first, second, count)) {
        return key::dropped();
    }
    const auto final_code = static_cast<unsigned char>(final_byte);
    if (!csi && count == 0 && final_code < 0x80 && keypad_characters[final_code] != 0) {
        // A keypad key is the character key it types; rxvt's Alt prefix makes it Alt with a
        // character, which is dropped.
        return mods == none ? key::character(keypad_characters[final_code]) : key::dropped();
    }
    char last = final_byte;
    if (csi && (last == '$' || last == '^' || last == '@')) { // rxvt's modifier suffixes
        if (count != 1) {
            return key::dropped();
        }
        mods |= last == '$' ? shift : last == '^' ? ctrl : ctrl | shift;
        last = '~';
    }
    number modifier = second;
    number key_number = first;
    if (!csi && count == 1) { // older xterm: SS3 5P is Ctrl-F1
        modifier = first;
        key_number = number{};
    }
    if (modifier.value < 1 || modifier.value > 16) {
        return key::dropped();
    }
    mods |= static_cast<std::uint8_t>(modifier.value - 1);
    if (mods & meta) {
        return key::dropped(); // the PC keyboard has no Meta
    }

    // The sequence without its modifier, as the alias table holds it.
    std::array<char, 16> form{};
    char* out = form.data();
    *out++ = static_cast<char>(esc);
    *out++ = csi ? '[' : 'O';
    if (last == '~' || (csi && count == 1)) {
        if (!key_number.given) {
            return key::dropped();
        }
        out = std::to_chars(out, form.data() + form.size() - 1, key_number.value).ptr;
    } else if (count == 2 && key_number.value != 1) {
        return key::dropped(); // CSI n;m X is a key only with n = 1
    } else if (csi && count == 2 && last >= 'P' && last <= 'S') {
        // xterm's F1-F4 with a modifier, CSI 1;m P to S: F1-F4 are SS3 P to S (CSI P alone is
        // st's Delete).
        out[-1] = 'O';
    }
    *out++ = last;
    return lookup(std::string_view(form.data(), static_cast<std::size_t>(out - form.data())), mods);
}

} // namespace console
