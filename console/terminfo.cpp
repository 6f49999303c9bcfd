// A compiled terminfo entry:
//
//   header    six 16-bit little-endian numbers: the magic (0432 octal, 16-bit numbers; 01036,
//             32-bit numbers), then the sizes of the names, the booleans, the numbers (a count),
//             the strings (a count) and the string table
//   names     the terminal's names, NUL-terminated
//   booleans  one byte each; a pad byte follows when names and booleans end on an odd offset
//   numbers   16 or 32 bits each, little-endian; -1 absent, -2 cancelled
//
// `colors` is number 13.

#include "console/terminfo.h"

#include "common/system_calls.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

namespace {

constexpr std::size_t colours_index = 13;

long little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    unsigned long value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    // Signed, in the width stored.
    if (width == 2 && value >= 0x8000) {
        return static_cast<long>(value) - 0x10000;
    }
    if (width == 4 && value >= 0x80000000UL) {
        return static_cast<long>(value) - 0x100000000L;
    }
    return static_cast<long>(value);
}

// No compiled entry is bigger: ncurses' own limit for an entry with its extended part.
constexpr std::size_t largest_entry = 32768;

// The entry file, read whole; empty when there is none. Only a regular file of at most
// largest_entry bytes is an entry: a FIFO would wait for a writer and a link to the terminal
// would read the operator's keys, so the open does not wait and anything else is not read.
std::string read_entry(const std::string& path) {
    const common::unique_fd fd(common::again_if_interrupted([&] {
        return common::calls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat st {};
    if (!fd || common::calls().fstat(fd.get(), &st) < 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) > largest_entry) {
        return {};
    }
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // Read to its end, which a file that grows meanwhile may not reach: one past the limit is
    // enough to know it is no entry.
    while (out.size() <= largest_entry && (n = common::again_if_interrupted([&] {
                                               return common::calls().read(fd.get(), buffer,
                                                                           sizeof buffer);
                                           })) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0 || out.size() > largest_entry) {
        return {};
    }
    return out;
}

std::string find_entry(std::string_view term) {
    std::string dirs;
    const auto add = [&dirs](std::string_view dir) {
        if (!dir.empty()) {
            dirs.append(dir);
            dirs += ':';
        }
    };
    if (const char* t = std::getenv("TERMINFO")) {
        add(t);
    }
    if (const char* home = std::getenv("HOME")) {
        add(std::string(home) + "/.terminfo");
    }
    if (const char* list = std::getenv("TERMINFO_DIRS")) {
        add(list);
    }
    add("/etc/terminfo:/lib/terminfo:/usr/share/terminfo");
    std::size_t start = 0;
    while (start < dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) {
            continue;
        }
        // dir/x/xterm, or dir/78/xterm where the file system cannot tell x from X.
        static constexpr char digits[] = "0123456789abcdef";
        const auto first = static_cast<unsigned char>(term[0]);
        const std::string hex{digits[first >> 4], digits[first & 0x0F]};
        for (const std::string& letter : {std::string(1, term[0]), hex}) {
            std::string path = dir;
            path.append("/").append(letter).append("/").append(term);
            // A file there that is not an entry (cut short, of another format) is passed over,
            // as the terminfo library passes it over.
            std::string entry = read_entry(path);
            if (is_terminfo_entry(entry)) {
                return entry;
            }
        }
    }
    return {};
}

} // namespace

namespace {

// The header's sizes: the names, the booleans, the numbers and the strings (counts), the string
// table; and the width of a number. None when the bytes are not a whole entry: no terminfo
// header, or a section it names not within them.
struct entry_header {
    std::size_t names = 0;
    std::size_t booleans = 0;
    std::size_t numbers = 0;
    std::size_t strings = 0;
    std::size_t table = 0;
    std::size_t width = 0;

    // Where the numbers begin, and where the sections end.
    std::size_t numbers_at() const {
        const std::size_t at = header_size + names + booleans;
        return at + at % 2;
    }
    std::size_t end() const { return numbers_at() + numbers * width + strings * 2 + table; }

    static constexpr std::size_t header_size = 12;
};

std::optional<entry_header> header_of(std::string_view entry) {
    if (entry.size() < entry_header::header_size) {
        return std::nullopt;
    }
    const long magic = little_endian(entry, 0, 2);
    const std::size_t width = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
    long sizes[5];
    for (std::size_t i = 0; i < 5; ++i) {
        sizes[i] = little_endian(entry, 2 + 2 * i, 2);
    }
    if (width == 0 ||
        std::any_of(std::begin(sizes), std::end(sizes), [](long n) { return n < 0; })) {
        return std::nullopt;
    }
    const auto size = [&](std::size_t i) { return static_cast<std::size_t>(sizes[i]); };
    const entry_header header{.names = size(0),
                              .booleans = size(1),
                              .numbers = size(2),
                              .strings = size(3),
                              .table = size(4),
                              .width = width};
    if (header.names == 0 || header.end() > entry.size()) {
        return std::nullopt;
    }
    return header;
}

} // namespace

bool is_terminfo_entry(std::string_view entry) {
    return header_of(entry).has_value();
}

std::optional<int> terminfo_colours(std::string_view entry) {
    const auto header = header_of(entry);
    if (!header || header->numbers <= colours_index) {
        return std::nullopt;
    }
    const long colours =
        little_endian(entry, header->numbers_at() + colours_index * header->width, header->width);
    if (colours < 0) {
        return std::nullopt;
    }
    return static_cast<int>(colours);
}

bool terminal_has_colours(std::string_view term) {
    if (term.empty()) {
        return false;
    }
    if (term.find('/') == std::string_view::npos && term != "." && term != "..") {
        const std::string entry = find_entry(term);
        if (!entry.empty()) {
            const auto colours = terminfo_colours(entry);
            return colours.has_value() && *colours >= 8;
        }
    }
    const bool dec = term.size() >= 3 && term.substr(0, 2) == "vt" && term[2] >= '0' &&
                     term[2] <= '9' && term.find("color") == std::string_view::npos;
    return !dec;
}

} // namespace console
