// Whether the terminal TERM names has colours, from its compiled terminfo entry.

#include "console/terminfo.h"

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

// Entries are looked up under $TERMINFO first; without one, the DEC terminals have no colours.
TEST(terminfo, terminal_has_colours_by_its_entry_or_its_name) {
    char dir[] = "/tmp/ostrevankalis_terminfo_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Copied only now because mkdtemp writes the final name over the X's in dir.
    const std::string base = dir;
    ::mkdir((base + "/m").c_str(), 0700);
    ::mkdir((base + "/c").c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the entry is on disk before the
    // first lookup. Each entry lies in a directory named after its first letter.
    std::ofstream(base + "/m/mono-term", std::ios::binary) << entry(0432, 2, with_colours(-1));
    std::ofstream(base + "/c/colour-term", std::ios::binary) << entry(0432, 2, with_colours(8));
    const char* before = std::getenv("TERMINFO");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards that pointer is
    // only compared with null.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TERMINFO", dir, 1);
    EXPECT_FALSE(console::terminal_has_colours("mono-term"));
    EXPECT_TRUE(console::terminal_has_colours("colour-term"));
    EXPECT_FALSE(console::terminal_has_colours(""));
    // This name and the next have no entry under the directory, so the name decides: one starting
    // with vt gets no colours, the other does.
    EXPECT_FALSE(console::terminal_has_colours("vt999-nowhere"));
    EXPECT_TRUE(console::terminal_has_colours("no-such-terminal-anywhere"));
    if (before != nullptr) {
        ::setenv("TERMINFO", saved.c_str(), 1);
    } else {
        ::unsetenv("TERMINFO");
    }
    // The files go first because rmdir removes only empty directories.
    std::remove((base + "/m/mono-term").c_str());
    std::remove((base + "/c/colour-term").c_str());
    ::rmdir((base + "/m").c_str());
    ::rmdir((base + "/c").c_str());
    ::rmdir(dir);
}

} // namespace
