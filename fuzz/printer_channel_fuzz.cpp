// The printer channel with any texts and counts, against a model of its rules written apart
// from it, on a recording device that can be made to fail.
//
// Input: a byte choosing a failure (0-127: none; 128-255: the device fails at the write that the
// next byte counts, or at opening when that byte is 0), then a run of operations, each a byte
// naming it (modulo 5: printer_write, printer_write_line, printer_spaces, printer_close,
// printer_end_copy) followed by its argument: a text as a length byte and the bytes, a count as
// two bytes (a signed 16-bit number, high byte first).
//
// Rules:
// - The device gets exactly the model's bytes, opened just before the first byte and again
//   after a close, closed only while open; the end of a copy reaches it only while it is open.
// - Between operations the device has the model's bytes, opens and closes.
// - A failing device's run_error comes out of the operation unchanged, with every byte before
//   it sent; printer_close then releases the device that was opened.

#include "check.h"
#include "common/run_error.h"
#include "fuzz_input.h"
#include "printer/printer_channel.h"
#include "printer/printer_device.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using fuzz::check;

// What the device sees, in order.
struct event {
    enum class kind : std::uint8_t { opened, byte, end_of_copy, closed };
    kind what;
    std::uint8_t byte = 0;
    friend bool operator==(event, event) = default;
};
using record = std::vector<event>;

// Not numbers of the program's own: only this device raises them.
constexpr int open_failure = 98;
constexpr int write_failure = 99;

class recording_device final : public printer::printer_device {
public:
    explicit recording_device(std::optional<int> fail_after) : fail_after_(fail_after) {}

    void open() override {
        if (fail_after_ == 0) {
            throw common::run_error::numbered(open_failure);
        }
        events.push_back({event::kind::opened});
    }
    void write_byte(std::uint8_t b) override {
        if (fail_after_ && ++writes_ == *fail_after_) {
            throw common::run_error::numbered(write_failure);
        }
        events.push_back({event::kind::byte, b});
    }
    void end_copy() override { events.push_back({event::kind::end_of_copy}); }
    void close() override { events.push_back({event::kind::closed}); }

    record events;

    // Opened, and not closed since.
    bool is_open() const {
        const auto last = std::find_if(events.rbegin(), events.rend(), [](const event& e) {
            return e.what == event::kind::opened || e.what == event::kind::closed;
        });
        return last != events.rend() && last->what == event::kind::opened;
    }

private:
    std::optional<int> fail_after_;
    int writes_ = 0;
};

// The channel's rules, as plainly as they can be put.
class model {
public:
    void write(std::string_view text) {
        // The fit rule counts every byte of the text against the columns left.
        if (column != 0 && text.size() > 80 - column) {
            line_end();
        }
        for (const char c : text) {
            send(static_cast<std::uint8_t>(c));
        }
    }
    void write_line(std::string_view text) {
        write(text);
        line_end();
    }
    void spaces(std::int16_t count) {
        for (int i = 0; i < (count < 0 ? 0 : count % 80); ++i) {
            send(' ');
        }
    }
    // The end of a copy reaches only an open device, and sends nothing.
    void end_copy() {
        if (open) {
            events.push_back({event::kind::end_of_copy});
        }
    }
    void close() {
        if (open) {
            events.push_back({event::kind::closed});
            open = false;
        }
    }

    record events;
    unsigned column = 0;
    bool open = false;

private:
    void emit(std::uint8_t b) {
        if (!open) {
            events.push_back({event::kind::opened});
            open = true;
        }
        events.push_back({event::kind::byte, b});
    }
    void line_end() {
        emit('\r');
        emit('\n');
        column = 0;
    }
    void send(std::uint8_t b) {
        if (b == '\r') {
            line_end(); // every CR reaches the printer with its LF
        } else if (b >= 0x20) {
            emit(b);
            if (++column == 80) {
                line_end();
            }
        } else {
            emit(b);
            if (b == '\b' && column > 0) {
                --column;
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    std::optional<int> fail_after;
    if (in.byte() >= 128) {
        fail_after = in.byte();
    }
    recording_device device(fail_after);
    printer::printer_channel channel(device);
    model m;

    while (!in.empty()) {
        const std::uint8_t op = in.byte() % 5;
        std::string_view text;
        std::int16_t count = 0;
        try {
            switch (op) {
            case 0:
                text = in.text();
                m.write(text);
                channel.printer_write(text);
                break;
            case 1:
                text = in.text();
                m.write_line(text);
                channel.printer_write_line(text);
                break;
            case 2:
                count = static_cast<std::int16_t>(static_cast<std::uint16_t>(in.byte() << 8) |
                                                  in.byte());
                m.spaces(count);
                channel.printer_spaces(count);
                break;
            case 3:
                m.close();
                channel.printer_close();
                break;
            default:
                m.end_copy();
                channel.printer_end_copy();
                break;
            }
        } catch (const common::run_error& e) {
            check(fail_after.has_value() && e.which() == common::run_error::kind::numbered &&
                      (e.number() == open_failure || e.number() == write_failure),
                  "only the device's own failure comes out, unchanged");
            check(device.events.size() <= m.events.size() &&
                      std::equal(device.events.begin(), device.events.end(), m.events.begin()),
                  "every byte before the failure was sent, as the rules say");
            const bool was_open = device.is_open();
            check(was_open == (e.number() == write_failure),
                  "the device is open exactly when its open succeeded");
            const std::size_t before_close = device.events.size();
            channel.printer_close();
            channel.printer_close();
            check(device.events.size() == before_close + (was_open ? 1 : 0) &&
                      (!was_open || device.events.back().what == event::kind::closed),
                  "printer_close releases the device that was opened, and only that");
            return 0;
        }
        check(device.events == m.events, "the device gets the bytes the rules give");
    }
    return 0;
}
