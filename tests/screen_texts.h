#pragma once

// The workflow's screen texts, as the operator reads them: the one place the tests take them from.

#include <string_view>

namespace screen_texts {

inline constexpr std::string_view entry_prompt = "Enter your label text:";
inline constexpr std::string_view entry_hint = "(Press only  RETURN  to end program)";
inline constexpr std::string_view confirm_prompt = "Is entry correct? (y/n)  ";
inline constexpr std::string_view paper_prompt = "Insert paper into printer as required.";
inline constexpr std::string_view paper_hint = "Press  RETURN  when ready.";
inline constexpr std::string_view printing_notice = "Printing...";
inline constexpr std::string_view again_prompt = "Want this label printed again?  (y/n)  ";
inline constexpr std::string_view another_prompt = "Another (different) label to do?  (y/n)  ";
inline constexpr std::string_view instruction_1 = "(1)  Cut label(s) per outlines.";
inline constexpr std::string_view instruction_2 =
    "(2)  Remove protective backing from cut label(s).";
inline constexpr std::string_view instruction_3 =
    "(3)  Wrap label around cable and join the two adhesive label sides together.";
inline constexpr std::string_view end_prompt = "Press [Return] key to end...   ";
inline constexpr std::string_view hit_any_key = "Hit any key to return to system";
// A label printer's stock that cannot hold the text.
inline constexpr std::string_view stock_refusal = "Label does not fit the printer's stock:";

// A prompt as a row shows it read back without its trailing blanks.
constexpr std::string_view shown(std::string_view prompt) {
    return prompt.substr(0, prompt.find_last_not_of(' ') + 1);
}

} // namespace screen_texts
