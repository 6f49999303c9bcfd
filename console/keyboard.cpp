#include "console/keyboard.h"

#include "common/run_error.h"

#include <cstdint>

namespace console {

namespace {

struct scan_range {
    std::uint8_t first;
    std::uint8_t last;
};

// The extended keys the PC keyboard layer passes on; every other one is consumed and dropped.
// clang-format off
constexpr scan_range recognised_scans[] = {
    {scan::nul,       scan::nul},          // Ctrl-2
    {scan::shift_tab, scan::shift_tab},
    {scan::alt_q,     scan::alt_p},        // Alt, top letter row
    {scan::alt_a,     scan::alt_l},        // Alt, middle letter row
    {scan::alt_z,     scan::alt_m},        // Alt, bottom letter row
    {scan::f1,        scan::f10},
    {scan::home,      scan::page_up},      // Home, Up, PgUp
    {scan::left,      scan::left},
    {scan::right,     scan::right},
    {scan::end,       scan::del},          // End, Down, PgDn, Ins, Del
    {scan::shift_f1,  scan::ctrl_home},    // Shift/Ctrl/Alt-F1..F10, Ctrl-PrtSc, Ctrl-Left..Home
    {scan::alt_1,     scan::ctrl_page_up}, // Alt-1..Alt-equals, Ctrl-PgUp
    {scan::f11,       scan::alt_f12},      // F11, F12 and their Shift, Ctrl and Alt forms
};
// clang-format on

constexpr bool is_recognised(std::uint8_t scan_code) {
    for (const scan_range& r : recognised_scans) {
        if (scan_code >= r.first && scan_code <= r.last) {
            return true;
        }
    }
    return false;
}

} // namespace

keyboard::keyboard(screen& scr, key_source& keys) : keys_(keys), editor_(scr, keys) {}

std::string keyboard::poll_key() {
    for (;;) {
        if (!keys_.key_waiting()) {
            return {};
        }
        const key k = keys_.take_key();
        switch (k.type) {
        case key::kind::character:
            return std::string(1, static_cast<char>(k.code));
        case key::kind::extended:
            if (is_recognised(k.code)) {
                return std::string{'\0', static_cast<char>(k.code)};
            }
            // A dropped key: one empty answer even when further keys wait behind it.
            return {};
        case key::kind::ctrl_break:
            // Never a break here: the key is skipped and the next one looked at.
            continue;
        case key::kind::dropped:
            return {};
        case key::kind::refused_text:
            // A key press, so the paper prompt's wait ends, but never the editing key its code
            // would be (Ctrl-C, Enter): a blank.
            return std::string(1, static_cast<char>(chr::space));
        case key::kind::end_of_input:
            throw common::run_error::end_of_input();
        }
        return {};
    }
}

void keyboard::wait_for_input() {
    keys_.wait_for_input();
}

std::string keyboard::read_line(std::string_view prompt, bool no_line_end,
                                std::source_location where) {
    const common::service_call call(where);
    return editor_.read_line(prompt, no_line_end);
}

void keyboard::discard_keys() {
    while (keys_.key_waiting()) {
        if (keys_.take_key().type == key::kind::end_of_input) {
            return;
        }
    }
}

// Any key ends the wait, a break key included; so does the end of the input.
void keyboard::wait_for_key() {
    discard_keys();
    keys_.take_key();
}

} // namespace console
