#include "prompt_peers.h"

#include <cstdlib>
#include <unistd.h>

namespace bench {

namespace {

using e2e::position;
using e2e::terminal_session;

// A field of `room` cells from the cursor, with what each shows now as its blank.
input_field field_at_cursor(const terminal_session& s, int room) {
    input_field f;
    f.origin = s.cursor();
    f.room = room;
    for (int i = 0; i <= room && f.origin.col + i <= s.cols(); ++i) {
        f.blanks.push_back(s.text(f.origin.row, f.origin.col + i, 1));
    }
    return f;
}

// Cells from `from` on row r that show `glyph`, up to the first that does not.
int run_of(const terminal_session& s, int r, int from, const char* glyph) {
    int n = 0;
    while (from + n <= s.cols() && s.text(r, from + n, 1) == glyph) {
        ++n;
    }
    return n;
}

// The entry screen: its prompt stands on row 16 and the cursor waits, shown, at the start of the
// entry line.
std::optional<input_field> entry_screen_ready(const terminal_session& s) {
    if (!s.row(16).starts_with("Enter your label text:") || !s.cursor_visible() ||
        s.cursor() != position{13, 1}) {
        return std::nullopt;
    }
    return field_at_cursor(s, s.cols() - 1);
}

// A readline prompt on the first row, with the cursor shown right after it.
std::optional<input_field> line_prompt_ready(const terminal_session& s) {
    constexpr std::string_view prompt = "Label: ";
    const int after = static_cast<int>(prompt.size()) + 1;
    if (!s.row(1).starts_with(prompt) || !s.cursor_visible() || s.cursor() != position{1, after}) {
        return std::nullopt;
    }
    return field_at_cursor(s, s.cols() - after);
}

// An input box: the text and both buttons drawn, the box closed below them, and the cursor shown
// in the field between the text and the buttons.
bool box_drawn(const terminal_session& s, std::string_view ok_button) {
    const auto label = s.find("Label:");
    const auto ok = s.find(ok_button);
    const auto cancel = s.find("<Cancel>");
    if (!label || !ok || !cancel || ok->row != cancel->row || !s.cursor_visible()) {
        return false;
    }
    bool closed = false;
    for (int r = cancel->row + 1; r <= s.rows() && !closed; ++r) {
        closed = s.row(r).find("┘") != std::string::npos;
    }
    const position c = s.cursor();
    return closed && c.row > label->row && c.row < cancel->row && c.col > 1;
}

// dialog frames its field: the cursor stands on the first cell inside that frame.
std::optional<input_field> dialog_ready(const terminal_session& s) {
    if (!box_drawn(s, "<  OK  >")) {
        return std::nullopt;
    }
    const position c = s.cursor();
    if (s.text(c.row, c.col - 1, 1) != "│" || s.text(c.row - 1, c.col - 1, 1) != "┌") {
        return std::nullopt;
    }
    const int width = run_of(s, c.row, c.col, " ");
    if (width < 2 || s.text(c.row, c.col + width, 1) != "│") {
        return std::nullopt;
    }
    return field_at_cursor(s, width - 1);
}

// whiptail draws its field as a run of underscores: the cursor stands on the first.
std::optional<input_field> whiptail_ready(const terminal_session& s) {
    if (!box_drawn(s, "<Ok>")) {
        return std::nullopt;
    }
    const position c = s.cursor();
    if (s.text(c.row, c.col - 1, 1) == "_") {
        return std::nullopt;
    }
    const int width = run_of(s, c.row, c.col, "_");
    if (width < 2) {
        return std::nullopt;
    }
    return field_at_cursor(s, width - 1);
}

// cat draws nothing: the line is wherever the cursor is.
std::optional<input_field> cooked_ready(const terminal_session& s) {
    return field_at_cursor(s, s.cols() - s.cursor().col);
}

// Debian's own interpreter rather than whatever shim comes first in PATH.
std::string python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

} // namespace

std::vector<prompt_peer> entry_prompt_peers(const std::string& program) {
    std::vector<prompt_peer> peers;
    {
        prompt_peer p;
        p.name = "ostrevankalis";
        p.command = program;
        p.argv = {program};
        p.is_tool = true;
        p.ready = entry_screen_ready;
        peers.push_back(p);
    }
    {
        prompt_peer p;
        p.name = "bash read -e";
        p.command = "bash -c 'read -e -p \"Label: \" x'";
        p.argv = {"bash", "-c", "read -e -p \"Label: \" x"};
        p.ready = line_prompt_ready;
        peers.push_back(p);
    }
    {
        prompt_peer p;
        p.name = "python3";
        p.argv = {python(), "-c", "import readline; input(\"Label: \")"};
        p.command = p.argv[0] + " -c 'import readline; input(\"Label: \")'";
        p.ready = line_prompt_ready;
        peers.push_back(p);
    }
    {
        prompt_peer p;
        p.name = "dialog";
        p.command = "dialog --inputbox Label: 8 40";
        p.argv = {"dialog", "--inputbox", "Label:", "8", "40"};
        p.ready = dialog_ready;
        peers.push_back(p);
    }
    {
        prompt_peer p;
        p.name = "whiptail";
        p.command = "whiptail --inputbox Label: 8 40";
        p.argv = {"whiptail", "--inputbox", "Label:", "8", "40"};
        p.ready = whiptail_ready;
        peers.push_back(p);
    }
    {
        prompt_peer p;
        p.name = "cat (floor)";
        p.command = "cat, the terminal cooked";
        p.argv = {"cat"};
        p.is_floor = true;
        p.has_left = false;
        p.ready_when_reading = true;
        p.ready = cooked_ready;
        peers.push_back(p);
    }
    return peers;
}

bool installed(const prompt_peer& peer) {
    const std::string path = e2e::resolve_program(peer.argv.front());
    return path.find('/') != std::string::npos && ::access(path.c_str(), X_OK) == 0;
}

std::string xterm_key(const terminal_session& s, std::string_view name) {
    // The last DECSET or DECRST of mode 1 (CSI ? ... 1 ... h or l) decides.
    bool application = false;
    const std::string& out = s.output();
    for (std::size_t at = out.find("\x1b[?"); at != std::string::npos;
         at = out.find("\x1b[?", at + 1)) {
        std::size_t i = at + 3;
        bool mode_1 = false;
        while (i < out.size()) {
            std::size_t start = i;
            while (i < out.size() && out[i] >= '0' && out[i] <= '9') {
                ++i;
            }
            mode_1 = mode_1 || out.compare(start, i - start, "1") == 0;
            if (i < out.size() && out[i] == ';') {
                ++i;
            } else {
                break;
            }
        }
        if (mode_1 && i < out.size() && (out[i] == 'h' || out[i] == 'l')) {
            application = out[i] == 'h';
        }
    }
    std::string bytes = e2e::key_bytes(name);
    if (application && bytes.size() == 3 && bytes.starts_with("\x1b[") &&
        std::string_view("ABCDHF").find(bytes[2]) != std::string_view::npos) {
        bytes[1] = 'O';
    }
    return bytes;
}

} // namespace bench
