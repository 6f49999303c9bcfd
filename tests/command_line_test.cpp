/*
 * Hands argument lists to the command line parser as a program's start would, and checks the
 * request that comes back: the action, the copies, the printer, the texts and list files with
 * their positions, the CSV settings, or the message of a refusal. The tests are tables of
 * arguments and expected results, all run through one helper that builds argv. Two more helpers
 * flatten texts and files into one string, so that a case compares content, order and position at
 * once. A position is the argument's index in argv, where the program's name is 0.
 */
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using frame::command_request;
using action = command_request::action;

// Takes the arguments by value, since it adds to them and passes out writable pointers. They are
// gone when it returns, so the request must hold its own copies of the texts.
command_request parse(std::vector<std::string> args) {
    // The program's name takes index 0, which makes the first argument position 1: in `A --print
    // B`, A is at 1 and B at 3.
    args.insert(args.begin(), "ostrevankalis");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers are taken after the insertion above; a later change to `args` could move the
    // strings and leave them dangling.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // argv ends with a null pointer, as main's does, and argc does not count it.
    argv.push_back(nullptr);
    return frame::parse_command_line(static_cast<int>(args.size()), argv.data());
}

// One bracket for each text in the request's order, such as [A@1][B@3]; no texts give an empty
// string.
std::string texts_of(const command_request& r) {
    std::string s;
    for (const auto& t : r.texts) {
        s += "[" + t.text + "@" + std::to_string(t.position) + "]";
    }
    return s;
}

TEST(CommandLine, TurnsArgumentsIntoARequest) {
    // Positions count option values too: in `-n 7 --print -P cups:office A` the text is argument
    // 6. A '-' after --printer is that option's value, not standard input.
    const struct {
        std::vector<std::string> args;
        action what;
        int copies;
        std::string printer; // "" unset
        std::string texts;   // [text@position]..., or "stdin"
    } cases[] = {
        {{"--"}, action::dialogue, 1, "", ""},
        {{"--print", "A"}, action::print, 1, "", "[A@2]"},
        // Options in any order: the positions are those the operator typed.
        {{"A", "--print", "B", "-n2"}, action::print, 2, "", "[A@1][B@3]"},
        {{"-n", "7", "--print", "-P", "cups:office", "A"},
         action::print,
         7,
         "cups:office",
         "[A@6]"},
        {{"--copies=999", "--print", "--printer", "-", "A"}, action::print, 999, "-", "[A@5]"},
        {{"--copies", "3", "-n", "4", "--print", "A"}, action::print, 4, "", "[A@6]"}, // last wins
        {{"--print", "--", "-A", "--help"}, action::print, 1, "", "[-A@3][--help@4]"},
        {{"--print", "-"}, action::print, 1, "", "stdin"},
        {{"--cop=2", "--print", "A"}, action::print, 2, "", "[A@3]"}, // unambiguous abbreviation
        {{"--print", "A", "--help"}, action::help, 1, "", ""},
        {{"-V", "--bogus"}, action::version, 1, "", ""}, // takes effect where it stands
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const command_request r = parse(c.args);
        EXPECT_EQ(r.what, c.what) << "case " << i << ": " << r.message;
        // For the dialogue, help and version only the action is compared; the other columns of
        // those rows are filler.
        if (r.what != action::print) {
            continue;
        }
        EXPECT_EQ(r.copies, c.copies) << "case " << i;
        // An unset printer and an empty one look the same here; AnEmptyPrinterIsTheDefault tells
        // them apart.
        EXPECT_EQ(r.printer.value_or(""), c.printer) << "case " << i;
        // "stdin" cannot be mistaken for texts, since a list of texts is either empty or starts
        // with a bracket.
        EXPECT_EQ(r.texts_from_input ? "stdin" : texts_of(r), c.texts) << "case " << i;
    }
}

