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

// C0, DEL and C1: characters that act rather than show.
constexpr bool control_character(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A control character as a person calls it: the common ones by name, the other C0 ones as the
// Ctrl key that types them.
std::string control_name(char32_t c) {
    switch (c) {
    case 0x08:
        return "a backspace";
    case 0x09:
        return "a tab";
    case 0x0A:
        return "a line feed";
    case 0x0B:
        return "a vertical tab";
    case 0x0C:
        return "a form feed";
    case 0x0D:
        return "a carriage return";
    case 0x1B:
        return "an escape character";
    case 0x7F:
        return "a delete character";
    default:
        break;
    }
    if (c < 0x20) {
        return "a control character (Ctrl-" + std::string(1, static_cast<char>('@' + c)) + ")";
    }
    return "a control character (" + unicode_name(c) + ")";
}

constexpr bool within(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// What a character is that shows nothing of its own, or changes what stands beside it, so that
// it is named by its code point rather than shown; nullptr for one that shows itself.
const char* unseen_kind(char32_t c) {
    if (c == 0xFEFF) {
        return "a byte-order mark";
    }
    if (within(c, 0x0300, 0x036F) || within(c, 0x1AB0, 0x1AFF) || within(c, 0x1DC0, 0x1DFF) ||
        within(c, 0x20D0, 0x20FF) || within(c, 0xFE20, 0xFE2F)) {
        return "a combining mark";
    }
    if (c == 0x1680 || within(c, 0x2000, 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) {
        return "a space of another width";
    }
    if (c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
        c == 0x17B5 || within(c, 0x180B, 0x180F) || within(c, 0x200B, 0x200F) ||
        within(c, 0x2028, 0x202E) || within(c, 0x2060, 0x206F) || c == 0x3164 ||
        within(c, 0xFE00, 0xFE0F) || c == 0xFFA0 || within(c, 0xFFF0, 0xFFFB) ||
        within(c, 0xE0000, 0xE0FFF)) {
        return "an invisible character";
    }
    if (within(c, 0xE000, 0xF8FF) || c >= 0xF0000) {
        return "a private-use character";
    }
    if (within(c, 0xFDD0, 0xFDEF) || (c & 0xFFFEu) == 0xFFFEu) {
        return "a noncharacter";
    }
    return nullptr;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The place of a character in text_replacements, or -1.
int replacement_of(char32_t c) {
    for (std::size_t i = 0; i < std::size(text_replacements); ++i) {
        if (text_replacements[i].character == c) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

std::string replacements_named(replaced_set replaced) {
    std::string named;
    for (std::size_t i = 0; i < std::size(text_replacements); ++i) {
        if ((replaced & (1u << i)) != 0) {
            if (!named.empty()) {
                named += ", ";
            }
            append_utf8(named, text_replacements[i].character);
            named += " as ";
            named += text_replacements[i].plain;
        }
    }
    return named;
}

label_text_decoder::label_text_decoder(const console::charset& charset, bool from_list,
                                       bool c_locale)
    : charset_(charset), utf8_(charset.is_utf8()), from_list_(from_list),
      c_locale_(c_locale && !utf8_) {}

void label_text_decoder::reset() {
    codes_.clear();
    refusal_.clear();
    refused_in_c_locale_ = false;
    invalid_utf8_byte_ = 0;
    replaced_ = 0;
    utf8_seen_ = false;
    bytes_ = 0;
    characters_ = 0;
    spaces_only_ = true;
    due_ = 0;
}

void label_text_decoder::feed(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        ++bytes_;
        if (!refusal_.empty()) {
            continue; // the rest of a refused text is only counted
        }
        take_byte(b, bytes_);
    }
}

void label_text_decoder::finish() {
    if (refusal_.empty() && due_ > 0) {
        refuse_invalid_utf8();
    }
    if (refusal_.empty() && characters_ == 0 && !from_list_) {
        refuse("empty text");
    }
}

void label_text_decoder::refuse(std::string reason) {
    refusal_ = std::move(reason);
    codes_.clear();
}

// The sequence begun at sequence_start_ is not UTF-8: named by its place and its first byte,
// which in a list of another charset is that charset's character.
void label_text_decoder::refuse_invalid_utf8() {
    invalid_utf8_byte_ = sequence_lead_;
    refuse("byte " + std::to_string(sequence_start_) + ": invalid UTF-8 (" +
           byte_name(sequence_lead_) + ")");
}

void label_text_decoder::take_byte(std::uint8_t b, std::size_t at) {
    if (!utf8_) {
        last_byte_ = b;
        if (b < 0x80) {
            take_character(b);
        } else if (c_locale_) {
            refuse(character_place() + "byte " + byte_name(b) + " is not ASCII");
            refused_in_c_locale_ = true;
        } else if (const auto code = charset_.code_of_byte(b)) {
            take_code(*code, console::cp437_to_unicode(*code));
        } else {
            refuse(character_place() + "byte " + byte_name(b) + " has no code page 437 character");
        }
        return;
    }

    if (due_ > 0) {
        if (b < next_low_ || b > next_high_) {
            refuse_invalid_utf8();
            return;
        }
        partial_ = (partial_ << 6) | (b & 0x3Fu);
        next_low_ = 0x80;
        next_high_ = 0xBF;
        if (--due_ == 0) {
            utf8_seen_ = true;
            take_character(partial_);
        }
        return;
    }
    sequence_start_ = at;
    sequence_lead_ = b;
    const common::utf8_lead lead = common::utf8_lead_of(b);
    if (lead.length == 1) {
        take_character(b);
    } else if (lead.length > 1) {
        due_ = static_cast<int>(lead.length) - 1;
        partial_ = lead.bits;
        next_low_ = lead.low;
        next_high_ = lead.high;
    } else {
        refuse_invalid_utf8(); // a continuation byte out of place, C0, C1, F5-FF
    }
}

void label_text_decoder::take_character(char32_t c) {
    if (c == 0) {
        refuse(character_place() + "NUL");
    } else if (control_character(c)) {
        refuse(character_place() + control_name(c));
    } else if (const int r = replacement_of(c); r >= 0) {
        replaced_ |= static_cast<replaced_set>(1u << static_cast<unsigned>(r));
        for (const char plain : text_replacements[r].plain) {
            take_code(static_cast<std::uint8_t>(plain), static_cast<unsigned char>(plain));
        }
    } else if (const auto code = console::unicode_to_cp437(c)) {
        take_code(*code, c);
    } else if (const char* kind = unseen_kind(c)) {
        refuse(character_place() + unicode_name(c) + ", " + kind +
               ", has no code page 437 character");
    } else {
        refuse(character_place() + shown(c) + " has no code page 437 character");
    }
}

// The character as it was given: its UTF-8, or its byte of the 8-bit charset.
std::string label_text_decoder::shown(char32_t c) const {
    if (!utf8_) {
        return std::string(1, static_cast<char>(last_byte_));
    }
    std::string bytes;
    append_utf8(bytes, c);
    return bytes;
}

// "character 3: ", for the character being taken.
std::string label_text_decoder::character_place() const {
    return "character " + std::to_string(characters_ + 1) + ": ";
}

void label_text_decoder::take_code(std::uint8_t code, char32_t c) {
    if (!console::typed_as_text(code)) {
        // The keyboard's own control keys (Enter is 13, Esc 27 ...): as text they would put a
        // control byte into the label.
        refuse(character_place() + shown(c) + " cannot be printed: the keyboard uses its code " +
               std::to_string(code) + " as a key");
        return;
    }
    spaces_only_ = spaces_only_ && code == ' ';
    if (++characters_ > longest_label_text) {
        // A line of spaces only is skipped, however long.
        if (!(from_list_ && spaces_only_)) {
            refuse("more than " + std::to_string(longest_label_text) + " characters");
        }
        return;
    }
    codes_.push_back(static_cast<char>(code));
}

} // namespace workflow
