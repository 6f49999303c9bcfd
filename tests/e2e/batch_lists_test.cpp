// Lists as people keep them, through the real program: a spreadsheet's CSV, a list in another
// charset, a Latin-1 locale by each of its names, the punctuation a word processor puts in, the
// next label named across several lists and between copies, a TMPDIR with no room, and the
// progress line beside a preview into a pipe.

#include "e2e/batch_run.h"
#include "e2e/fifo_printer.h"
#include "e2e/harness.h"
#include "e2e/program_fixture.h"
#include "printer_support.h"
#include "test_locales.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using batch_run::result;
using batch_run::run;
using e2e::shell;
using e2e::shell_result;
using e2e::temporary_file;
using printer_support::label_bytes;
using printer_support::labels_bytes;

std::string all_labels(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const auto& t : texts) {
        bytes += label_bytes(t);
    }
    return bytes;
}

// What a spreadsheet saves as "CSV UTF-8" in a German locale: a byte-order mark, semicolons,
// CR LF, quoted cells with the separator and doubled quotes inside, an empty row, no line end
// after the last.
const std::string spreadsheet_csv = "\xEF\xBB\xBF"
                                    "\"K060 Verteiler, rot\";\"Raum \"\"2\"\"\"\r\n"
                                    "K010 K\xC3\xBC"
                                    "che;Schrank 2\r\n"
                                    ";\r\n"
                                    "K011;Keller";

TEST(BatchLists, PrintsTheLabelColumnOfASpreadsheetsCsv) {
    temporary_file csv(spreadsheet_csv);
    const std::string list = csv.path() + ".csv";
    ASSERT_EQ(std::rename(csv.path().c_str(), list.c_str()), 0);
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> labels;
        std::string note;
    } cases[] = {
        {{},
         {"K060 Verteiler, rot",
          "K010 K\x81"
          "che",
          "K011"},
         "column 1 of 2"},
        {{"-c", "2"}, {"Raum \"2\"", "Schrank 2", "Keller"}, "column 2 of 2"},
        {{"--column=1"},
         {"K060 Verteiler, rot",
          "K010 K\x81"
          "che",
          "K011"},
         "column 1 of 2"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        temporary_file printer;
        std::vector<std::string> args{"--print", "-P", printer.path()};
        args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
        args.insert(args.end(), {"-f", list});
        const result r = run({.args = args});
        EXPECT_TRUE(r.exited(0)) << "case " << i << ": " << r.describe();
        EXPECT_EQ(r.err, "ostrevankalis: " + list + ": " + cases[i].note +
                             " printed (separator ';'); the other columns are ignored\n")
            << "case " << i;
        EXPECT_EQ(printer.contents(), all_labels(cases[i].labels)) << "case " << i;
    }

    // Standard input is CSV with --csv: tab separated; a tab inside a quoted cell is the
    // cell's, and no label takes it.
    temporary_file printer;
    const result quoted_tab = run({.args = {"--print", "-P", printer.path(), "--csv", "-c2", "-"},
                                   .input = "1\tPUMP 3\t\n2\t\"PUMP\t4\"\t\n"});
    EXPECT_TRUE(quoted_tab.exited(2)) << quoted_tab.describe();
    EXPECT_EQ(quoted_tab.err, "ostrevankalis: line 2: character 5: a tab\n");

    const result tabs = run({.args = {"--print", "-P", printer.path(), "--csv", "-c2", "-"},
                             .input = "1\tPUMP 3\t\n2\t\"PUMP 4\"\t\n"});
    EXPECT_TRUE(tabs.exited(0)) << tabs.describe();
    EXPECT_EQ(tabs.err, "ostrevankalis: standard input: column 2 of 3 printed (separator a "
                        "tab); the other columns are ignored\n");
    EXPECT_EQ(printer.contents(), labels_bytes({"PUMP 3", "PUMP 4"}));
    std::remove(list.c_str());
}

// A broken quote names its line, a column the list does not have is a usage error; either way
// nothing is printed.
TEST(BatchLists, RefusesABrokenCsvAndAColumnItDoesNotHave) {
    temporary_file broken_file("K010;a\n\"K011\" x;b\nK012;c\n\"K013;d\nK014;e\n");
    const std::string broken = broken_file.path() + ".CSV";
    ASSERT_EQ(std::rename(broken_file.path().c_str(), broken.c_str()), 0);
    temporary_file plain("K010;a\nK011;b\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-f", broken},
         "ostrevankalis: " + broken + ": line 2: column 1: text after the closing quote\n" +
             "ostrevankalis: " + broken + ": line 4: column 1: the quote is never closed\n"},
        {{"--csv", "-c", "3", "-f", plain.path()},
         "ostrevankalis: " + plain.path() +
             ": there is no column 3: its first line has 2 "
             "columns\n"},
        {{"-c", "2", "-f", plain.path()},
         "ostrevankalis: -c picks a column of a CSV list: a FILE ending in .csv, or --csv\n"
         "Try 'ostrevankalis --help' for more information.\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        temporary_file printer("BEFORE");
        std::vector<std::string> args{"--print", "-P", printer.path()};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        const result r = run({.args = args});
        EXPECT_TRUE(r.exited(2)) << "case " << i << ": " << r.describe();
        EXPECT_EQ(r.err, cases[i].err) << "case " << i;
        EXPECT_EQ(printer.contents(), "BEFORE") << "case " << i;
    }
    std::remove(broken.c_str());
}

