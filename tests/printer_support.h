#pragma once

// What the printer tests share: a device that keeps every byte, the bytes of labels sent through
// the real channel and layout, and the number of a failure.

#include "common/run_error.h"
#include "printer/printer_channel.h"
#include "printer/printer_device.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace printer_support {

struct recording_device : printer::printer_device {
    std::string bytes;
    void open() override {}
    void write_byte(std::uint8_t b) override { bytes.push_back(static_cast<char>(b)); }
    void close() override {}
};

// The column a channel is at, as its printer sees it: 79 spaces from there reach the end of the
// line after 80 - column of them, and none do from column 0. Sends them: the last thing a test
// asks of the channel. `device` keeps the channel's bytes in `bytes`.
template <class Device> unsigned column_of(printer::printer_channel& channel, Device& device) {
    const std::size_t start = device.bytes.size();
    channel.printer_spaces(79);
    const std::size_t end = device.bytes.find("\r\n", start);
    return end == std::string::npos ? 0 : static_cast<unsigned>(80 - (end - start));
}

inline int label_width_of(const std::string& text) {
    return 2 * static_cast<int>(text.size()) + 14;
}

// What the printer receives for copies of these labels, one after the other, through the same
// channel rules.
inline std::string labels_bytes(std::initializer_list<std::string> texts) {
    recording_device device;
    printer::printer_channel channel(device);
    for (const auto& text : texts) {
        workflow::print_label(channel, text, label_width_of(text));
    }
    return device.bytes;
}

inline std::string label_bytes(const std::string& text) {
    return labels_bytes({text});
}

// The error number of a failure in `call`, or 0 if it did not fail.
inline int error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const common::run_error& error) {
        EXPECT_EQ(error.which(), common::run_error::kind::numbered);
        return error.number();
    }
    return 0;
}

} // namespace printer_support