TEST(CommandLine, RefusesWhatItDoesNotTake) {
    // One fault or more in each row, with the exact message. --p fits both --print and --printer,
    // so it is ambiguous, while --cop fits one option and is reported under its full name. In -xV
    // the x is refused before V is reached. Numbers are tried just outside their ranges (0 and
    // 1000 copies, columns 0 and 16385), and a sign is refused even before a valid number, as in
    // +5. Options of --print are refused without it, even -P with an empty value.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--bogus=1"}, "unrecognized option '--bogus=1'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"--print", "-xV"}, "invalid option -- 'x'"},
        {{"--p", "A"}, "option '--p' is ambiguous"},
        {{"--version=2"}, "option '--version' doesn't allow an argument"},
        {{"--print", "A", "-n"}, "option requires an argument -- 'n'"},
        {{"--print", "A", "--printer"}, "option '--printer' requires an argument"},
        {{"--print", "A", "--cop"}, "option '--copies' requires an argument"},
        {{"--he=1"}, "option '--help' doesn't allow an argument"},
        {{"--print", "-n0", "A"}, "invalid number of copies '0' (1 to 999)"},
        {{"--print", "-n1000", "A"}, "invalid number of copies '1000' (1 to 999)"},
        {{"--print", "-nabc", "A"}, "invalid number of copies 'abc' (1 to 999)"},
        {{"--print", "-n", "+5", "A"}, "invalid number of copies '+5' (1 to 999)"},
        {{"--print", "--copies=", "A"}, "invalid number of copies '' (1 to 999)"},
        {{"A"}, "a TEXT is printed only with --print: 'A'"},
        {{"-n2"}, "-n is an option of --print"},
        {{"-P", "-"}, "-P is an option of --print"},
        {{"--print"}, "--print needs a TEXT, or '-' for standard input"},
        {{"--print", "-n2", "--"}, "--print needs a TEXT, or '-' for standard input"},
        {{"--print", "A", "-"}, "'-' (standard input) must be the only TEXT"},
        {{"-f", "list.txt"}, "-f is an option of --print"},
        {{"-P", ""}, "-P is an option of --print"},
        {{"--print", "-f", "-", "-"}, "standard input ('-') can be read only once"},
        {{"--print", "--file=-", "-f-"}, "standard input ('-') can be read only once"},
        {{"--print", "A", "-f"}, "option requires an argument -- 'f'"},
        // A column is a number of a CSV list's, which must be there.
        {{"--print", "-c0", "-f", "a.csv"}, "invalid column '0' (1 to 16384)"},
        {{"--print", "--column=B", "-f", "a.csv"}, "invalid column 'B' (1 to 16384)"},
        {{"--print", "-c", "16385", "-f", "a.csv"}, "invalid column '16385' (1 to 16384)"},
        {{"--print", "-c", "2", "-f", "a.txt"},
         "-c picks a column of a CSV list: a FILE ending in .csv, or --csv"},
        {{"--print", "-c", "2", "-"},
         "-c picks a column of a CSV list: a FILE ending in .csv, or --csv"},
        {{"--print", "--csv", "A"}, "--csv is for lists: -f FILE, or '-' for standard input"},
        {{"--print", "-c2", "A"}, "-c is for lists: -f FILE, or '-' for standard input"},
        {{"--csv", "-f", "a.csv"}, "-f is an option of --print"},
        {{"--csv"}, "--csv is an option of --print"},
        {{"--column=2"}, "-c is an option of --print"},
        {{"--print", "--csv=1", "-"}, "option '--csv' doesn't allow an argument"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const command_request r = parse(cases[i].args);
        EXPECT_EQ(r.what, action::usage_error) << "case " << i;
        // The whole message is compared, and it carries no program name in front.
        EXPECT_EQ(r.message, cases[i].message) << "case " << i;
    }
}

} // namespace

