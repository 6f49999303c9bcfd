#pragma once

#include "printer/printer_device.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace printer {

// The printer when LPT1 names none: the first parallel port where it exists, else the CUPS
// default destination where libcups, a server and a default are there, else the first parallel
// port all the same (which then fails as unavailable). Decided at open(), the first byte of the
// run, so that a run that prints nothing looks nothing up.
class default_printer final : public printer_device {
public:
    // `first_port` is the parallel port's path; tests name one that is not there. `library` is
    // the libcups to load.
    explicit default_printer(device_options options = {}, std::string first_port = "/dev/lp0",
                             std::string library = "libcups.so.2");
    ~default_printer() override;

    default_printer(const default_printer&) = delete;
    default_printer& operator=(const default_printer&) = delete;

    void open() override;
    void write_byte(std::uint8_t b) override;
    void write(std::string_view bytes, std::size_t& accepted) override;
    void end_copy() override;
    std::size_t copies_taken(std::size_t ended) override {
        return chosen_ ? chosen_->copies_taken(ended) : ended;
    }
    std::size_t copies_maybe() override { return chosen_ ? chosen_->copies_maybe() : 0; }
    void finish() override;
    void stop() override {
        if (chosen_) {
            chosen_->stop();
        }
    }
    void close() override;
    bool copies_wait_for_finish() const override {
        return chosen_ && chosen_->copies_wait_for_finish();
    }

    // A line printer on the port refuses nothing and is not opened for it; the default
    // destination is.
    std::string label_refusal(std::string_view text) override;

    // The device chosen at open(); null before.
    const printer_device* chosen() const { return chosen_.get(); }

private:
    device_options options_;
    std::string first_port_;
    std::string library_;
    std::unique_ptr<printer_device> chosen_;
};

} // namespace printer
