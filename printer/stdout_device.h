#pragma once

#include "printer/printer_device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace printer {

// The preview printer ("-P -"): the labels on standard output, for a person to read or for a
// pipe to take, so each code goes out as its glyph in the locale's charset (`glyph`); the line
// ends (CR LF) are the channel's and go out as they are. Nothing drawn is ever a control byte.
// A copy goes out whole at its end, in writes that a pipe takes without blocking; a failed write
// (EPIPE, ENOSPC ...) is a printer failure of the printer "standard output".
class stdout_device final : public printer_device {
public:
    using glyph_of = std::function<std::string_view(std::uint8_t)>;

    explicit stdout_device(glyph_of glyph, device_options options = {}, int fd = 1);

    void open() override;
    void write_byte(std::uint8_t b) override;
    void write(std::string_view bytes, std::size_t& accepted) override;
    void end_copy() override;
    // Sends nothing: a copy cut short by a failure or a stop is not sent.
    void close() override;

    static constexpr std::string_view name = "standard output";

private:
    void flush();

    glyph_of glyph_;
    device_options options_;
    int fd_;
    std::string pending_; // the copy being printed
};

} // namespace printer
