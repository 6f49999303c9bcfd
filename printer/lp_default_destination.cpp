#include "printer/lp_default_destination.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <strings.h>

namespace printer {

namespace {

// The destination that an lpoptions file names as the default ("Default NAME[/INSTANCE] ..."),
// the last such line counting; empty when the file names none or is not there.
std::string lpoptions_default(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::string name;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string dest;
        if (words >> keyword >> dest && strcasecmp(keyword.c_str(), "default") == 0) {
            name = dest;
        }
    }
    return name;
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
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        if (std::string name = lpoptions_default(std::string(home) + "/.cups/lpoptions");
            !name.empty()) {
            return name;
        }
    }
    const char* root = std::getenv("CUPS_SERVERROOT");
    return lpoptions_default(std::string(root != nullptr && *root != '\0' ? root : "/etc/cups") +
                             "/lpoptions");
}

} // namespace

std::string lp_named_default() {
    return named_default_of_lp();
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
