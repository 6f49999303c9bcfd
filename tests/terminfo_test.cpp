// Whether the terminal TERM names has colours, from its compiled terminfo entry.

#include "console/terminfo.h"

#include "common/system_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A compiled entry with the given numbers (16 or 32 bits each) and one boolean.
std::string entry(std::uint16_t magic, int width, const std::vector<long>& numbers,
                  std::string names = "test|a test terminal") {
    // Six 16-bit values form the header: magic, size of the names, then the counts of booleans and
    // numbers, and two zeros because the entry has no strings.
    std::string out;
    const auto put = [&out](long v, int bytes) {
        // Low byte first: 256 in two bytes becomes 00 01, and -1 becomes FF FF.
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((static_cast<unsigned long>(v) >> (8 * i)) & 0xFF);
        }
    };
    // The terminating NUL is added before the size is written because the size includes it: 21 for
    // the default names.
    names += '\0';
    put(magic, 2);
    put(static_cast<long>(names.size()), 2);
    put(1, 2); // one boolean
    put(static_cast<long>(numbers.size()), 2);
    put(0, 2);
    put(0, 2);
    out += names;
    out += '\1';
    // The numbers must start at an even offset. The default names give 12 + 21 + 1 = 34 and need
    // no padding; one more character would make it 35 and add a byte.
    if (out.size() % 2 != 0) {
        out += '\0';
    }
    for (const long n : numbers) {
        put(n, width);
    }
    return out;
}

std::vector<long> with_colours(long colours) {
    // The colour count is the number at index 13, and -1 marks a number as absent. A list of only
    // 13 numbers ends at index 12, so it has no colour count at all.
    std::vector<long> numbers(15, -1);
    numbers[13] = colours;
    return numbers;
}

