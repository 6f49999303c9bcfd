/*
 * Stands in for a printer that is settled late: open() picks a device once and keeps it in
 * `chosen_`, and the other calls pass through to it. Bytes written before that raise a printer
 * failure, while ending a copy, finishing or closing then does nothing. close() leaves the choice
 * in place, so a later open() goes back to the same device.
 */
#include "printer/default_printer.h"

#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/cups_device.h"
#include "printer/device_error.h"
#include "printer/lp_default_destination.h"
#include "printer/lpt_device.h"

#include <sys/stat.h>
#include <utility>

namespace printer {

default_printer::default_printer(device_options options, std::string first_port,
                                 std::string library)
    : options_(std::move(options)), first_port_(std::move(first_port)),
      library_(std::move(library)) {}

default_printer::~default_printer() {
    close();
}

void default_printer::open() {
    if (!chosen_) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link at the port's path counts as a port even
        // when its target is gone.
        if (common::calls().lstat(first_port_.c_str(), &st) != 0) {
            auto queue = std::make_unique<cups_device>("", options_, library_);
            std::string server_down;
            if (queue->open_default(&server_down)) {
                chosen_ = std::move(queue);
            } else if (!server_down.empty()) {
                // With no port, the print server is where the labels would go: its absence is
                // the reason, not a port that was never there.
                fail_printer(common::error_number::device_unavailable, "cups:" + lp_named_default(),
                             server_down);
            }
        }
        // Reached with the port present, or with no default queue and no word of a server being
        // down; `options_` was copied for the queue, so it is still whole here.
        if (!chosen_) {
            chosen_ = std::make_unique<lpt_device>(first_port_, options_);
        }
    }
    chosen_->open();
}

std::string default_printer::label_refusal(std::string_view text) {
    struct stat st {};
    // Once a device is chosen the port is no longer looked at, and the question goes to that
    // device.
    if (!chosen_ && common::calls().lstat(first_port_.c_str(), &st) == 0) {
        return {};
    }
    open();
    return chosen_->label_refusal(text);
}

void default_printer::write_byte(std::uint8_t b) {
    if (!chosen_) {
        fail_printer(common::error_number::device_unavailable, first_port_,
                     "the printer is not open");
    }
    chosen_->write_byte(b);
}

void default_printer::write(std::string_view bytes, std::size_t& accepted) {
    if (!chosen_) {
        fail_printer(common::error_number::device_unavailable, first_port_,
                     "the printer is not open");
    }
    chosen_->write(bytes, accepted);
}

void default_printer::end_copy() {
    if (chosen_) {
        chosen_->end_copy();
    }
}

void default_printer::finish() {
    if (chosen_) {
        chosen_->finish();
    }
}

void default_printer::close() {
    if (chosen_) {
        chosen_->close();
    }
}

} // namespace printer
