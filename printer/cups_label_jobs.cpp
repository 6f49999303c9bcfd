#include "printer/cups_device.h"

#include "common/run_error.h"
#include "printer/cups_server.h"
#include "printer/queue_rules.h"
#include "printer/stock_layout.h"

#include <optional>
#include <string>
#include <utility>

// The copies of a label printer's queue: each its own job, laid out for the stock.

namespace printer {

namespace en = common::error_number;

// One copy on a label printer: its own job, laid out for the stock read when the copy began.
void cups_device::print_stock_label() {
    label_copy_ = false;
    const std::string bytes = std::exchange(label_bytes_, {});
    const std::optional<std::string> text = text_of_label_copy(bytes);
    if (!text) {
        fail_number(en::device_io_error, "the copy is not a label");
    }
    const stock_label label = lay_out_for_stock(*text, *stock_, wrap_);
    if (!label.refusal.empty()) {
        fail_number(en::device_unavailable, label.refusal);
    }
    create_job(label.options);
    for (const auto& line : label.lines) {
        for (const char c : line) {
            copy_ += queue_text(static_cast<std::uint8_t>(c));
        }
        copy_ += '\n';
    }
    send_copy();
    labels_in_job_ = 1;
    finish_document();
    try {
        wait_for_job();
    } catch (const common::run_error& error) {
        // A printer that tells nothing back shows a tape run out, a wrong tape or an open cover
        // only as a job that does not get on.
        const auto& details = error.printer_failure_details();
        if (error.which() == common::run_error::kind::numbered &&
            error.number() == en::device_timeout && details &&
            !label_driver_reports_status(stock_->driver)) {
            common::run_error told = error;
            throw std::move(told).with_printer_failure(
                {.printer = details->printer,
                 .reason = details->reason +
                           "; the printer may be out of tape or labels, or hold the wrong stock"});
        }
        throw;
    }
}

// The stock is read once for the texts asked about together (a batch's, before it prints), and
// again for each job.
std::string cups_device::label_refusal(std::string_view text) {
    open();
    if (job_id_ == 0 && !stock_asked_) {
        prepare_job();
        stock_asked_ = true;
    }
    if (!stock_) {
        return {};
    }
    return lay_out_for_stock(text, *stock_, wrap_).refusal;
}

} // namespace printer
