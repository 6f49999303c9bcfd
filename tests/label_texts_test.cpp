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
        {"A\tB", false, "", "character 2: control character U+0009"},
        {"A\x7F", false, "", "character 2: control character U+007F"},
        {"\xC2\x85", false, "", "character 1: control character U+0085"},
        {std::string("AB\0C", 4), false, "", "character 3: NUL"},
        {"x\xE4\xB8\xAD", false, "", "character 2: U+4E2D has no code page 437 code"},
        {"\xE2\x99\xA5", false, "", "character 1: U+2665 is code page 437 code 3, a control code"},
        {"\xE2\x86\x90", false, "", "character 1: U+2190 is code page 437 code 27, a control code"},
        {"A\xFF", false, "", "byte 2: invalid UTF-8"},
        {"A\x80", false, "", "byte 2: invalid UTF-8"},
        {"AB\xC3", false, "", "byte 3: invalid UTF-8"},           // cut short at the end
        {"A\xC3\x41", false, "", "byte 2: invalid UTF-8"},        // cut short by a character
        {"\xC0\xAF", false, "", "byte 1: invalid UTF-8"},         // overlong
        {"\xE0\x80\xAF", false, "", "byte 1: invalid UTF-8"},     // overlong
        {"\xED\xA0\x80", false, "", "byte 1: invalid UTF-8"},     // a surrogate
        {"\xF4\x90\x80\x80", false, "", "byte 1: invalid UTF-8"}, // past U+10FFFF
        {std::string(255, 'W'), false, std::string(255, 'W'), ""},
        {std::string(256, 'W'), false, "", "more than 255 characters"},
        {std::string(255, 'W') + "\xC3\xA9", false, "", "more than 255 characters"},
        // A line of input: the CR of a CR LF is the line end's; anywhere else it is a character.
        {"PUMP\r", true, "PUMP", ""},
        {"PU\rMP", true, "", "character 3: control character U+000D"},
        {"PUMP\r", false, "", "character 5: control character U+000D"},
        {"PUMP\r\r", true, "", "character 5: control character U+000D"},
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
    EXPECT_TRUE(decode("\r", true).blank);
    EXPECT_TRUE(decode("   \r", true).blank);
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
         "line 4: character 2: U+2665 is code page 437 code 3, a control code"},
        {"A\n" + std::string(1 << 20, 'L') + "\nB\n", {}, "line 2: more than 255 characters"},
        {"A\nB\xFF\n", {}, "line 2: byte 2: invalid UTF-8"},
        {std::string("A\n\0\n", 4), {}, "line 2: character 1: NUL"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        input_file input(c.input);
        common::text_spool spool;
        const auto refusal = workflow::spool_input_lines(input.fd(), utf8(), spool);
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
    EXPECT_NO_THROW(refusal = workflow::spool_input_lines(pipe_fds[0], utf8(), spool));
    ::close(pipe_fds[0]);
    writer.join();
    EXPECT_FALSE(refusal);
    EXPECT_EQ(all_texts(spool), (std::vector<std::string>{"A", "B"}));
}

TEST(SpoolArgumentTexts, NamesTheArgumentOfARefusedText) {
    common::text_spool spool;
    const auto refusal = workflow::spool_argument_texts({{"A", 2}, {"", 5}}, utf8(), spool);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->place, "argument 5");
    EXPECT_EQ(refusal->reason, "empty text");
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

} // namespace
