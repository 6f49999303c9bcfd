#pragma once

#include "printer/label_stock.h"

#include <cups/cups.h>

#include <string>
#include <vector>

namespace printer {

struct cups_library;

// The stock a queue's next job prints on, asked of its server for every job (a tape may have been
// swapped since the last): the queue's PPD (for a class, each of its printers' PPDs, which must
// agree), and the media the job asks for: the destination's options (lpoptions, the instance's),
// else the one media the server says is loaded (media-ready), else the queue's default (the
// PPD's, which lpadmin sets and the server reports as media-default). A queue
// without a PPD (a raw queue, a driverless printer) gives sheets: the label as it stands.
stock_reading read_queue_stock(const cups_library& cups, http_t* http, const std::string& queue,
                               const std::vector<std::string>& class_members, int num_options,
                               cups_option_t* options);

} // namespace printer
