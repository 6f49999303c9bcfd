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

#include <cstdlib>
#include <fcntl.h>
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

// The entry file, read whole; empty when there is none (entries are a few kilobytes).
std::string read_entry(const std::string& path) {
    const common::unique_fd fd(
        common::again_if_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while (fd && out.size() < 65536 && (n = common::again_if_interrupted([&] {
                                            return ::read(fd.get(), buffer, sizeof buffer);
                                        })) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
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
            std::string entry = read_entry(path);
            if (!entry.empty()) {
                return entry;
            }
        }
    }
    return {};
}

} // namespace

std::optional<int> terminfo_colours(std::string_view entry) {
    if (entry.size() < 12) {
        return std::nullopt;
    }
    const long magic = little_endian(entry, 0, 2);
    const std::size_t width = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
    if (width == 0) {
        return std::nullopt;
    }
    const long names = little_endian(entry, 2, 2);
    const long booleans = little_endian(entry, 4, 2);
    const long numbers = little_endian(entry, 6, 2);
    if (names < 0 || booleans < 0 || numbers <= static_cast<long>(colours_index)) {
        return std::nullopt;
    }
    std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(booleans);
    at += at % 2;
    at += colours_index * width;
    if (at + width > entry.size()) {
        return std::nullopt;
    }
    const long colours = little_endian(entry, at, width);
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
