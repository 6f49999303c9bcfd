#include "printer/lp_default_destination.h"

#include "common/system_calls.h"

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace printer {

namespace {

// libcups's own limit on an lpoptions line: what goes beyond it is not read as options.
constexpr std::size_t longest_lpoptions_line = 8192;

// The lines of an lpoptions file, each cut to libcups's limit; nothing where the file is not
// there or is not a regular file (a FIFO, /dev/zero), which is never read, so that no look-up
// blocks or reads without end.
template <class Line> void for_each_lpoptions_line(const std::string& path, Line line_found) {
    const common::unique_fd fd(
        common::calls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!fd || common::calls().fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    std::string line;
    bool cut = false;
    char chunk[16384];
    for (;;) {
        const ssize_t n = common::again_if_interrupted(
            [&] { return common::calls().read(fd.get(), chunk, sizeof chunk); });
        if (n <= 0) {
            break;
        }
        for (const char c : std::string_view(chunk, static_cast<std::size_t>(n))) {
            if (c == '\n') {
                line_found(line);
                line.clear();
                cut = false;
            } else if (line.size() < longest_lpoptions_line) {
                line += c;
            } else {
                cut = true; // the rest of the line is ignored
            }
        }
    }
    if (!line.empty() && !cut) {
        line_found(line);
    }
}

// The destination that an lpoptions file names as the default ("Default NAME[/INSTANCE] ..."),
// the last such line counting; empty when the file names none or is not there.
std::string lpoptions_default(const std::string& path) {
    std::string name;
    for_each_lpoptions_line(path, [&](const std::string& line) {
        std::istringstream words(line);
        std::string keyword;
        std::string dest;
        if (words >> keyword >> dest && strcasecmp(keyword.c_str(), "default") == 0) {
            name = dest;
        }
    });
    return name;
}

std::string user_lpoptions() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.cups/lpoptions"
                                            : std::string();
}

std::string system_lpoptions() {
    const char* root = std::getenv("CUPS_SERVERROOT");
    return std::string(root != nullptr && *root != '\0' ? root : "/etc/cups") + "/lpoptions";
}

// lp's own choice of the default destination by name, where one is named (LPDEST, then PRINTER
// unless it is "lp", then the user's lpoptions, then the system's). libcups finds it only where
// the queue exists; one that names a missing queue must still be the printer, not /dev/lp0.
std::string named_default_of_lp() {
    if (const char* dest = std::getenv("LPDEST"); dest != nullptr && *dest != '\0') {
        return dest;
    }
    if (const char* printer = std::getenv("PRINTER");
        printer != nullptr && *printer != '\0' && std::string_view(printer) != "lp") {
        return printer;
    }
    if (const std::string user = user_lpoptions(); !user.empty()) {
        if (std::string name = lpoptions_default(user); !name.empty()) {
            return name;
        }
    }
    return lpoptions_default(system_lpoptions());
}

} // namespace

std::string lp_named_default() {
    return named_default_of_lp();
}

std::string unreadable_lpoptions() {
    for (const std::string& path : {user_lpoptions(), system_lpoptions()}) {
        struct stat status {};
        if (!path.empty() && common::calls().stat(path.c_str(), &status) == 0 &&
            !S_ISREG(status.st_mode)) {
            return path;
        }
    }
    return {};
}

destination_name split_destination(const std::string& destination) {
    const auto slash = destination.find('/');
    if (slash == std::string::npos) {
        return {destination, {}};
    }
    return {destination.substr(0, slash), destination.substr(slash + 1)};
}

std::string lp_default_destination(const cups_library& cups, http_t* http) {
    if (cups_dest_t* dest = cups.cupsGetNamedDest(http, nullptr, nullptr)) {
        std::string name = dest->name;
        if (dest->instance != nullptr && *dest->instance != '\0') {
            name += "/" + std::string(dest->instance); // the default's own options
        }
        cups.cupsFreeDests(1, dest);
        return name;
    }
    return named_default_of_lp();
}

} // namespace printer