// A Windows-1252 export read in a UTF-8 locale: every line shows its byte, and one hint names
// the charset and the command that converts it. Converted as told, it prints.
TEST(BatchLists, AWindows1252ListEndsWithTheCommandThatConvertsIt) {
    temporary_file list("K010 K\xFC"
                        "che\r\nK011 Flur\r\nK012 Gro\xDF"
                        "e Halle \x96 Nord\r\n");
    temporary_file printer("BEFORE");
    const result r = run({.args = {"--print", "-P", printer.path(), "-f", list.path()}});
    EXPECT_TRUE(r.exited(2)) << r.describe();
    const std::string at = "ostrevankalis: " + list.path();
    EXPECT_EQ(r.err, at + ": line 1: byte 7: invalid UTF-8 (0xFC)\n" + at +
                         ": line 3: byte 9: invalid UTF-8 (0xDF)\n" + at +
                         " is not UTF-8; it is likely WINDOWS-1252: convert it with iconv -f "
                         "WINDOWS-1252 -t UTF-8\n");
    EXPECT_EQ(printer.contents(), "BEFORE");

    const shell_result converted = shell("iconv -f WINDOWS-1252 -t UTF-8 " + list.path() +
                                         " | \"$0\" --print -P " + printer.path() + " -");
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "ostrevankalis: printed as plain characters: \xE2\x80\x93 as -\n");
    EXPECT_EQ(printer.contents(), "BEFORE" + labels_bytes({"K010 K\x81"
                                                           "che",
                                                           "K011 Flur",
                                                           "K012 Gro\xE1"
                                                           "e Halle - Nord"}));
}

// A Latin-1 locale is Latin-1 by every name the C library takes for it: its bytes are read as
// Latin-1 (É is 0x90 in code page 437), in a list and as a TEXT.
TEST(BatchLists, ALatin1LocaleByEachOfItsNamesReadsLatin1) {
    const std::string locales = test_locales::latin1_folder();
    ASSERT_NE(locales, "") << "localedef -i de_DE -f ISO-8859-1 failed";
    temporary_file list("CAF\xC9\nK\xFC"
                        "che\n");
    for (const std::string lang : {"de_DE.ISO-8859-1", "de_DE.iso88591", "de_DE"}) {
        temporary_file printer;
        std::string script = "env -u LC_ALL -u LC_CTYPE LOCPATH=" + locales;
        script += " LANG=" + lang;
        script += " \"$0\" --print -P " + printer.path();
        script += " -f " + list.path() + " $'\"'\"'\\xB5m'\"'\"'"; // µ as a TEXT
        const shell_result r = shell(script);
        EXPECT_EQ(r.status, 0) << lang << ": " << r.err;
        EXPECT_EQ(r.err, "") << lang;
        EXPECT_EQ(printer.contents(), labels_bytes({"CAF\x90",
                                                    "K\x81"
                                                    "che",
                                                    "\xE6m"}))
            << lang;
    }
}

// What a word processor's autocorrect makes of quotes and dashes prints as the plain
// characters, told once; a character with no code page 437 glyph is still refused by name.
TEST(BatchLists, PrintsSpreadsheetPunctuationAsThePlainCharacters) {
    temporary_file printer;
    const result r =
        run({.args = {"--print", "-P", printer.path(),
                      "K060 \xE2\x80\x9Erot\xE2\x80\x9C \xE2\x80\x93 5\xE2\x80\x99",
                      std::string("\xE2\x80\x98") + "A\xE2\x80\x99 \xE2\x80\x94 B\xE2\x80\xA6",
                      std::string(40, 'W')}});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(printer.contents(),
              labels_bytes({"K060 \"rot\" - 5'", "'A' - B...", std::string(40, 'W')}));
    EXPECT_EQ(r.err, "ostrevankalis: printed as plain characters: \xE2\x80\x99 as ', \xE2\x80\x98 "
                     "as ', \xE2\x80\x9C as \", \xE2\x80\x9E as \", \xE2\x80\x93 as -, "
                     "\xE2\x80\x94 as -, \xE2\x80\xA6 as ...\n"
                     "ostrevankalis: argument 6: the label is 96 columns wide, wider than the "
                     "printer's line of 80: each of its lines is broken over the printer's "
                     "lines\n");

    temporary_file untouched("BEFORE");
    const result refused =
        run({.args = {"--print", "-P", untouched.path(), "\xC3\x98 12", "5 \xE2\x82\xAC"}});
    EXPECT_TRUE(refused.exited(2)) << refused.describe();
    EXPECT_EQ(refused.err,
              "ostrevankalis: argument 4: character 1: \xC3\x98 has no code page 437 character\n"
              "ostrevankalis: argument 5: character 3: \xE2\x82\xAC has no code page 437 "
              "character\n");
    EXPECT_EQ(untouched.contents(), "BEFORE");
}

