// std::source_location for clang-tidy 14, force-included by script/lint (-include), nowhere else.
//
// libstdc++ 12 defines std::source_location only where the compiler has
// __builtin_source_location, which clang has from 15 on; under clang 14 <source_location> is
// empty and every service header fails to parse. This stand-in gives the same interface through
// the older builtins that clang 14 does have (__builtin_FILE, __builtin_LINE, ...), so that the
// checks see the project's code as gcc and clang 16 compile it. A compiler with the real one
// skips it, and it is never part of a build.
#pragma once

#if defined(__clang__) && !__has_builtin(__builtin_source_location)

#include <cstdint>

namespace std {

struct source_location {
    // constexpr, not consteval: clang 14 refuses a consteval current() as the default argument
    // of another function, which is how the services take their caller's place.
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }

    constexpr source_location() noexcept = default;
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};

} // namespace std

#endif
