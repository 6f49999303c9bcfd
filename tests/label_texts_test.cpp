#include "common/text_spool.h"
#include "console/charset.h"
#include "workflow/batch_input.h"
#include "workflow/label_texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using workflow::label_text_decoder;

const console::charset& utf8() {
    static const console::charset c = console::charset::utf8();
    return c;
}

struct decoded {
    std::string codes;
    std::string refusal;
    bool blank = false;
};

decoded decode(std::string_view bytes, bool line_input, std::size_t piece = 0) {
    label_text_decoder d(utf8(), line_input);
    if (piece == 0) {
        d.feed(bytes);
    } else {
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            d.feed(bytes.substr(i, piece));
        }
    }
    d.finish();
    return {d.codes(), d.refusal(), d.blank()};
}

TEST(LabelTextDecoder, TurnsCharactersIntoCodesOrNamesTheFault) {
    const struct {
        std::string bytes;
        bool line_input;
        std::string codes;   // when accepted
        std::string refusal; // when refused
    } cases[] = {
        {"PUMP 3", false, "PUMP 3", ""},
        {"   ", false, "   ", ""}, // an argument of spaces is a text, as at the entry line
        {"\xC3\xA9\xC2\xBD\xE2\x98\xBA", false, "\x82\xAB\x01", ""},     // é ½ ☺
        {"\xE2\x99\xA6\xE2\x8C\x82\xCE\xB2", false, "\x04\x7F\xE1", ""}, // ♦ ⌂ β
        {"\xC2\xA0", false, "\xFF", ""},
        {"", false, "", "empty text"},
        {"A\tB", false, "", "character 2: a tab"},
        {"A\x7F", false, "", "character 2: a delete character"},
        {"\xC2\x85", false, "", "character 1: a control character (U+0085)"},
        {std::string("AB\0C", 4), false, "", "character 3: NUL"},
        {"x\xE4\xB8\xAD", false, "", "character 2: \xE4\xB8\xAD has no code page 437 character"},
        {"\xE2\x99\xA5", false, "",
         "character 1: \xE2\x99\xA5 cannot be printed: the keyboard uses its code 3 as a key"},
        {"\xE2\x86\x90", false, "",
         "character 1: \xE2\x86\x90 cannot be printed: the keyboard uses its code 27 as a key"},
        {"\x01", false, "", "character 1: a control character (Ctrl-A)"},
        {"A\x1B[2J", false, "", "character 2: an escape character"},
        {"\xE2\x82\xAC", false, "", "character 1: \xE2\x82\xAC has no code page 437 character"},
        // What shows nothing of its own, or acts on what stands beside it, is named.
        {"A\xEF\xBB\xBF", false, "",
         "character 2: U+FEFF, a byte-order mark, has no code page 437 character"},
        {"e\xCC\x81", false, "",
         "character 2: U+0301, a combining mark, has no code page 437 character"},
        {"A\xE2\x80\xAE", false, "",
         "character 2: U+202E, an invisible character, has no code page 437 character"},
        {"A\xE2\x80\x83", false, "",
         "character 2: U+2003, a space of another width, has no code page 437 character"},
        {"\xEE\x80\x80", false, "",
         "character 1: U+E000, a private-use character, has no code page 437 character"},
        // Not UTF-8: the byte that begins the bad sequence is shown, as another charset's.
        {"A\xFF", false, "", "byte 2: invalid UTF-8 (0xFF)"},
        {"A\x80", false, "", "byte 2: invalid UTF-8 (0x80)"},
        {"AB\xC3", false, "", "byte 3: invalid UTF-8 (0xC3)"},           // cut short at the end
        {"A\xC3\x41", false, "", "byte 2: invalid UTF-8 (0xC3)"},        // cut short by a character
        {"\xC0\xAF", false, "", "byte 1: invalid UTF-8 (0xC0)"},         // overlong
        {"\xE0\x80\xAF", false, "", "byte 1: invalid UTF-8 (0xE0)"},     // overlong
        {"\xED\xA0\x80", false, "", "byte 1: invalid UTF-8 (0xED)"},     // a surrogate
        {"\xF4\x90\x80\x80", false, "", "byte 1: invalid UTF-8 (0xF4)"}, // past U+10FFFF
        {"K\xE4se", false, "", "byte 2: invalid UTF-8 (0xE4)"},          // Windows-1252
        {std::string(255, 'W'), false, std::string(255, 'W'), ""},
        {std::string(256, 'W'), false, "", "more than 255 characters"},
        {std::string(255, 'W') + "\xC3\xA9", false, "", "more than 255 characters"},
        // A list's line end is the reader's: a CR given here is a character.
        {"PUMP\r", true, "", "character 5: a carriage return"},
        // The punctuation a spreadsheet puts in by itself, as the plain characters.
        {"K060 \xE2\x80\x9Crot\xE2\x80\x9D \xE2\x80\x93 5\xE2\x80\x99", false, "K060 \"rot\" - 5'",
         ""},
        {"\xE2\x80\x9E"
         "A\xE2\x80\x9C \xE2\x80\x9A\xE2\x80\x98 \xE2\x80\x94\xE2\x80\xA6",
         false, "\"A\" '' -...", ""},
        {std::string(253, 'W') + "\xE2\x80\xA6", false, "", "more than 255 characters"},
        {"\xC3\x98", false, "", "character 1: \xC3\x98 has no code page 437 character"}, // Ø
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Fed whole, and a byte at a time: a read may end anywhere in a character.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            const decoded d = decode(c.bytes, c.line_input, piece);
            EXPECT_EQ(d.refusal, c.refusal) << "case " << i << " piece " << piece;
            EXPECT_EQ(d.codes, c.codes) << "case " << i << " piece " << piece;
        }
    }
}

