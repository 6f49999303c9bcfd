/*
 * Ties the process's signal handling to an object's lifetime and keeps a failed start's error
 * number.
 */
#include "frame/process_owner.h"

#include "common/process_ends.h"
#include "common/system_calls.h"

#include <cerrno>

namespace frame {

namespace ends = common::process_ends;

process_owner::process_owner(bool screen) {
    if (!ends::start({.screen = screen})) {
        // Zero means started, so a failure that leaves errno at 0 is stored as EMFILE.
        error_ = errno != 0 ? errno : EMFILE;
    }
}

process_owner::~process_owner() {
    // Undo runs before stop() ends the handling.
    ends::run_all_undo();
    ends::stop();
}

std::string process_owner::failure() const {
    return "cannot watch for signals: " + common::system_reason(error_);
}

} // namespace frame
