#pragma once

// The fuzz input read as the arguments of a run: bytes, whole numbers and texts, taken from the
// front. Past the end every read gives zero or nothing, so that any input is a complete run.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fuzz {

class input {
public:
    input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }

    std::string_view bytes(std::size_t n) {
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(taken.size());
        return taken;
    }

    // A text of 0-255 bytes: a length byte, then the bytes.
    std::string_view text() { return bytes(byte()); }

    std::string_view rest() { return bytes(rest_.size()); }

    // One byte read as a signed number (-127..127 holds every bound the operations check); the
    // byte 0x80 is followed by the four bytes of any int.
    int number() {
        const auto b = static_cast<std::int8_t>(byte());
        if (b != INT8_MIN) {
            return b;
        }
        std::uint32_t raw = 0;
        for (int i = 0; i < 4; ++i) {
            raw = (raw << 8) | byte();
        }
        int value = 0;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

private:
    std::string_view rest_;
};

} // namespace fuzz
