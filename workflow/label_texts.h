#pragma once

#include "console/charset.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace workflow {

// The longest text a label takes, as the entry line does.
inline constexpr std::size_t longest_label_text = 255;

// The punctuation that spreadsheets and word processors put in by themselves, each printed as the
// plain character it stands for: its place in text_replacements, and a set of them as bits.
struct text_replacement {
    char32_t character;
    std::string_view plain;
};
inline constexpr text_replacement text_replacements[] = {
    {.character = U'\u2019', .plain = "'"},   // ’ right single quote, the apostrophe
    {.character = U'\u2018', .plain = "'"},   // ‘ left single quote
    {.character = U'\u201A', .plain = "'"},   // ‚ low single quote, German
    {.character = U'\u201C', .plain = "\""},  // “ left double quote
    {.character = U'\u201D', .plain = "\""},  // ” right double quote
    {.character = U'\u201E', .plain = "\""},  // „ low double quote, German
    {.character = U'\u2013', .plain = "-"},   // – en dash
    {.character = U'\u2014', .plain = "-"},   // — em dash
    {.character = U'\u2026', .plain = "..."}, // … ellipsis
};
using replaced_set = std::uint16_t;

// The note for the replacements made in a batch's texts: "’ as ', “ as \"", in the table's
// order; empty for none. The characters are UTF-8, as they only come from UTF-8 texts.
std::string replacements_named(replaced_set replaced);

// Turns one label text, given in the locale's bytes and in pieces of any size, into its code
// page 437 codes, checking it on the way: every character must have a code and be one that the
// keyboard types as text, never a control character; 1 to 255 characters. The punctuation of
// text_replacements is taken as its plain characters. Holds the codes of one text at most: a
// longer one is refused at its 256th character and the rest is only looked at, never kept. The
// first fault in reading order is the one reported, in words a person reads ("character 5: a
// tab").
class label_text_decoder {
public:
    // utf8: decode UTF-8 strictly; otherwise every byte is one character of the 8-bit charset.
    // from_list: the text is a list's (a line, a cell), which may be blank: empty or spaces
    // only, skipped rather than refused. Its line end is the list reader's, never given here.
    // c_locale: the locale is C (or POSIX), whose charset is ASCII: a byte from 0x80 up is
    // likely UTF-8 read in the wrong locale, and is refused as such (refused_in_c_locale()).
    label_text_decoder(const console::charset& charset, bool from_list, bool c_locale = false);

    void feed(std::string_view bytes);
    // The end of the text. After it, blank(), codes() and refusal() tell what it was.
    void finish();
    // Ready for the next text.
    void reset();

    // A list's text with nothing to print and no fault: empty, or spaces only.
    bool blank() const {
        return refusal_.empty() && (characters_ == 0 || (from_list_ && spaces_only_));
    }
    const std::string& codes() const { return codes_; }
    // Why the text cannot be a label ("character 3: a tab"), or empty.
    const std::string& refusal() const { return refusal_; }
    // The text was refused for a byte that the C locale has no character for.
    bool refused_in_c_locale() const { return refused_in_c_locale_; }
    // The text was refused as not UTF-8: the byte that began the bad sequence, else 0.
    std::uint8_t invalid_utf8_byte() const { return invalid_utf8_byte_; }
    // A character of more than one byte of UTF-8 was taken (or refused for what it is).
    bool utf8_seen() const { return utf8_seen_; }
    // The punctuation of text_replacements taken as plain characters in this text.
    replaced_set replaced() const { return replaced_; }

private:
    void take_byte(std::uint8_t b, std::size_t at); // at: its place in the text, from 1
    void take_character(char32_t c);
    void take_code(std::uint8_t code, char32_t c);
    void refuse(std::string reason);
    void refuse_invalid_utf8();
    std::string character_place() const;
    std::string shown(char32_t c) const;

    const console::charset& charset_;
    bool utf8_;
    bool from_list_;
    bool c_locale_;

    std::string codes_;
    std::string refusal_;
    bool refused_in_c_locale_ = false;
    std::uint8_t invalid_utf8_byte_ = 0;
    replaced_set replaced_ = 0;
    bool utf8_seen_ = false;
    std::uint8_t last_byte_ = 0; // in an 8-bit charset, the byte of the character being taken
    std::size_t bytes_ = 0;      // bytes given
    std::size_t characters_ = 0; // characters taken
    bool spaces_only_ = true;    // every character taken is a space

    // A UTF-8 sequence in progress: the continuation bytes still due, the bounds of the next one
    // (narrower after E0, ED, F0 and F4: no overlong forms, no surrogates, nothing past
    // U+10FFFF), the character so far and the byte it began at.
    int due_ = 0;
    std::uint8_t next_low_ = 0x80;
    std::uint8_t next_high_ = 0xBF;
    char32_t partial_ = 0;
    std::size_t sequence_start_ = 0;
    std::uint8_t sequence_lead_ = 0;
};

} // namespace workflow
