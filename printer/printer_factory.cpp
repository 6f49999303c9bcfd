/*
 * Turns the text of LPT1 into a kind and a value by its prefix, then builds the one device that
 * serves it, handing value and options over to it.
 */
#include "printer/printer_factory.h"

#include "printer/cups_device.h"
#include "printer/default_printer.h"
#include "printer/lpt_device.h"
#include "printer/socket_device.h"

#include <string_view>
#include <utility>

namespace printer {

namespace {

constexpr std::string_view cups_prefix = "cups:";
constexpr std::string_view socket_prefix = "socket://";

} // namespace

// The prefixes match in lower case only: "cups:office" gives the queue office, "CUPS:office" a
// path.
lpt1_target parse_lpt1(const char* lpt1) {
    // A string_view must not be made from a null pointer, so an unset LPT1 is read as empty.
    const std::string_view value = lpt1 == nullptr ? std::string_view() : std::string_view(lpt1);
    if (value.starts_with(cups_prefix)) {
        return {lpt1_target::kind::cups_queue, std::string(value.substr(cups_prefix.size()))};
    }
    if (value.starts_with(socket_prefix)) {
        return {lpt1_target::kind::socket, std::string(value.substr(socket_prefix.size()))};
    }
    return {lpt1_target::kind::path, std::string(value)};
}

std::unique_ptr<printer_device> make_printer_device(const char* lpt1, device_options options) {
    lpt1_target target = parse_lpt1(lpt1);
    switch (target.form) {
    case lpt1_target::kind::cups_queue:
        return std::make_unique<cups_device>(std::move(target.value), std::move(options));
    case lpt1_target::kind::socket:
        return std::make_unique<socket_device>(std::move(target.value), std::move(options));
    case lpt1_target::kind::path:
        break;
    }
    // Reached only for a path, so "cups:" with nothing after it still goes to cups_device, not to
    // default_printer.
    if (lpt1 == nullptr || *lpt1 == '\0') {
        return std::make_unique<default_printer>(std::move(options));
    }
    return std::make_unique<lpt_device>(std::move(target.value), std::move(options));
}

} // namespace printer
