#pragma once

// The operator at the line editor, scripted, and the screen read back: what the editor's tests
// share.

#include "console/key.h"
#include "console/key_source.h"
#include "console/screen.h"

#include <cstddef>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace editor_support {

using console::cursor_shape;
using console::key;
namespace scan = console::scan;

// The operator, scripted. Keys come in bursts typed ahead of the editor: key_waiting() says yes
// while the next key belongs to the burst already typed. In a script, '|' marks a pause: the key
// after it arrives only once the editor waits for it. <Name> is a named key (names below); every
// other byte is the character key with that code. Once the script has run out the input has
// ended. Each wait records where the cursor mark stood and how it looked.
class scripted_keys : public console::key_source {
public:
    struct wait {
        int row;
        int column;
        bool shown;
        cursor_shape shape;
    };

    scripted_keys(const console::screen& scr, std::string_view script) : screen_(scr) {
        bool pause = false;
        for (std::size_t i = 0; i < script.size(); ++i) {
            const char c = script[i];
            if (c == '|') {
                pause = true;
                continue;
            }
            key k = key::character(static_cast<std::uint8_t>(c));
            if (c == '<') {
                const std::size_t close = script.find('>', i);
                k = named(script.substr(i + 1, close - i - 1));
                i = close;
            }
            script_.push_back({k, pause});
            pause = false;
        }
    }

    bool key_waiting() override { return !script_.empty() && !script_.front().after_pause; }

    key take_key() override {
        const console::screen_state& s = screen_.state();
        waits_.push_back({s.cursor_row, s.cursor_column, s.cursor_shown, s.shape});
        if (script_.empty()) {
            return key::end_of_input();
        }
        const key k = script_.front().k;
        script_.pop_front();
        return k;
    }

    void wait_for_input() override {
        if (!script_.empty()) {
            script_.front().after_pause = false;
        }
    }

    const std::vector<wait>& waits() const { return waits_; }
    std::size_t keys_left() const { return script_.size(); }

private:
    struct step {
        key k;
        bool after_pause;
    };

    static key named(std::string_view name) {
        static const std::map<std::string_view, key> keys = {
            {"Enter", key::character(13)},
            {"BS", key::character(8)},
            {"Tab", key::character(9)},
            {"Esc", key::character(27)},
            {"CtrlA", key::character(1)},
            {"CtrlB", key::character(2)},
            {"CtrlC", key::character(3)},
            {"CtrlF", key::character(6)},
            {"CtrlG", key::character(7)},
            {"CtrlJ", key::character(10)},
            {"CtrlK", key::character(11)},
            {"CtrlN", key::character(14)},
            {"CtrlR", key::character(18)},
            {"CtrlT", key::character(20)},
            {"CtrlU", key::character(21)},
            {"CtrlBackslash", key::character(28)},
            {"CtrlRightBracket", key::character(29)},
            {"Up", key::extended(scan::up)},
            {"Down", key::extended(scan::down)},
            {"Left", key::extended(scan::left)},
            {"Right", key::extended(scan::right)},
            {"Home", key::extended(scan::home)},
            {"End", key::extended(scan::end)},
            {"Ins", key::extended(scan::ins)},
            {"Del", key::extended(scan::del)},
            {"PgUp", key::extended(scan::page_up)},
            {"F1", key::extended(scan::f1)},
            {"F12", key::extended(scan::f12)},
            {"AltA", key::extended(scan::alt_a)},
            {"CtrlLeft", key::extended(scan::ctrl_left)},
            {"CtrlRight", key::extended(scan::ctrl_right)},
            {"CtrlEnd", key::extended(scan::ctrl_end)},
            {"Keypad5", key::extended(0x4C)}, // a scan code the keyboard does not pass on
            {"Break", key::ctrl_break()},
            {"Drop", key::dropped()},
        };
        const auto found = keys.find(name);
        if (found == keys.end()) {
            throw std::invalid_argument("no key named " + std::string(name));
        }
        return found->second;
    }

    const console::screen& screen_;
    std::deque<step> script_;
    std::vector<wait> waits_;
};

std::string repeat(std::size_t n, char c) {
    return std::string(n, c);
}

std::string cells(const console::screen& scr, int row, int column, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += static_cast<char>(scr.at(row, column + static_cast<int>(i)).code);
    }
    return text;
}

} // namespace editor_support
