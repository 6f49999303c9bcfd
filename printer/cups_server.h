#pragma once

#include "printer/cups_device.h"
#include "printer/cups_library.h"
#include "printer/queue_requests.h"

namespace printer {

// The device's connection to its print server, with what it has learnt there; shared by the
// files of the device alone.
struct cups_device::server {
    const cups_library& cups;
    http_t* http = nullptr;
    cups_dest_t* dest = nullptr;  // the destination with its options, where it is known
    cups_dinfo_t* info = nullptr; // what it supports, for the page layout
    int subscription = 0;         // the server's job events, 0 while there is none
    int next_event = 1;           // the sequence number of the next event to pull
    explicit server(const cups_library& library) : cups(library) {}
    ~server() {
        if (subscription != 0) {
            cancel_subscription(cups, http, subscription);
        }
        if (info != nullptr) {
            cups.cupsFreeDestInfo(info);
        }
        if (dest != nullptr) {
            cups.cupsFreeDests(1, dest);
        }
        cups.httpClose(http);
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;
};

} // namespace printer
