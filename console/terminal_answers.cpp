#include "console/terminal_answers.h"

#include "console/sequence_lexing.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

namespace console {
namespace {

// No answer is longer than this (a Device Attributes answer lists many features).
constexpr std::size_t max_answer = 128;

constexpr answer_read need_more{};

// An answer that came whole.
answer_read answered(terminal_report r, std::size_t length) {
    return {.complete = true, .length = length, .report = r};
}

// A broken or unknown answer: consumed, and not a report.
answer_read swallowed(std::size_t length) {
    return {.complete = true, .length = length};
}

// An answer that reached max_answer: given up on, its rest to be skipped.
answer_read given_up(std::size_t length, bool string) {
    return {.complete = true, .length = length, .overlong = true, .string = string};
}

// Whether p is decimal numbers separated by semicolons (empty numbers allowed).
bool numbers_only(std::string_view p) {
    return p.find_first_not_of("0123456789;") == std::string_view::npos;
}

// A number of at most four digits, or -1.
int small_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return -1;
    }
    int n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

// s starts with ESC [ ?.
answer_read csi_answer(std::string_view s, bool settle) {
    std::size_t i = 2;
    while (i < s.size() && i < max_answer && is_parameter(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    const std::size_t parameters_end = i;
    while (i < s.size() && i < max_answer && is_intermediate(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    if (i >= max_answer) {
        return given_up(i, false);
    }
    if (i == s.size()) {
        return settle ? swallowed(i) : need_more;
    }
    if (!is_final(static_cast<unsigned char>(s[i]))) {
        return swallowed(i);
    }
    const std::string_view parameters = s.substr(3, parameters_end - 3);
    const std::string_view intermediates = s.substr(parameters_end, i - parameters_end);
    const char final_byte = s[i];
    const std::size_t length = i + 1;
    if (final_byte == 'c' && intermediates.empty() && numbers_only(parameters)) {
        return answered({.type = terminal_report::kind::device_attributes}, length);
    }
    if (final_byte == 'y' && intermediates == "$") {
        const std::size_t semicolon = parameters.find(';');
        if (semicolon != std::string_view::npos) {
            const int mode = small_number(parameters.substr(0, semicolon));
            const int value = small_number(parameters.substr(semicolon + 1));
            if (mode >= 0 && value >= 0 && value <= 4) {
                return answered({.type = terminal_report::kind::mode, .mode = mode, .value = value},
                                length);
            }
        }
    }
    return swallowed(length);
}

// The reply to DECRQSS for the cursor style: the part between DCS and ST. Either validity flag
// is taken with a style after it: DEC's terminals number the flag the other way round from
// xterm's.
std::optional<terminal_report> cursor_style(std::string_view body) {
    if (body.size() < 3 || (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r") {
        return std::nullopt;
    }
    const std::string_view setting = body.substr(3);
    if (setting.size() < 2 || setting.substr(setting.size() - 2) != " q") {
        return std::nullopt;
    }
    const std::string_view digits = setting.substr(0, setting.size() - 2);
    const int style = digits.empty() ? 0 : small_number(digits);
    if (style < 0 || style > 6) {
        return std::nullopt;
    }
    return terminal_report{.type = terminal_report::kind::cursor_style, .value = style};
}

// The end of a control string that stands inside an answer (an OSC, a DCS, a PM or an APC),
// from the byte after its introducer: the index after its BEL or ST, or of an ESC that begins
// something else, or max_answer where the answer reaches its limit; npos when s ends first.
std::size_t inner_string_end(std::string_view s, std::size_t from) {
    for (std::size_t j = from; j < s.size(); ++j) {
        if (j >= max_answer) {
            return max_answer;
        }
        if (s[j] == '\a') {
            return j + 1;
        }
        if (static_cast<unsigned char>(s[j]) == esc) {
            if (j + 1 == s.size()) {
                return std::string_view::npos;
            }
            return s[j + 1] == '\\' ? j + 2 : j;
        }
    }
    return std::string_view::npos;
}

// s starts with ESC P and a parameter byte: a DCS string, up to ST. One that holds another
// control string is read to its own ST and dropped whole, so none of it is typed.
answer_read dcs_answer(std::string_view s, bool settle) {
    bool holds_string = false;
    for (std::size_t i = 2; i < s.size(); ++i) {
        if (i >= max_answer) {
            return given_up(i, true);
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b != esc) {
            if (b < 0x20 || b > 0x7E) {
                return swallowed(i);
            }
            continue;
        }
        if (i + 1 == s.size()) {
            // ESC may be the start of ST or a key typed after a broken answer.
            return settle ? swallowed(i) : need_more;
        }
        const char next = s[i + 1];
        if (next == '\\') {
            const auto style = holds_string ? std::nullopt : cursor_style(s.substr(2, i - 2));
            return style ? answered(*style, i + 2) : swallowed(i + 2);
        }
        if (next != ']' && next != 'P' && next != '^' && next != '_') {
            return swallowed(i);
        }
        const std::size_t end = inner_string_end(s, i + 2);
        if (end == std::string_view::npos) {
            return settle ? swallowed(s.size()) : need_more;
        }
        holds_string = true;
        i = end - 1;
    }
    return settle ? swallowed(s.size()) : need_more;
}

} // namespace

bool begins_answer(std::string_view s) {
    if (s.size() < 3 || static_cast<unsigned char>(s[0]) != esc) {
        return false;
    }
    return s[1] == '[' ? s[2] == '?'
                       : s[1] == 'P' && is_parameter(static_cast<unsigned char>(s[2]));
}

answer_read read_answer(std::string_view s, bool settle) {
    return s[1] == '[' ? csi_answer(s, settle) : dcs_answer(s, settle);
}

answer_string_rest rest_of_answer_string(std::string_view s, bool settle) {
    using end = answer_string_rest::end;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b <= 0x7E) {
            continue;
        }
        if (b == esc && i + 1 == s.size() && !settle) {
            return {.length = i, .ends = end::not_yet};
        }
        if (b == esc && i + 1 < s.size() && s[i + 1] == '\\') {
            return {.length = i + 2, .ends = end::st};
        }
        return {.length = i, .ends = end::other};
    }
    return {.length = s.size(), .ends = end::not_yet};
}

bool answer_goes_on(std::string_view s) {
    if (s.size() > max_answer) {
        return false;
    }
    if (s.substr(0, 3) == "\033[?") {
        const std::string_view rest = s.substr(3);
        const std::size_t end = rest.find_first_not_of("0123456789;");
        return end == std::string_view::npos || (end + 1 == rest.size() && rest[end] == '$');
    }
    if (s.size() < 3 || s.substr(0, 2) != "\033P" || (s[2] != '0' && s[2] != '1')) {
        return false;
    }
    std::size_t i = 3;
    for (const char c : {'$', 'r'}) {
        if (i == s.size()) {
            return true;
        }
        if (s[i++] != c) {
            return false;
        }
    }
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
    }
    if (i < s.size() && s[i] == ' ') {
        if (++i == s.size()) {
            return true;
        }
        if (s[i++] != 'q') {
            return false;
        }
    }
    return i == s.size() || (s[i] == esc && i + 1 == s.size());
}

int answers_end_wait_left_ms(int passed_ms, int since_answer_byte_ms) {
    const bool arriving =
        since_answer_byte_ms >= 0 && since_answer_byte_ms < answers_arriving_gap_ms;
    if (!arriving) {
        return answers_end_wait_ms - passed_ms;
    }
    return std::min(answers_arriving_wait_ms - passed_ms,
                    std::max(answers_arriving_gap_ms - since_answer_byte_ms, 1));
}

answer_wait::answer_wait(int window_ms, int timeout_ms, int stall_ms)
    : window_ms_(window_ms), timeout_ms_(timeout_ms), stall_ms_(stall_ms) {}

void answer_wait::expect() {
    due_ = true;
    since_answer_byte_ms_ = -1;
    window_left_ms_ = std::max(window_ms_, 0);
}

void answer_wait::reopen() {
    if (due_) {
        window_left_ms_ = std::max(answers_came_ ? stall_ms_ : window_ms_, 0);
    }
}

void answer_wait::progress() {
    if (answers_came_ && window_left_ms_ > 0) {
        reopen();
    }
}

void answer_wait::carried() {
    answers_came_ = true;
    since_answer_byte_ms_ = 0;
    reopen();
}

void answer_wait::answered(const terminal_report& r) {
    carried();
    if (r.type == terminal_report::kind::device_attributes) {
        due_ = false; // every answer asked for has come before it
        window_left_ms_ = 0;
    }
}

void answer_wait::elapse(int ms) {
    ms = std::max(ms, 0);
    window_left_ms_ = std::max(window_left_ms_ - ms, 0);
    if (since_answer_byte_ms_ >= 0) {
        since_answer_byte_ms_ =
            ms > INT_MAX - since_answer_byte_ms_ ? INT_MAX : since_answer_byte_ms_ + ms;
    }
}

bool answer_wait::set_aside(std::string_view held) {
    // ESC [ alone too: the introducer of the next answer, held up by the link; as a key it is
    // Alt-[, which the PC keyboard drops, so keeping it aside costs no key.
    if (!due_ || (held != "\033[" && !answer_goes_on(held))) {
        return false;
    }
    set_aside_ = held;
    return true;
}

std::string answer_wait::take_set_aside() {
    return std::exchange(set_aside_, {});
}

} // namespace console
