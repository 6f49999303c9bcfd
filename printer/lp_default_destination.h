#pragma once

#include "printer/cups_library.h"

#include <string>

namespace printer {

// The default destination, found as lp finds it (LPDEST, PRINTER, lpoptions, the server's
// default) over the connection `http`: its name, or empty when there is none. One that is named
// but missing is kept, so that its first job reports it.
std::string lp_default_destination(const cups_library& cups, http_t* http);

} // namespace printer