// With texts from several places the next label is named by its list and line or by its
// argument; between the copies of a text, by the copy and what to print to go on.
TEST(BatchLists, TheNextLabelIsNamedAcrossListsAndCopies) {
    temporary_file a("A1\nA2\n");
    temporary_file b("\nB2\nB3\n");
    const std::size_t label = label_bytes("A1").size();
    const struct {
        std::vector<std::string> args;
        std::size_t taken; // labels the printer takes before it goes
        std::string count;
    } cases[] = {
        {{"-f", a.path(), "-f", b.path(), "T1"},
         3,
         "3 of 5 labels printed; the next is line 3 of " + b.path()},
        {{"-f", a.path(), "-f", b.path(), "T1"},
         4,
         "4 of 5 labels printed; the next is argument 8"},
        {{"T1", "-f", b.path()}, 1, "1 of 3 labels printed; the next is line 2 of " + b.path()},
        {{"-f", a.path(), "--file=-", "T1"},
         2,
         "2 of 5 labels printed; the next is line 1 of standard input"},
        {{"-n", "2", "-f", a.path(), "-f", b.path()},
         3,
         "3 of 8 labels printed; the next is copy 2 of line 2 of " + a.path() +
             ": print line 2 of " + a.path() + " with -n 1, then go on from line 2 of " + b.path()},
        {{"-n", "3", "-f", b.path()},
         4,
         "4 of 6 labels printed; the next is copy 2 of line 3 of " + b.path() +
             ": print line 3 of " + b.path() + " with -n 2"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        e2e::fifo_printer printer;
        std::vector<std::string> args{"--print", "-P", printer.path()};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        batch_run::child program({.args = args, .input = "S1\nS2\n"});
        ASSERT_TRUE(printer.take(cases[i].taken * label));
        printer.go_away(); // whatever else it was given is lost with it
        const result r = program.finish();
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_TRUE(r.err.ends_with("; " + cases[i].count + "\n")) << r.err;
    }
}

// No room for the texts of a long list is a failure that names the folder, before anything is
// printed; a short list needs no room at all.
TEST(BatchLists, NoRoomForTheTextsNamesTheFolder) {
    // The limit is the program's alone; its diagnostics go through a pipe, which has none.
    const auto limited = [](const std::string& lines, const std::string& tmpdir) {
        return shell("seq -f \"RACK %06g\" 1 " + lines + " | (ulimit -f 0; " + tmpdir +
                     " exec \"$0\" --print -P /dev/null - 2>&1) | cat; "
                     "echo \"status ${PIPESTATUS[1]}\"");
    };
    EXPECT_EQ(limited("20000", "TMPDIR=/tmp").out,
              "ostrevankalis: cannot keep the texts in /tmp (TMPDIR): File too large\nstatus 1\n");
    EXPECT_EQ(limited("20000", "unset TMPDIR;").out,
              "ostrevankalis: cannot keep the texts in /tmp: File too large\nstatus 1\n");
    EXPECT_EQ(limited("200", "").out, "status 0\n");
}

// The progress line is drawn only where no other program draws on the terminal: not beside a
// preview that goes into a pipe (a pager reads it), but beside one into a file.
TEST(BatchLists, NoProgressLineBesideAPreviewIntoAPipe) {
    temporary_file preview;
    const struct {
        std::string redirect;
        bool progress;
    } cases[] = {
        {"| cat >/dev/null", false},
        {">" + preview.path(), true},
    };
    for (const auto& c : cases) {
        e2e::session_options o;
        o.argv = {"bash", "-c", "\"$0\" --print -P - A B C " + c.redirect, e2e::program_path()};
        e2e::terminal_session s(o);
        ASSERT_TRUE(s.wait_for_exit()) << c.redirect;
        EXPECT_EQ(s.exit_status()->code(), 0) << c.redirect;
        EXPECT_EQ(s.output().find("label 2 of 3") != std::string::npos, c.progress)
            << c.redirect << ": " << s.output();
    }
}

} // namespace
