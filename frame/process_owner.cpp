#include "frame/process_owner.h"

#include "common/process_ends.h"

#include <cerrno>
#include <cstring>

namespace frame {

namespace ends = common::process_ends;

process_owner::process_owner(bool screen) {
    if (!ends::start({.screen = screen})) {
        error_ = errno != 0 ? errno : EMFILE;
    }
}

process_owner::~process_owner() {
    ends::run_all_undo();
    ends::stop();
}

std::string process_owner::failure() const {
    char buffer[256];
    return std::string("cannot watch for signals: ") + ::strerror_r(error_, buffer, sizeof buffer);
}

} // namespace frame
