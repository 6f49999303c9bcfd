#pragma once

#include "console/charset.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace workflow {

// The longest text a label takes, as the entry line does.
inline constexpr std::size_t longest_label_text = 255;

// Turns one label text, given in the locale's bytes and in pieces of any size, into its code
// page 437 codes, checking it on the way: every character must have a code and be one that the
// keyboard types as text, never a control character; 1 to 255 characters. Holds the codes of
// one text at most: a longer one is refused at its 256th character and the rest is only looked
// at, never kept. The first fault in reading order is the one reported, in words a person
// reads ("character 5: a tab").
class label_text_decoder {
public:
    // utf8: decode UTF-8 strictly; otherwise every byte is one character of the 8-bit charset.
    // line_input: the text is a line of input, whose CR before the line end is no character.
    // c_locale: the locale is C (or POSIX), whose charset is ASCII: a byte from 0x80 up is
    // likely UTF-8 read in the wrong locale, and is refused as such (refused_in_c_locale()).
    label_text_decoder(const console::charset& charset, bool line_input, bool c_locale = false);

    void feed(std::string_view bytes);
    // The end of the text. After it, blank(), codes() and refusal() tell what it was.
    void finish();
    // Ready for the next text.
    void reset();

    // A line with nothing to print and no fault: empty, a lone CR, or spaces only.
    bool blank() const {
        return refusal_.empty() && (characters_ == 0 || (line_input_ && spaces_only_));
    }
    const std::string& codes() const { return codes_; }
    // Why the text cannot be a label ("character 3: a tab"), or empty.
    const std::string& refusal() const { return refusal_; }
    // The text was refused for a byte that the C locale has no character for.
    bool refused_in_c_locale() const { return refused_in_c_locale_; }

private:
    void take_byte(std::uint8_t b, std::size_t at); // at: its place in the text, from 1
    void take_character(char32_t c);
    void take_code(std::uint8_t code, char32_t c);
    void refuse(std::string reason);
    std::string character_place() const;
    std::string shown(char32_t c) const;

    const console::charset& charset_;
    bool utf8_;
    bool line_input_;
    bool c_locale_;

    std::string codes_;
    std::string refusal_;
    bool refused_in_c_locale_ = false;
    std::uint8_t last_byte_ = 0; // in an 8-bit charset, the byte of the character being taken
    std::size_t bytes_ = 0;      // bytes given, a held CR included
    std::size_t characters_ = 0; // characters taken
    bool spaces_only_ = true;    // every character taken is a space
    bool held_cr_ = false;       // a CR that is the line end's if nothing follows it

    // A UTF-8 sequence in progress: the continuation bytes still due, the bounds of the next one
    // (narrower after E0, ED, F0 and F4: no overlong forms, no surrogates, nothing past
    // U+10FFFF), the character so far and the byte it began at.
    int due_ = 0;
    std::uint8_t next_low_ = 0x80;
    std::uint8_t next_high_ = 0xBF;
    char32_t partial_ = 0;
    std::size_t sequence_start_ = 0;
};

} // namespace workflow
