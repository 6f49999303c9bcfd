#pragma once

// What the renderer's parts share in building their bytes. Private to the console library.

#include <string>
#include <utility>

namespace console {

inline constexpr const char* csi = "\x1b[";

// The shorter one; the first on a tie.
inline void keep_shorter(std::string& best, std::string candidate) {
    if (candidate.size() < best.size()) {
        best = std::move(candidate);
    }
}

} // namespace console
