#pragma once

// The line prompts measured beside the entry prompt: how to start each one, and how to tell from
// the screen that it is ready for the first key and where the typed text goes.

#include "e2e/harness.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The cells that typed text fills, from the cursor's place when the prompt is ready.
struct input_field {
    e2e::position origin;
    int room = 0;                    // characters that fit before the field would scroll or wrap
    std::vector<std::string> blanks; // what each cell shows while it holds nothing
};

struct prompt_peer {
    std::string name;    // column heading
    std::string command; // as a user would type it
    std::vector<std::string> argv;
    bool is_tool = false;  // the program measured against the others
    bool is_floor = false; // the kernel's own echo: the cost of a terminal at all, not a peer
    bool has_left = true;  // moves the cursor left over the text
    // A prompt that draws nothing (cat) is ready once it sleeps reading the terminal.
    bool ready_when_reading = false;
    // The field, once the screen shows the prompt ready for a key.
    std::function<std::optional<input_field>(const e2e::terminal_session&)> ready;
};

// The entry prompt of `program`, then the peers in the order of the table.
std::vector<prompt_peer> entry_prompt_peers(const std::string& program);

// Whether the command the peer runs can be found.
bool installed(const prompt_peer& peer);

// The bytes xterm sends for a key, as the program has set the terminal up: cursor keys follow
// DECCKM (ESC O D instead of ESC [ D once the program has asked for application cursor keys).
std::string xterm_key(const e2e::terminal_session& s, std::string_view name);

} // namespace bench
