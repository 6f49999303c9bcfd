#pragma once

#include "printer/cups_library.h"

#include <string>

namespace printer {

// The default destination, found as lp finds it (LPDEST, PRINTER, lpoptions, the server's
// default) over the connection `http`: "NAME" or "NAME/INSTANCE", or empty when there is none.
// One that is named but missing is kept, so that its first job reports it.
std::string lp_default_destination(const cups_library& cups, http_t* http);

// The default that lp would take by name alone, without asking a server (LPDEST, PRINTER, the
// user's and the system's lpoptions): "NAME" or "NAME/INSTANCE", or empty.
std::string lp_named_default();

// The user's or the system's lpoptions where it is there but is not a regular file (a FIFO,
// /dev/zero): libcups would block on it or read it without end, so a queue is not looked up
// while it is there. Empty where both are regular files or absent.
std::string unreadable_lpoptions();

// A destination as lp names it, "NAME" or "NAME/INSTANCE", split in two.
struct destination_name {
    std::string name;
    std::string instance; // empty: the queue's own options
};
destination_name split_destination(const std::string& destination);

} // namespace printer
