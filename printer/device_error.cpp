#include "printer/device_error.h"

#include "common/run_error.h"

#include <cerrno>
#include <linux/lp.h>
#include <utility>

namespace printer {

namespace {

namespace en = common::error_number;

// EIO from a printer says no more than that the printer is unhappy; its status lines say why.
// The bits are the port's raw inputs: paper-out and selected are active high, the error line is
// active low.
int error_from_status(int status) {
    const bool paper_out = (status & LP_POUTPA) != 0;
    const bool selected = (status & LP_PSELECD) != 0;
    const bool error_line = (status & LP_PERRORP) == 0;
    if (paper_out) {
        return en::out_of_paper;
    }
    if (selected && error_line) {
        return en::device_fault;
    }
    if (!selected) {
        return en::device_timeout; // off-line: the printer is not ready
    }
    return en::device_io_error;
}

} // namespace

int device_error_number(device_step step, int err, std::optional<int> status) {
    switch (err) {
    case 0:
        return en::device_unavailable;
    case EACCES:
    case EPERM:
    case EROFS:
        return en::permission_denied;
    case EBUSY: // another program holds the printer
        return step == device_step::open ? en::permission_denied : en::device_io_error;
    case ENOSPC:
    case EFBIG: // a file past the size limit: no more room, as a printer out of paper
        return en::out_of_paper;
    case ETIMEDOUT:
        return en::device_timeout;
    case ENODEV:
    case ENXIO: // at open also a FIFO with no reader or a socket; at write an unplugged printer
        return en::device_unavailable;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return step == device_step::open ? en::device_unavailable : en::device_io_error;
    case EIO:
        return status ? error_from_status(*status) : en::device_io_error;
    default:
        return en::device_io_error; // EPIPE (the reader of a FIFO has gone) and the rest
    }
}

void fail_printer(int number, std::string printer, std::string reason,
                  common::code_location where) {
    throw common::run_error::numbered(number, where)
        .with_printer_failure({std::move(printer), std::move(reason)});
}

} // namespace printer
