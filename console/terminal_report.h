#pragma once

namespace console {

// An answer of the terminal to one of the program's queries, as the key decoder reads it from
// the input beside the keys. Never a key.
struct terminal_report {
    enum class kind {
        mode,              // DECRPM, CSI ? mode ; value $ y
        cursor_style,      // DECRQSS reply for DECSCUSR, DCS 1 $ r value SP q ST
        device_attributes, // DA1, CSI ? ... c: the sentinel, answered after every other query
    };
    kind type = kind::device_attributes;
    int mode = 0;  // mode: the mode number (7, 1036, 12)
    int value = 0; // mode: 0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently
                   // reset; cursor_style: the DECSCUSR shape number (0-6)
    friend constexpr bool operator==(terminal_report, terminal_report) = default;
};

} // namespace console
