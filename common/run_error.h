#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// The place in the program's code that a failure is reported at: two 16-bit numbers, shown as
// SSSS:OOOO. The first names the source file (a hash of its name, so it stays the same from build
// to build of the same code), the second is the line.
struct code_location {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;

    static constexpr code_location
    of(std::source_location where = std::source_location::current()) {
        return {file_number(where.file_name()), static_cast<std::uint16_t>(where.line())};
    }

    // FNV-1a over the file's base name, folded to 16 bits.
    static constexpr std::uint16_t file_number(std::string_view path) {
        const auto slash = path.find_last_of('/');
        if (slash != std::string_view::npos) {
            path.remove_prefix(slash + 1);
        }
        std::uint32_t hash = 2166136261u;
        for (const char c : path) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        }
        return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
    }

    friend constexpr bool operator==(code_location, code_location) = default;
};

// The place from which a service was called. A service's public operation opens one with its
// caller's place (a defaulted std::source_location argument), so that a failure deep inside it is
// reported at the call that failed, the same from build to build. Calls that the service makes of
// itself keep the outermost place.
class service_call {
public:
    explicit service_call(const std::source_location& caller) : outermost_(!current_) {
        if (outermost_) {
            current_ = code_location::of(caller);
        }
    }
    ~service_call() {
        if (outermost_) {
            current_.reset();
        }
    }
    service_call(const service_call&) = delete;
    service_call& operator=(const service_call&) = delete;

    static std::optional<code_location> place() { return current_; }

private:
    bool outermost_;
    static inline std::optional<code_location> current_;
};

// What is known of a printer failure beyond its number, for the diagnostic on standard error:
// the printer as it was named or resolved ("/dev/lp0", "cups:office", "socket://10.0.0.5:9100")
// and the system's or the print server's own reason ("No such file or directory").
struct printer_failure {
    std::string printer;
    std::string reason;
    // Labels that may have come out beyond those counted: a print job cancelled after its
    // printer had started on it.
    std::size_t in_doubt = 0;
    // A job that may still print later (its server is gone, so it could not be cancelled): the
    // reason names it, and no next label can be named.
    bool may_still_print = false;
    friend bool operator==(const printer_failure&, const printer_failure&) = default;
};

// The one failure that the services raise. It unwinds to the frame, which ends the program;
// nothing below the frame catches it, but for a batch, which counts what it printed.
//   numbered       a numbered error (a printer failure ...), reported
//   user_break     the break key in the line editor
//   end_of_input   the end of redirected standard input
//   stopped        a signal from outside asked a batch to stop: it stops after the byte in
//                  hand, says how far it came and ends by the signal
class run_error : public std::exception {
public:
    enum class kind { numbered, user_break, end_of_input, stopped };

    // Reported at the call of the service that failed, or else at `where`.
    static run_error numbered(int number, code_location where = code_location::of()) {
        return run_error(kind::numbered, number, service_call::place().value_or(where));
    }
    static run_error user_break() { return run_error(kind::user_break, 0, {}); }
    static run_error end_of_input() { return run_error(kind::end_of_input, 0, {}); }
    static run_error stopped_by(int signal) { return run_error(kind::stopped, signal, {}); }

    kind which() const noexcept { return kind_; }
    int number() const noexcept { return number_; }
    int signal() const noexcept { return kind_ == kind::stopped ? number_ : 0; }
    code_location where() const noexcept { return where_; }

    // A printer failure carries what the diagnostic names.
    run_error&& with_printer_failure(printer_failure failure) && {
        printer_failure_ = std::move(failure);
        return std::move(*this);
    }
    const std::optional<printer_failure>& printer_failure_details() const noexcept {
        return printer_failure_;
    }

    const char* what() const noexcept override {
        switch (kind_) {
        case kind::numbered:
            return "run_error: numbered error";
        case kind::user_break:
            return "run_error: break";
        case kind::end_of_input:
            return "run_error: end of input";
        case kind::stopped:
            return "run_error: stopped by a signal";
        }
        return "run_error";
    }

private:
    run_error(kind k, int number, code_location where) : kind_(k), number_(number), where_(where) {}

    kind kind_;
    int number_;
    code_location where_;
    std::optional<printer_failure> printer_failure_;
};

// Error numbers that the services raise.
namespace error_number {
inline constexpr int illegal_function_call = 5;
inline constexpr int device_timeout = 24;
inline constexpr int device_fault = 25;
inline constexpr int out_of_paper = 27;
inline constexpr int device_io_error = 57;
inline constexpr int input_past_end_of_file = 62;
inline constexpr int device_unavailable = 68;
inline constexpr int permission_denied = 70;
} // namespace error_number

} // namespace common