// A line with nothing to print is skipped: empty, or spaces only, however many.
TEST(LabelTextDecoder, BlankLinesAreEmptyOrSpacesOnly) {
    EXPECT_TRUE(decode("", true).blank);
    EXPECT_TRUE(decode("   ", true).blank);
    EXPECT_TRUE(decode(std::string(300, ' '), true).blank);
    EXPECT_FALSE(decode(" A", true).blank);
    EXPECT_EQ(decode(std::string(300, ' ') + "A", true).refusal, "more than 255 characters");
    EXPECT_FALSE(decode("\t", true).blank); // refused, not skipped
    EXPECT_FALSE(decode(" ", false).blank); // an argument of spaces is a text
}

TEST(LabelTextDecoder, KeepsNoMoreThanOneLabelOfAMegabyteText) {
    label_text_decoder d(utf8(), true);
    const std::string piece(4096, 'M');
    for (int i = 0; i < 256; ++i) {
        d.feed(piece);
        ASSERT_LE(d.codes().capacity(), 1024u) << "piece " << i;
    }
    d.finish();
    EXPECT_EQ(d.refusal(), "more than 255 characters");
}

// Standard input stand-in: a file holding `bytes`, read from its start.
class input_file {
public:
    explicit input_file(const std::string& bytes) {
        char name[] = "/tmp/ostrevankalis-input-XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~input_file() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The lines of a list read from `fd`, as a batch reads standard input: the first refusal, if any.
std::optional<workflow::text_refusal> first_refusal(int fd, common::text_spool& spool) {
    workflow::text_checks checks;
    workflow::spool_input_lines(fd, {}, {.charset = utf8()}, spool, checks);
    if (checks.refused.empty()) {
        return std::nullopt;
    }
    return checks.refused.told().front();
}

std::vector<std::string> all_texts(common::text_spool& spool) {
    std::vector<std::string> texts;
    spool.rewind();
    std::string t;
    while (spool.next(t)) {
        texts.push_back(t);
    }
    return texts;
}

TEST(SpoolInputLines, SkipsBlankLinesButCountsThem) {
    const struct {
        std::string input;
        std::vector<std::string> texts;
        std::string refusal; // "line N: ..." when refused
    } cases[] = {
        {"A\nB\n", {"A", "B"}, ""},
        {"A\nB", {"A", "B"}, ""}, // no LF after the last line
        {"\n\nA\r\n\r\n  \n \n", {"A"}, ""},
        {"", {}, ""},
        {"\n\n", {}, ""},
        {"A\n\nB\n\xC3\xA9\xE2\x99\xA5\nC\n",
         {},
         "line 4: character 2: \xE2\x99\xA5 cannot be printed: the keyboard uses its code 3 as a "
         "key"},
        {"A\n" + std::string(1 << 20, 'L') + "\nB\n", {}, "line 2: more than 255 characters"},
        {"A\nB\xFF\n", {}, "line 2: byte 2: invalid UTF-8 (0xFF)"},
        // The CR of a CR LF is the line end's, however the reads cut it; anywhere else, and
        // before the end of the last line, it is a character.
        {"PUMP\r\nA\r", {"PUMP", "A"}, ""},
        {"PU\rMP\n", {}, "line 1: character 3: a carriage return"},
        {"PUMP\r\r\n", {}, "line 1: character 5: a carriage return"},
        {std::string("A\n\0\n", 4), {}, "line 2: character 1: NUL"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        input_file input(c.input);
        common::text_spool spool;
        const auto refusal = first_refusal(input.fd(), spool);
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal) << "case " << i << ": " << refusal->place << ": "
                                  << refusal->reason;
            EXPECT_EQ(all_texts(spool), c.texts) << "case " << i;
        } else {
            ASSERT_TRUE(refusal) << "case " << i;
            EXPECT_EQ(refusal->place + ": " + refusal->reason, c.refusal) << "case " << i;
        }
    }
}

// A list from a program that left the pipe or the terminal non-blocking: an empty pipe is waited
// for, not a failure to read.
TEST(SpoolInputLines, WaitsForANonBlockingInput) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::thread writer([w = pipe_fds[1]] {
        // A list that failed has closed the read end: the write then fails, not the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        ASSERT_EQ(::write(w, "A\n", 2), 2);
        // Once the list has taken the first line, its next read finds the pipe empty (unless
        // it has stopped reading).
        bool reading = true;
        for (int queued = 1; reading && queued > 0; ::ioctl(w, FIONREAD, &queued)) {
            pollfd p{w, 0, 0};
            reading = ::poll(&p, 1, 1) == 0 || (p.revents & POLLERR) == 0;
        }
        [[maybe_unused]] const auto n = ::write(w, "B\n", 2);
        ::close(w);
    });
    common::text_spool spool;
    std::optional<workflow::text_refusal> refusal;
    EXPECT_NO_THROW(refusal = first_refusal(pipe_fds[0], spool));
    ::close(pipe_fds[0]);
    writer.join();
    EXPECT_FALSE(refusal);
    EXPECT_EQ(all_texts(spool), (std::vector<std::string>{"A", "B"}));
}