TEST(terminfo, colours_of_a_compiled_entry) {
    const struct {
        std::string bytes;
        std::optional<int> colours;
    } cases[] = {
        {entry(0432, 2, with_colours(8)), 8},
        {entry(0432, 2, with_colours(256), "xterm-256color|odd"), 256},
        {entry(01036, 4, with_colours(16777216)), 16777216},
        {entry(0432, 2, with_colours(-1)), std::nullopt}, // absent: a VT100
        {entry(0432, 2, std::vector<long>(13, 1)), std::nullopt},
        {entry(0432, 2, with_colours(8)).substr(0, 30), std::nullopt}, // cut short
        {"not an entry at all", std::nullopt},
        {"", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(console::terminfo_colours(cases[i].bytes), cases[i].colours) << "case " << i;
    }
}

TEST(terminfo, only_a_whole_entry_is_an_entry) {
    const std::string whole = entry(0432, 2, with_colours(8));
    std::string with_strings = whole;
    with_strings[8] = 2; // two strings and a table of four bytes that the file does not hold
    with_strings[10] = 4;
    std::string negative = whole;
    negative[3] = static_cast<char>(0x80); // a names size below 0
    const struct {
        std::string bytes;
        bool is_entry;
    } cases[] = {
        {whole, true},
        {entry(01036, 4, with_colours(8)), true},
        {whole + std::string(100, 'x'), true}, // the extended part after it
        {whole.substr(0, whole.size() - 1), false},
        {with_strings, false},
        {with_strings + std::string(8, '\0'), true},
        {negative, false},
        {entry(0433, 2, with_colours(8)), false},
        {std::string(12, '\0'), false},
        {"", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(console::is_terminfo_entry(cases[i].bytes), cases[i].is_entry) << "case " << i;
    }
}

// A terminfo tree of the test's own under $TERMINFO and $TERMINFO_DIRS, the variables as they
// were put back at the end.
class terminfo_tree : public ::testing::Test {
protected:
    std::string first;  // $TERMINFO
    std::string second; // $TERMINFO_DIRS
    std::vector<std::string> made;

    void SetUp() override {
        for (const char* name : {"TERMINFO", "TERMINFO_DIRS"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name,
                               value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        first = directory();
        second = directory();
        ::setenv("TERMINFO", first.c_str(), 1);
        ::setenv("TERMINFO_DIRS", second.c_str(), 1);
    }

    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            std::remove(it->c_str());
        }
    }

    std::string directory() {
        char dir[] = "/tmp/ostrevankalis_terminfo_XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        made.emplace_back(dir);
        return dir;
    }

    // The path of the entry for term under dir, its letter's directory made.
    std::string place(const std::string& dir, const std::string& term) {
        const std::string letter = dir + "/" + term.substr(0, 1);
        if (::mkdir(letter.c_str(), 0700) == 0) {
            made.push_back(letter);
        }
        made.push_back(letter + "/" + term);
        return letter + "/" + term;
    }

    void write(const std::string& dir, const std::string& term, const std::string& bytes) {
        std::ofstream(place(dir, term), std::ios::binary) << bytes;
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Entries are looked up under $TERMINFO first; without one, the DEC terminals have no colours.
TEST_F(terminfo_tree, terminal_has_colours_by_its_entry_or_its_name) {
    write(first, "mono-term", entry(0432, 2, with_colours(-1)));
    write(first, "colour-term", entry(0432, 2, with_colours(8)));
    EXPECT_FALSE(console::terminal_has_colours("mono-term"));
    EXPECT_TRUE(console::terminal_has_colours("colour-term"));
    EXPECT_FALSE(console::terminal_has_colours(""));
    EXPECT_FALSE(console::terminal_has_colours("vt999-nowhere"));
    EXPECT_TRUE(console::terminal_has_colours("no-such-terminal-anywhere"));
}

// What is not an entry is passed over, never waited on: the lookup goes on to the next place
// and, finding nothing, takes the terminal by its name (here one with colours). Each case would
// otherwise say "no colours" from the mono entry it holds, or wait for ever.
TEST_F(terminfo_tree, what_is_not_an_entry_is_passed_over_without_waiting) {
    const std::string mono = entry(0432, 2, with_colours(-1));
    // A FIFO with no writer: an open that waited would never return.
    ASSERT_EQ(::mkfifo(place(first, "fifo-term").c_str(), 0600), 0);
    // A link to a device that never ends.
    ASSERT_EQ(::symlink("/dev/zero", place(first, "device-term").c_str()), 0);
    // Bigger than any entry: a mono entry followed by a megabyte.
    write(first, "huge-term", mono + std::string(1 << 20, '\0'));
    // Cut short.
    write(first, "cut-term", mono.substr(0, mono.size() - 2));
    for (const char* term : {"fifo-term", "device-term", "huge-term", "cut-term"}) {
        EXPECT_TRUE(console::terminal_has_colours(term)) << term;
    }
    // Passed over for a whole entry further on.
    write(second, "fifo-term", mono);
    write(second, "cut-term", mono);
    EXPECT_FALSE(console::terminal_has_colours("fifo-term"));
    EXPECT_FALSE(console::terminal_has_colours("cut-term"));
}

// An entry whose file cannot be read (the read or the status failing as a disk's does, through
// the system-call seam) is no entry: the lookup goes on, and a read that fails midway gives
// nothing of what it read.
TEST_F(terminfo_tree, an_entry_that_cannot_be_read_is_passed_over) {
    write(first, "mono-term", entry(0432, 2, with_colours(-1)));
    const common::system_calls saved = common::calls();
    const struct {
        const char* name;
        void (*fail)(common::system_calls&);
    } faults[] = {
        {"read",
         [](common::system_calls& c) {
             c.read = [](int, void*, std::size_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         }},
        {"fstat",
         [](common::system_calls& c) {
             c.fstat = [](int, struct stat*) {
                 errno = EIO;
                 return -1;
             };
         }},
        {"open",
         [](common::system_calls& c) {
             c.open = [](const char*, int) {
                 errno = EACCES;
                 return -1;
             };
         }},
    };
    for (const auto& f : faults) {
        f.fail(common::calls());
        EXPECT_TRUE(console::terminal_has_colours("mono-term")) << f.name;
        common::calls() = saved;
    }
    EXPECT_FALSE(console::terminal_has_colours("mono-term")) << "read whole once the calls work";
}

} // namespace
