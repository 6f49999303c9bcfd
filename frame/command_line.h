#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace frame {

// One TEXT of a batch as it stood on the command line: the argument and its position there ($3
// is argument 3), so that a refusal names the argument the operator typed.
struct text_argument {
    std::string text;
    int position = 0;
};

// What the command line asks for.
struct command_request {
    enum class action { dialogue, help, version, print, usage_error };
    action what = action::dialogue;

    // print: copies of each label, the printer (-P; unset or empty: LPT1 as the dialogue takes
    // it; "-": standard output), and the texts, or standard input when the only TEXT is "-".
    // The lists of -f, each with the place of its name ("-": standard input), are read where
    // they stand among the TEXTs.
    int copies = 1;
    std::optional<std::string> printer;
    std::vector<text_argument> texts;
    std::vector<text_argument> files;
    bool texts_from_input = false;
    // Which lists are CSV: those whose name ends ".csv", or every list with --csv; and the
    // column of theirs that holds the labels (--column), from 1.
    bool csv = false;
    std::size_t column = 1;

    // usage_error: what was wrong, for "ostrevankalis: MESSAGE".
    std::string message;
};

inline constexpr int fewest_copies = 1;
inline constexpr int most_copies = 999;
// As many columns as a spreadsheet has.
inline constexpr std::size_t most_columns = 16384;

// Parses the arguments in GNU getopt_long form: options in any order, "--" ends them, "-n2",
// "-n 2", "--copies=2" and "--copies 2" alike. --help and --version take effect where they stand,
// as does the first error. Reorders argv the way getopt_long does; with POSIXLY_CORRECT set, the
// options end at the first TEXT, as getopt_long has it.
command_request parse_command_line(int argc, char** argv);

// The full usage for --help, and the two lines of a usage error.
std::string usage_text();
std::string version_text();
std::string usage_error_text(const std::string& message);

} // namespace frame