TEST(SpoolArgumentTexts, NamesTheArgumentOfARefusedText) {
    common::text_spool spool;
    workflow::text_checks checks;
    workflow::spool_argument_texts({{"A", 2}, {"", 5}, {"\t", 6}}, 0, {.charset = utf8()}, spool,
                                   checks);
    const auto& refused = checks.refused;
    ASSERT_EQ(refused.count(), 2u);
    const auto* refusal = &refused.told().front();
    EXPECT_EQ(refusal->place, "argument 5");
    EXPECT_EQ(refusal->reason, "empty text");
    EXPECT_EQ(refused.told().back().place, "argument 6");
    EXPECT_EQ(all_texts(spool), (std::vector<std::string>{"A"}));
}

// Every bad line of a list is told, in order, the first 20 of them with their reasons; the
// good lines between them are still checked.
TEST(SpoolInputLines, TellsEveryRefusedLineAtOnce) {
    std::string list;
    for (int i = 1; i <= 30; ++i) {
        list += i % 6 == 0 ? "OK\n" : "BAD\t" + std::to_string(i) + "\n";
    }
    input_file input(list);
    common::text_spool spool;
    workflow::text_checks checks;
    workflow::spool_input_lines(input.fd(), {.name = "rack.txt"}, {.charset = utf8()}, spool,
                                checks);
    EXPECT_EQ(checks.refused.count(), 25u);
    const auto lines = checks.refused.lines();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "rack.txt: line 1: character 4: a tab");
    EXPECT_EQ(lines[5], "rack.txt: line 7: character 4: a tab"); // line 6 is good
    EXPECT_EQ(lines[19], "rack.txt: line 23: character 4: a tab");
    EXPECT_EQ(lines[20], "and 5 more texts cannot be printed");
}

