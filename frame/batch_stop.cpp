/*
 * Switches the process's signal handling to its batch mode while one object lives, and passes the
 * signals noted there on to the printing code, as an exception or a number.
 */
#include "frame/batch_stop.h"

#include "common/process_ends.h"
#include "common/run_error.h"

namespace frame {

namespace ends = common::process_ends;

batch_stop::batch_stop() {
    ends::set_outside_signals(ends::outside_signals::stop_batch);
}

batch_stop::~batch_stop() {
    ends::set_outside_signals(ends::outside_signals::end_at_once);
}

int batch_stop::wake_fd() const {
    return ends::wake_fd();
}

void batch_stop::check() const {
    if (const int sig = ends::stop_signal(); sig != 0) {
        throw common::run_error::stopped_by(sig);
    }
}

void batch_stop::woken() const {
    // Taken before check(), which may throw and would leave the wake-up pending.
    ends::take_wakeups();
    check();
}

int batch_stop::signal() const {
    return ends::stop_signal();
}

bool batch_stop::stopped_again() const {
    ends::take_wakeups();
    return ends::stop_signals_noted() > 1;
}

} // namespace frame
