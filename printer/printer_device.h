#pragma once

#include <cstdint>

namespace printer {

// The device under the printer channel. Every failure raises common::run_error with its number.
class printer_device {
public:
    virtual ~printer_device() = default;
    virtual void open() = 0;                      // at the first byte of the run
    virtual void write_byte(std::uint8_t b) = 0; // one byte, handed to the device at once
    virtual void close() = 0;                     // sends nothing
};

} // namespace printer
