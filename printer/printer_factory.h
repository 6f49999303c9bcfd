#pragma once

#include "printer/printer_device.h"

#include <memory>
#include <string>

namespace printer {

// What LPT1 names: a path (the printer port, a USB printer, a serial line, a FIFO or a file),
// a CUPS queue ("cups:NAME", or "cups:" for the default destination) or a printer on the network
// that takes raw bytes ("socket://HOST:PORT").
struct lpt1_target {
    enum class kind { path, cups_queue, socket };
    kind form = kind::path;
    // The path as it stands (empty where LPT1 is unset or empty: the printer is then chosen at
    // the first byte), the queue name (empty: the default destination), or HOST:PORT as written
    // after "socket://", checked at the first byte.
    std::string value;
};

// Pass getenv("LPT1"). Only the two prefixes are looked at; anything else is a path as it stands.
lpt1_target parse_lpt1(const char* lpt1);

// The device for LPT1. Nothing is opened or checked here: every form fails, if it fails, at the
// first byte. Unset or empty, the printer is chosen at the first byte (default_printer).
std::unique_ptr<printer_device> make_printer_device(const char* lpt1, device_options options = {});

} // namespace printer
