#include "printer/printer_reasons.h"

#include "common/run_error.h"

#include <algorithm>
#include <array>

namespace printer {

namespace {

namespace en = common::error_number;

std::string_view without_level(std::string_view reason) {
    for (const std::string_view suffix : {"-error", "-warning", "-report"}) {
        if (reason.ends_with(suffix)) {
            return reason.substr(0, reason.size() - suffix.size());
        }
    }
    return reason;
}

// "com.dymo.out-of-paper" and "org.example.out-of-paper" name the vendor before the keyword.
std::string_view without_vendor(std::string_view name) {
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        return name.substr(dot + 1);
    }
    return name;
}

// Words in a reason's name and what they mean, checked in this order; a vendor's keyword
// ("hp-out-of-paper", "com.dymo.paper-size") is matched by the words it shares with the
// standard ones. The first match wins: "media-empty" is out of paper though it says media.
struct meaning_word {
    std::string_view word;
    reason_meaning meaning;
};
constexpr std::array meaning_words{
    // Informational: the queue's own notes, not the printer's trouble.
    meaning_word{.word = "none", .meaning = reason_meaning::none},
    meaning_word{.word = "paused", .meaning = reason_meaning::none},
    meaning_word{.word = "processing-to-stop-point", .meaning = reason_meaning::none},
    meaning_word{.word = "cups-waiting-for-job-completed", .meaning = reason_meaning::none},
    meaning_word{.word = "cups-remote-", .meaning = reason_meaning::none},
    meaning_word{.word = "printer-restarted", .meaning = reason_meaning::none},
    meaning_word{.word = "identify-printer-requested", .meaning = reason_meaning::none},
    meaning_word{.word = "deactivated", .meaning = reason_meaning::none},
    // The printer cannot be reached: it may come back by itself.
    meaning_word{.word = "offline", .meaning = reason_meaning::unreachable},
    meaning_word{.word = "timed-out", .meaning = reason_meaning::unreachable},
    meaning_word{.word = "connecting-to-device", .meaning = reason_meaning::unreachable},
    meaning_word{.word = "shutdown", .meaning = reason_meaning::unreachable},
    // Out of paper, labels or tape.
    meaning_word{.word = "media-empty", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "media-needed", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "out-of-paper", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "out-of-media", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "paper-out", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "paper-empty", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "no-paper", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "tape-empty", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "out-of-tape", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "out-of-labels", .meaning = reason_meaning::out_of_paper},
    meaning_word{.word = "label-empty", .meaning = reason_meaning::out_of_paper},
    // A fault the operator must clear: jams, open covers, the wrong stock.
    meaning_word{.word = "jam", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "cover-open", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "door-open", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "interlock-open", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "lid-open", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "mismatch", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "paper-size", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "media-size", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "media-type", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "wrong-media", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "wrong-tape", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "tape-size", .meaning = reason_meaning::device_fault},
    meaning_word{.word = "label-size", .meaning = reason_meaning::device_fault},
};

} // namespace

reason_level level_of(std::string_view reason) {
    if (reason.ends_with("-warning")) {
        return reason_level::warning;
    }
    if (reason.ends_with("-report")) {
        return reason_level::report;
    }
    return reason_level::error;
}

reason_meaning meaning_of(std::string_view reason) {
    const std::string_view name = without_vendor(without_level(reason));
    if (name.empty()) {
        return reason_meaning::none;
    }
    for (const auto& entry : meaning_words) {
        if (name.find(entry.word) != std::string_view::npos) {
            return entry.meaning;
        }
    }
    // CUPS's own notes ("cups-missing-filter", "cups-insecure-filter") are about the queue.
    if (reason.starts_with("cups-")) {
        return reason_meaning::none;
    }
    return reason_meaning::other;
}

bool is_trouble(std::string_view reason) {
    const reason_meaning meaning = meaning_of(reason);
    return meaning == reason_meaning::unreachable ||
           (level_of(reason) == reason_level::error && meaning != reason_meaning::none);
}

int reasons_error_number(const std::vector<std::string>& reasons) {
    for (const auto& reason : reasons) {
        if (level_of(reason) != reason_level::error) {
            continue; // a warning of low paper is not out of paper
        }
        switch (meaning_of(reason)) {
        case reason_meaning::out_of_paper:
            return en::out_of_paper;
        case reason_meaning::device_fault:
            return en::device_fault;
        default:
            break;
        }
    }
    return 0;
}

std::string first_trouble(const std::vector<std::string>& reasons) {
    const auto found = std::find_if(reasons.begin(), reasons.end(),
                                    [](const std::string& r) { return is_trouble(r); });
    return found != reasons.end() ? *found : std::string();
}

} // namespace printer
