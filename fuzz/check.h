#pragma once

// A broken rule ends the run the way a sanitizer does, so that libFuzzer keeps the input that
// broke it.

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace fuzz {

inline void check(bool holds, const char* rule,
                  std::source_location where = std::source_location::current()) {
    if (!holds) {
        std::fprintf(stderr, "%s:%u: broken: %s\n", where.file_name(),
                     static_cast<unsigned>(where.line()), rule);
        std::abort();
    }
}

} // namespace fuzz