namespace {

// Same form as texts_of(). The position is that of the argument holding the file's name: 3 for
// `--print -f a.txt`, but 2 for `--print --file=a.txt`, where option and name are one argument.
std::string files_of(const command_request& r) {
    std::string s;
    for (const auto& f : r.files) {
        s += "[" + f.text + "@" + std::to_string(f.position) + "]";
    }
    return s;
}

// An empty PRINTER is no printer named: LPT1, then the default rules, as when -P is not given.
TEST(CommandLine, AnEmptyPrinterIsTheDefault) {
    // In the last row the later, empty -P also takes back the printer named before it.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--print", "-P", "", "A"},
                                               {"--print", "--printer=", "A"},
                                               {"-P", "x", "-P", "", "--print", "A"}}) {
        const command_request r = parse(args);
        ASSERT_EQ(r.what, action::print) << r.message;
        // The printer is read for the message only when the check fails, which is when it has a
        // value.
        EXPECT_FALSE(r.printer) << *r.printer;
    }
}

// Lists of -f are read where they stand among the TEXTs; '-' beside them is one more list.
TEST(CommandLine, TakesListFilesInTheirPlaces) {
    // In `--print - -f a.txt` the '-' becomes a file at position 2, in front of a.txt at 4, so the
    // order typed is the order of the lists. Texts stay in a list of their own, and only the
    // positions relate the two.
    const struct {
        std::vector<std::string> args;
        std::string files;
        std::string texts;
    } cases[] = {
        {{"--print", "-f", "a.txt", "-f", "-"}, "[a.txt@3][-@5]", ""},
        {{"--print", "--file=a.txt", "-fb.txt", "A"}, "[a.txt@2][b.txt@3]", "[A@4]"},
        {{"A", "--print", "-f", "a.txt", "B"}, "[a.txt@4]", "[A@1][B@5]"},
        {{"--print", "-", "-f", "a.txt"}, "[-@2][a.txt@4]", ""},
        {{"--print", "-f", "list.txt"}, "[list.txt@3]", ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const command_request r = parse(cases[i].args);
        ASSERT_EQ(r.what, action::print) << "case " << i << ": " << r.message;
        // Stays false even where '-' is given: beside -f, standard input is an entry among the
        // files. The flag is for a '-' that stands alone.
        EXPECT_FALSE(r.texts_from_input) << "case " << i;
        EXPECT_EQ(files_of(r), cases[i].files) << "case " << i;
        EXPECT_EQ(texts_of(r), cases[i].texts) << "case " << i;
    }
}

} // namespace

namespace {

// A list is CSV by its name (.csv in any case) or by --csv; -c names its label column in every
// GNU form.
TEST(CommandLine, TakesCsvListsAndTheirColumn) {
    // `csv` is true only where --csv was given; a name ending in .csv leaves it false, though a
    // column is accepted with it. Columns count from 1, which is also the value when -c is absent.
    const struct {
        std::vector<std::string> args;
        bool csv;
        std::size_t column;
    } cases[] = {
        {{"--print", "-f", "a.csv"}, false, 1},
        {{"--print", "-f", "A.CSV", "-c", "2"}, false, 2},
        {{"--print", "-c3", "-f", "a.Csv"}, false, 3},
        {{"--print", "--column=4", "-f", "a.csv"}, false, 4},
        {{"--print", "--col", "5", "-f", "a.csv"}, false, 5},
        {{"--print", "--csv", "-c", "2", "-"}, true, 2},
        {{"--print", "--csv", "-f", "export.txt", "A"}, true, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const command_request r = parse(cases[i].args);
        // An ASSERT, since the fields below mean something only in a print request; a refused case
        // ends the test with the parser's message.
        ASSERT_EQ(r.what, action::print) << "case " << i << ": " << r.message;
        EXPECT_EQ(r.csv, cases[i].csv) << "case " << i;
        EXPECT_EQ(r.column, cases[i].column) << "case " << i;
    }
}

} // namespace
