#include "workflow/csv_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using workflow::csv_records;

// What the reader gives: each record's line, label cell and fault, as "LINE:CELL" or
// "LINE:!FAULT".
struct recorded final : workflow::record_sink {
    std::vector<std::string> records;
    std::string cell;
    void cell_bytes(std::string_view bytes) override { cell += bytes; }
    void record_end(std::size_t line, std::string_view fault) override {
        records.push_back(std::to_string(line) + ":" +
                          (fault.empty() ? cell : "!" + std::string(fault)));
        cell.clear();
    }
};

template <class Reader>
std::vector<std::string> read(Reader& reader, std::string_view bytes, std::size_t piece) {
    recorded out;
    if (piece == 0) {
        reader.feed(bytes, out);
    } else {
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            reader.feed(bytes.substr(i, piece), out);
        }
    }
    reader.finish(out);
    return out.records;
}

TEST(CsvRecords, ReadsTheCellsASpreadsheetSaves) {
    const struct {
        std::string bytes;
        std::size_t column;
        std::vector<std::string> records;
        char separator;
        std::size_t most_columns;
    } cases[] = {
        {"a,b\nc,d\n", 1, {"1:a", "2:c"}, ',', 2},
        {"a,b\nc,d\n", 2, {"1:b", "2:d"}, ',', 2},
        // A German spreadsheet's semicolons, its commas then text.
        {"K010 K\xC3\xBC"
         "che;Schrank 2, rot\n",
         1,
         {"1:K010 K\xC3\xBC"
          "che"},
         ';',
         2},
        {"a\tb,c\n", 1, {"1:a"}, '\t', 2},
        // As often: tab before semicolon before comma.
        {"a;b,c\td\n", 1, {"1:a;b,c"}, '\t', 2},
        {"a;b,c\n", 1, {"1:a"}, ';', 2},
        // Quotes undone, a doubled one is one, separators and line ends inside are the cell's.
        {"\"K060 Verteiler, rot\",x\n", 1, {"1:K060 Verteiler, rot"}, ',', 2},
        {"\"5\"\" pipe\";\"\"\"\"\n", 1, {"1:5\" pipe"}, ';', 2},
        {"\"5\"\" pipe\";\"\"\"\"\n", 2, {"1:\""}, ';', 2},
        {"\"x\ny\";z\nw;v\n", 1, {"1:x\ny", "3:w"}, ';', 2},
        {"\"\";a\n", 1, {"1:"}, ';', 2},
        // A quote that does not start the cell is a character.
        {"5\" pipe;x\n", 1, {"1:5\" pipe"}, ';', 2},
        // The first line decides: quoted separators do not count; none there is one column.
        {"\"a;b\"\nc;d\n", 1, {"1:a;b", "2:c;d"}, 0, 1},
        {"PUMP 3\nK060, rot\n", 1, {"1:PUMP 3", "2:K060, rot"}, 0, 1},
        {"\n\r\na;b\n", 1, {"1:", "2:", "3:a"}, ';', 2},
        // CR LF; a last line without one; a CR before the end of the line is the cell's.
        {"a;b\r\nc;d\r\n", 1, {"1:a", "2:c"}, ';', 2},
        {"a;b\nc;d", 1, {"1:a", "2:c"}, ';', 2},
        {"a;b\r", 1, {"1:a"}, ';', 2},
        {"a\rb;c\n", 1, {"1:a\rb"}, ';', 2},
        {"\"a\"\r\n", 1, {"1:a"}, 0, 1},
        // A record with fewer columns gives an empty cell; the most columns are counted.
        {"a;b\nc\nd;e;f\n", 2, {"1:b", "2:", "3:e"}, ';', 3},
        // A broken quote is named in its record; the reading goes on.
        {"\"abc\"d;x\ne;f\n", 1, {"1:!column 1: text after the closing quote", "2:e"}, ';', 2},
        {"a;\"b\"\rx\n", 2, {"1:!column 2: text after the closing quote"}, ';', 2},
        {"a;b\n\"open;x\nmore\n", 1, {"1:a", "2:!column 1: the quote is never closed"}, ';', 2},
        {"\"x\ny\";\"z\n", 1, {"1:!column 2: the quote opened on line 2 is never closed"}, ';', 2},
        {"", 1, {}, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Whole, and a byte at a time: a read may end anywhere.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            csv_records reader(c.column);
            EXPECT_EQ(read(reader, c.bytes, piece), c.records)
                << "case " << i << " piece " << piece;
            EXPECT_EQ(reader.separator(), c.separator) << "case " << i << " piece " << piece;
            EXPECT_EQ(reader.most_columns(), c.most_columns) << "case " << i << " piece " << piece;
        }
    }
}

// The first line that holds anything decides the separator, however long; a record longer than
// what is held to decide is decided by what it has shown.
TEST(CsvRecords, DecidesTheSeparatorOfALongFirstLine) {
    const std::string long_cell(std::size_t{100} * 1024, 'x');
    csv_records reader(2);
    EXPECT_EQ(read(reader, "a;" + long_cell + ";b\nc;d\n", 4096),
              (std::vector<std::string>{"1:" + long_cell, "2:d"}));
    EXPECT_EQ(reader.separator(), ';');
}

// However the reads cut a list, the records are the same: lists made of the characters that
// matter to the reader, from a fixed seed, read whole and in pieces of every size from 1 to 7.
TEST(CsvRecords, TheRecordsDoNotDependOnWhereTheReadsEnd) {
    constexpr std::string_view alphabet = "a ,;\t\"\"\r\n\n";
    std::uint32_t seed = 27;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFFu;
    };
    for (int round = 0; round < 300; ++round) {
        std::string list;
        const auto length = next() % 40;
        for (std::uint32_t i = 0; i < length; ++i) {
            list += alphabet[next() % alphabet.size()];
        }
        for (const std::size_t column : {std::size_t{1}, std::size_t{2}}) {
            csv_records whole_reader(column);
            const auto whole = read(whole_reader, list, 0);
            for (std::size_t piece = 1; piece <= 7; ++piece) {
                csv_records reader(column);
                ASSERT_EQ(read(reader, list, piece), whole)
                    << "round " << round << " column " << column << " piece " << piece;
                ASSERT_EQ(reader.separator(), whole_reader.separator()) << "round " << round;
            }
        }
    }
}

TEST(LineRecords, EachLineIsARecordWithoutItsLineEnd) {
    const struct {
        std::string bytes;
        std::vector<std::string> records;
    } cases[] = {
        {"a;b\nc\n", {"1:a;b", "2:c"}},
        {"a\r\n\r\nb", {"1:a", "2:", "3:b"}},
        {"a\r", {"1:a"}},
        {"a\rb\r\r\n", {"1:a\rb\r"}},
        {"\"q\"\n", {"1:\"q\""}},
        {"", {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            workflow::line_records reader;
            EXPECT_EQ(read(reader, cases[i].bytes, piece), cases[i].records)
                << "case " << i << " piece " << piece;
        }
    }
}

} // namespace