// A spreadsheet's "CSV UTF-8" starts with a byte-order mark: skipped at the start of a list,
// however the reads cut it, and refused as a character anywhere else.
TEST(SpoolInputLines, SkipsAByteOrderMarkAtTheStartOnly) {
    const struct {
        std::vector<std::string> reads;
        std::vector<std::string> texts;
        std::string refusal;
    } cases[] = {
        {{"\xEF\xBB\xBF"
          "A\nB\n"},
         {"A", "B"},
         ""},
        {{"\xEF", "\xBB", "\xBF", "A\n"}, {"A"}, ""},
        {{"\xEF\xBB\xBF"}, {}, ""},
        {{"\xEF\xBB\xBF\xEF\xBB\xBF"
          "A\n"},
         {},
         "line 1: character 1: U+FEFF, a byte-order mark, has no code page 437 character"},
        {{"A\n\xEF\xBB\xBF", "B\n"},
         {},
         "line 2: character 1: U+FEFF, a byte-order mark, has no code page 437 character"},
        {{"\xEF\xBB", "A\n"}, {}, "line 1: byte 1: invalid UTF-8 (0xEF)"}, // the start of one
        {{"\xEF"}, {}, "line 1: byte 1: invalid UTF-8 (0xEF)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each write one read: a packet socket keeps the pieces apart.
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        for (const auto& piece : cases[i].reads) {
            ASSERT_EQ(::write(ends[1], piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
        }
        ::close(ends[1]);
        common::text_spool spool;
        const auto refusal = first_refusal(ends[0], spool);
        ::close(ends[0]);
        if (cases[i].refusal.empty()) {
            EXPECT_FALSE(refusal) << "case " << i << ": " << refusal->reason;
            EXPECT_EQ(all_texts(spool), cases[i].texts) << "case " << i;
        } else {
            ASSERT_TRUE(refusal) << "case " << i;
            EXPECT_EQ(refusal->place + ": " + refusal->reason, cases[i].refusal) << "case " << i;
        }
    }
}

// In the C locale a byte from 0x80 up is no character: most likely UTF-8 read under cron or
// env -i, so the diagnostics end with what to set, once. An 8-bit locale takes its own bytes.
TEST(SpoolInputLines, SaysWhatToSetWhenTheLocaleIsC) {
    const console::charset ascii = console::charset::named("ANSI_X3.4-1968");
    input_file input("CAF\xC3\x89\nOK\n\xC3\xA9T\xC3\xA9\n");
    common::text_spool spool;
    workflow::text_checks checks;
    workflow::spool_input_lines(input.fd(), {}, {.charset = ascii, .c_locale = true}, spool,
                                checks);
    EXPECT_EQ(checks.refused.lines(),
              (std::vector<std::string>{
                  "line 1: character 4: byte 0xC3 is not ASCII",
                  "line 3: character 1: byte 0xC3 is not ASCII",
                  "the locale is C: set LANG, e.g. LANG=C.UTF-8, to print UTF-8 text"}));

    const console::charset latin1 = console::charset::named("ISO-8859-1");
    const struct {
        std::string bytes;
        std::string codes;
        std::string refusal;
    } cases[] = {
        {"CAF\xC9", "CAF\x90", ""}, // É
        {"\xA4", "", "character 1: byte 0xA4 has no code page 437 character"},
        {"\xA7", "", "character 1: \xA7 cannot be printed: the keyboard uses its code 21 as a key"},
    };
    for (const auto& c : cases) {
        label_text_decoder d(latin1, false, false);
        d.feed(c.bytes);
        d.finish();
        EXPECT_EQ(d.codes(), c.codes) << c.bytes;
        EXPECT_EQ(d.refusal(), c.refusal) << c.bytes;
        EXPECT_FALSE(d.refused_in_c_locale());
    }
}

// A list saved in another charset is refused line by line, each with its byte, and ends with
// one hint: the charset it most likely is and the command that converts it. A UTF-8 list with
// a damaged byte gets no hint: converting it would spoil its good characters.
TEST(SpoolInputLines, NamesTheLikelyCharsetOfAListThatIsNotUtf8) {
    const struct {
        std::string list;
        std::vector<std::string> lines;
    } cases[] = {
        {"K\xE4se\nOK\nGr\xF6\xDF"
         "e \x96 5\n",
         {"w.txt: line 1: byte 2: invalid UTF-8 (0xE4)",
          "w.txt: line 3: byte 3: invalid UTF-8 (0xF6)",
          "w.txt is not UTF-8; it is likely WINDOWS-1252: convert it with iconv -f WINDOWS-1252 "
          "-t UTF-8"}},
        // A byte that Windows-1252 lacks (0x81: ü in code page 437): a list kept since DOS.
        {"K\x81"
         "che\n\x94l\n",
         {"w.txt: line 1: byte 2: invalid UTF-8 (0x81)",
          "w.txt: line 2: byte 1: invalid UTF-8 (0x94)",
          "w.txt is not UTF-8; it is likely CP437: convert it with iconv -f CP437 -t UTF-8"}},
        {"K\xC3\xBC"
         "che\nK\xFC"
         "che\n",
         {"w.txt: line 2: byte 2: invalid UTF-8 (0xFC)"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        input_file input(cases[i].list);
        common::text_spool spool;
        workflow::text_checks checks;
        workflow::spool_input_lines(input.fd(), {.name = "w.txt"}, {.charset = utf8()}, spool,
                                    checks);
        EXPECT_EQ(checks.refused.lines(), cases[i].lines) << "case " << i;
        EXPECT_FALSE(checks.refused.unreadable()) << "case " << i;
    }
}

// A CSV list: the label column's cells are the texts, each kept with the line it began on; the
// other columns are named in one note; a column the list does not have is refused by the list.
TEST(SpoolInputLines, ReadsACsvListByItsColumn) {
    const std::string list = "\xEF\xBB\xBF"
                             "\"K060 Verteiler, rot\";\"Raum \"\"2\"\"\"\r\n\r\n"
                             "K010;\"Schrank\n2\"\r\nK011;x";
    const struct {
        std::size_t column;
        std::vector<std::string> texts;
        std::vector<std::size_t> lines;
        std::vector<std::string> notes;
        std::vector<std::string> refused;
    } cases[] = {
        {1,
         {"K060 Verteiler, rot", "K010", "K011"},
         {1, 3, 5},
         {"k.csv: column 1 of 2 printed (separator ';'); the other columns are ignored"},
         {}},
        {2, {}, {}, {}, {"k.csv: line 3: character 8: a line feed"}},
        {3, {}, {}, {}, {"k.csv: there is no column 3: its first line has 2 columns"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        input_file input(list);
        common::text_spool spool;
        workflow::text_checks checks;
        workflow::spool_input_lines(input.fd(),
                                    {.name = "k.csv",
                                     .source = 2,
                                     .format = workflow::list_format::csv,
                                     .column = cases[i].column},
                                    {.charset = utf8()}, spool, checks);
        EXPECT_EQ(checks.refused.lines(), cases[i].refused) << "case " << i;
        if (!cases[i].refused.empty()) {
            continue;
        }
        EXPECT_EQ(all_texts(spool), cases[i].texts) << "case " << i;
        for (std::size_t t = 0; t < cases[i].lines.size(); ++t) {
            EXPECT_EQ(spool.origin_of(t), (common::text_origin{2, cases[i].lines[t]}))
                << "case " << i << " text " << t;
        }
        EXPECT_EQ(checks.notes.lines(), cases[i].notes) << "case " << i;
    }
}

// The notes of a batch that goes on: each replaced punctuation mark named once, and one line for
// all labels wider than the printer's line, naming the first.
TEST(SpoolArgumentTexts, NotesReplacedPunctuationAndWideLabelsOnce) {
    common::text_spool spool;
    workflow::text_checks checks;
    const std::string wide(33, 'W'); // 82 columns
    workflow::spool_argument_texts({{"A\xE2\x80\x99s", 2},
                                    {std::string(32, 'F'), 3}, // 80 columns: fits
                                    {wide, 4},
                                    {"\xE2\x80\x9E"
                                     "B\xE2\x80\x9C \xE2\x80\x99",
                                     5},
                                    {wide + "XX", 6}},
                                   0, {.charset = utf8()}, spool, checks);
    EXPECT_TRUE(checks.refused.empty());
    EXPECT_EQ(all_texts(spool)[3], "\"B\" '");
    EXPECT_EQ(checks.notes.lines(),
              (std::vector<std::string>{
                  "printed as plain characters: \xE2\x80\x99 as ', \xE2\x80\x9C as \", "
                  "\xE2\x80\x9E as \"",
                  "argument 4: the label is 82 columns wide, wider than the printer's line of 80: "
                  "each of its lines is broken over the printer's lines (and so is the label of 1 "
                  "more text)"}));
}

TEST(SpoolFileLines, RefusesAListThatCannotBeOpened) {
    common::text_spool spool;
    workflow::text_checks checks;
    workflow::spool_file_lines("/nonexistent/list.txt", {}, {.charset = utf8()}, spool, checks);
    workflow::spool_file_lines("/tmp", {}, {.charset = utf8()}, spool, checks);
    EXPECT_EQ(checks.refused.lines(),
              (std::vector<std::string>{"/nonexistent/list.txt: No such file or directory",
                                        "/tmp: Is a directory"}));
    EXPECT_TRUE(checks.refused.unreadable()) << "a failure of the system, not of a text";
    EXPECT_EQ(spool.size(), 0u);
}

TEST(TextSpool, GivesBackManyTextsInOrderAcrossItsBuffers) {
    common::text_spool spool;
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) {
        texts.emplace_back(static_cast<std::size_t>(i % 255 + 1),
                           static_cast<char>(0x80 + i % 100));
        spool.append(texts.back());
    }
    EXPECT_EQ(spool.size(), texts.size());
    EXPECT_EQ(all_texts(spool), texts);
    EXPECT_EQ(all_texts(spool), texts); // and again from the start
}

// Where each text stood, across the spool's buffer and its file: the origin of a text is kept
// only where it does not follow the one before.
TEST(TextSpool, KeepsWhereEachTextStood) {
    common::text_spool spool;
    const std::string long_text(200, 'L');
    std::vector<common::text_origin> origins;
    for (std::size_t i = 0; i < 2000; ++i) {
        // Runs of lines of three lists and arguments between them, with gaps.
        const common::text_origin o{.source = (i / 300) % 4, .place = 1 + i + (i / 7) * 3};
        origins.push_back(o);
        spool.append(long_text, o);
    }
    spool.finish_writing();
    for (std::size_t i = 0; i < origins.size(); ++i) {
        ASSERT_EQ(spool.origin_of(i), origins[i]) << "text " << i;
    }
    EXPECT_EQ(all_texts(spool).size(), origins.size());
}

} // namespace
