#pragma once

#include "common/run_error.h"
#include "common/system_calls.h"

#include <optional>
#include <string>

namespace printer {

// Where a printer failure happened: opening the device differs from writing to it for a few
// system errors (EBUSY, ENXIO ...).
enum class device_step { open, write };

// The error number for a failure of the printer device.
//   err     the system's errno, or 0 for a refusal without one (a write that took no byte, a
//           path that is not a character device, FIFO or regular file);
//   status  the printer's status byte (LPGETSTATUS) where the device has one; it tells an EIO
//           apart: paper out, a fault, or off-line.
// Pure, so that the whole table is tested without a printer.
int device_error_number(device_step step, int err, std::optional<int> status = std::nullopt);

using common::system_reason;

// Raises the printer failure: its number, and the printer and the reason that the diagnostic
// names.
[[noreturn]] void fail_printer(int number, std::string printer, std::string reason,
                               common::code_location where = common::code_location::of());

} // namespace printer
