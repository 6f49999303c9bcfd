#pragma once

#include "console/key.h"

namespace console {

// Where keys come from: the terminal, redirected standard input, or a test's script. Whatever
// waits here brings the screen up to date first.
class key_source {
public:
    virtual ~key_source() = default;

    // Whether a key can be taken now without waiting. (Redirected standard input always says yes:
    // its next byte is taken by waiting for it.)
    virtual bool key_waiting() = 0;

    // The next key, waiting as long as it takes. key::end_of_input() once the input has ended.
    virtual key take_key() = 0;

    // Waits until key_waiting() would say yes, without taking the key.
    virtual void wait_for_input() = 0;
};

} // namespace console
