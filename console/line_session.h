#pragma once

// The edit state of one read_line call, shared by the editor's frame (typing, Backspace, Enter,
// the break keys) and its key table. Private to the console library.

#include "console/key.h"
#include "console/screen.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// One line being edited, and the display rules that keep the screen cells in step with it: each
// character of the line stays on the cell it was first written to, the cells following each
// other as put_glyph writes on across row ends (a scroll takes those in the text window up with
// it, those on row 25 stay), and the text cursor never waits with its row full.
class line_session {
public:
    static constexpr std::size_t max_length = 255;
    static constexpr std::size_t max_pending = 16;

    // Starts at the text cursor, where the prompt left it. A prompt that filled its row moves the
    // line to column 1 of the next row first.
    explicit line_session(screen& scr);

    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    bool insert_mode() const { return insert_mode_; }
    void set_insert_mode(bool on) { insert_mode_ = on; }
    screen& display() { return screen_; }

    // Typed characters taken from the keyboard but not yet in the line.
    bool has_pending() const { return !pending_.empty(); }
    bool pending_full() const { return pending_.size() >= max_pending; }
    void add_pending(std::uint8_t code) { pending_ += static_cast<char>(code); }
    void put_pending();

    // Puts a group of characters into the line at the cursor, inserted or replacing as
    // insert_mode says. A group that would make the line longer than 255 characters is refused
    // whole with one bell.
    void type(std::string_view group);

    // Deletes count characters from index from and leaves the cursor at new_cursor.
    void erase(std::size_t from, std::size_t count, std::size_t new_cursor);

    // A move that does not change the line.
    void move_to(std::size_t index);

    // One step right, made by writing the character under the cursor again. Only inside the line.
    void step_right();

    // Writes the rest of the line again, so that the text cursor stands directly after the text
    // (where the break report goes).
    void run_to_end();

private:
    struct position {
        int row;
        int column; // 81: the row is full, and a write goes on at column 1 of the next row
    };

    position position_of(std::size_t index) const;
    void put(std::size_t index, std::uint8_t code);
    void redraw_from(std::size_t from, std::size_t old_length);
    void place_line_cursor();
    void end_of_row();

    screen& screen_;
    std::string text_;
    std::size_t cursor_ = 0;
    bool insert_mode_ = false;
    // Where the cursor stood when read_line started, and the cells the line has been written
    // to so far, one per index, kept in step with every scroll of the text window.
    position origin_{1, 1};
    std::vector<position> cells_;
    std::string pending_;
};

// The editing keys beyond the frame: moves, deletes, insert mode, Tab, the key line, and the keys
// that sound the bell or do nothing. A key without a row in the table does nothing.
void apply_editing_key(line_session& line, key k);

} // namespace console
