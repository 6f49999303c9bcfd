#include "workflow/label_texts.h"

#include "common/utf8_lead.h"
#include "console/cp437.h"

#include <cstdio>

namespace workflow {

namespace {

std::string unicode_name(char32_t c) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

std::string byte_name(std::uint8_t b) {
    char name[8];
    std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned>(b));
    return name;
}

constexpr std::uint8_t cr = 0x0D;

// C0, DEL and C1: characters that act rather than show.
constexpr bool control_character(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

label_text_decoder::label_text_decoder(const console::charset& charset, bool line_input)
    : charset_(charset), utf8_(charset.is_utf8()), line_input_(line_input) {}

void label_text_decoder::reset() {
    codes_.clear();
    refusal_.clear();
    bytes_ = 0;
    characters_ = 0;
    spaces_only_ = true;
    held_cr_ = false;
    due_ = 0;
}

void label_text_decoder::feed(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        ++bytes_;
        if (!refusal_.empty()) {
            continue; // the rest of a refused text is only counted
        }
        if (held_cr_) {
            held_cr_ = false;
            take_byte(cr, bytes_ - 1); // not the line end's after all: refused as a character
            if (!refusal_.empty()) {
                continue;
            }
        }
        if (line_input_ && b == cr) {
            held_cr_ = true;
            continue;
        }
        take_byte(b, bytes_);
    }
}

void label_text_decoder::finish() {
    held_cr_ = false; // the CR of a CR LF line end
    if (refusal_.empty() && due_ > 0) {
        refuse("byte " + std::to_string(sequence_start_) + ": invalid UTF-8");
    }
    if (refusal_.empty() && characters_ == 0 && !line_input_) {
        refuse("empty text");
    }
}

void label_text_decoder::refuse(std::string reason) {
    refusal_ = std::move(reason);
    codes_.clear();
}

void label_text_decoder::take_byte(std::uint8_t b, std::size_t at) {
    if (!utf8_) {
        if (b < 0x80) {
            take_character(b);
        } else if (const auto code = charset_.code_of_byte(b)) {
            take_code(*code, console::cp437_to_unicode(*code));
        } else {
            refuse(character_place() + "byte " + byte_name(b) + " has no code page 437 code");
        }
        return;
    }

    const auto invalid = [this](std::size_t where) {
        refuse("byte " + std::to_string(where) + ": invalid UTF-8");
    };
    if (due_ > 0) {
        if (b < next_low_ || b > next_high_) {
            invalid(sequence_start_);
            return;
        }
        partial_ = (partial_ << 6) | (b & 0x3Fu);
        next_low_ = 0x80;
        next_high_ = 0xBF;
        if (--due_ == 0) {
            take_character(partial_);
        }
        return;
    }
    sequence_start_ = at;
    const common::utf8_lead lead = common::utf8_lead_of(b);
    if (lead.length == 1) {
        take_character(b);
    } else if (lead.length > 1) {
        due_ = static_cast<int>(lead.length) - 1;
        partial_ = lead.bits;
        next_low_ = lead.low;
        next_high_ = lead.high;
    } else {
        invalid(at); // a continuation byte out of place, C0, C1, F5-FF
    }
}

void label_text_decoder::take_character(char32_t c) {
    if (c == 0) {
        refuse(character_place() + "NUL");
    } else if (control_character(c)) {
        refuse(character_place() + "control character " + unicode_name(c));
    } else if (const auto code = console::unicode_to_cp437(c)) {
        take_code(*code, c);
    } else {
        refuse(character_place() + unicode_name(c) + " has no code page 437 code");
    }
}

// "character 3: ", for the character being taken.
std::string label_text_decoder::character_place() const {
    return "character " + std::to_string(characters_ + 1) + ": ";
}

void label_text_decoder::take_code(std::uint8_t code, char32_t c) {
    if (!console::typed_as_text(code)) {
        // The keyboard's own control keys (Enter is 13, Esc 27 ...): as text they would put a
        // control byte into the label.
        refuse(character_place() + unicode_name(c) + " is code page 437 code " +
               std::to_string(code) + ", a control code");
        return;
    }
    spaces_only_ = spaces_only_ && code == ' ';
    if (++characters_ > longest_label_text) {
        // A line of spaces only is skipped, however long.
        if (!(line_input_ && spaces_only_)) {
            refuse("more than " + std::to_string(longest_label_text) + " characters");
        }
        return;
    }
    codes_.push_back(static_cast<char>(code));
}

} // namespace workflow
