// The key decoder with any bytes, broken into reads anywhere, with any time passing between them.
//
// Input: one byte of options (bit 0: inside tmux; bits 1-2: the lone-ESC time-out; bit 3: answers
// expected from the start; bit 4: typed text in Latin-1), one byte n, n bytes of plan, then the
// terminal's bytes. The plan is used round and round, one step per read: bits 0-3 the length of
// the read (0-15; 0 is an empty read), bits 4-6 the time that passes before it (the pauses
// table), bit 7 whether the keys decoded so far are taken then. With no plan (or one of empty
// reads only) the bytes arrive in one read.
//
// Rules:
// - The bytes decode to the same keys and answers however the reads break them up, once time
//   passes at the same moments: a second decoder, fed each stretch between two pauses in one
//   read, gives the same keys and answers. (Time counts for the answer window whether or not
//   bytes are held, and bytes that come after the lone-ESC time are late ones, so every pause is
//   such a moment.)
// - Time below the time-out decides nothing: no key comes out and nothing held changes. Time
//   that reaches it decides everything held but the start of a split character, which no time
//   decides. After the last long wait nothing else is held.
// - No key sequence longer than 32 bytes and no answer longer than 128 is waited for; what is
//   held is reported consistently (has_partial, pending_bytes, ms_until_timeout).
// - Only keys a terminal can give: characters 1-255, recognised extended keys, dropped keys,
//   refused text of the codes the keyboard does not type; never Ctrl-Break or the end of input.
//   Every key consumes at least one byte. Answers carry the values their form allows.

#include "check.h"
#include "console/charset.h"
#include "console/cp437.h"
#include "console/key.h"
#include "console/key_decoder.h"
#include "fuzz_input.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using console::key;
using fuzz::check;

constexpr int no_pause = INT_MIN;
constexpr std::array<int, 8> pauses = {no_pause, -7, 10, 49, 50, 51, 500, INT_MAX};
constexpr std::array<int, 4> timeouts = {50, 0, 1, 200};

// The extended keys the PC keyboard layer passes on, by scan code.
constexpr bool recognised_scan(std::uint8_t s) {
    return s == 0x03 || s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
           (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) ||
           s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x8C);
}

void check_key(key k) {
    switch (k.type) {
    case key::kind::character:
        check(k.code != 0, "a character key has a code 1-255");
        break;
    case key::kind::extended:
        check(recognised_scan(k.code), "an extended key is one the keyboard layer passes on");
        break;
    case key::kind::dropped:
        break;
    case key::kind::refused_text:
        check(!console::typed_as_text(k.code),
              "refused text has a code the keyboard does not type");
        break;
    case key::kind::ctrl_break:
    case key::kind::end_of_input:
        check(false, "a terminal gives no Ctrl-Break and no end of input as a key");
    }
}

struct step {
    std::size_t length;
    int pause;
    bool take;
};

void check_report(console::terminal_report r) {
    using kind = console::terminal_report::kind;
    check(r.type != kind::mode || (r.value >= 0 && r.value <= 4), "a mode's state is 0-4");
    check(r.type != kind::cursor_style || (r.value >= 0 && r.value <= 6), "a cursor style is 0-6");
}

void check_held(const console::key_decoder& d, const console::key_decoder::options& opts) {
    // Behind it, a C2 that may begin its 8-bit ST is held back for its next byte; when that is a
    // C2 again, the first is the answer's next byte (which gives the answer up) and the second is
    // held back in turn.
    check(d.pending_bytes() <= 130, "no answer longer than 128 bytes is waited for");
    if (d.has_partial()) {
        const int most = std::max({opts.escape_timeout_ms, opts.answer_timeout_ms,
                                   opts.answer_window_ms, opts.answer_stall_ms});
        check(d.ms_until_timeout() >= 0 && d.ms_until_timeout() <= most,
              "the time left is no more than the longest wait");
    } else {
        check(d.ms_until_timeout() == -1, "nothing to time out, no time-out");
        check(d.pending_bytes() <= 4, "only the start of a split character waits without time");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const std::uint8_t flags = in.byte();
    console::key_decoder::options opts;
    opts.inside_tmux = (flags & 1) != 0;
    opts.escape_timeout_ms = timeouts[(flags >> 1) & 3];
    static const console::charset latin1 = console::charset::named("ISO-8859-1");
    if ((flags & 16) != 0) {
        opts.text_charset = &latin1;
    }

    std::vector<step> plan;
    for (const char c : in.text()) {
        const auto b = static_cast<std::uint8_t>(c);
        plan.push_back({static_cast<std::size_t>(b & 0x0F), pauses[(b >> 4) & 7], (b & 0x80) != 0});
    }
    std::size_t cycle = 0;
    for (const step& s : plan) {
        cycle += s.length;
    }
    if (cycle == 0) {
        plan.clear(); // a plan of empty reads alone would never get on
    }
    const std::string_view bytes = in.rest();

    console::key_decoder split(opts); // fed as the plan says
    console::key_decoder whole(opts); // fed each stretch between two time-outs in one read
    if ((flags & 8) != 0) {
        split.expect_answers();
        whole.expect_answers();
    }
    std::string stretch;
    std::vector<key> split_keys;
    std::vector<console::terminal_report> split_reports;
    std::size_t fed = 0;

    const auto take = [&] {
        while (const auto k = split.next()) {
            check_key(*k);
            split_keys.push_back(*k);
        }
        while (const auto r = split.next_report()) {
            check_report(*r);
            split_reports.push_back(*r);
        }
        check(split_keys.size() <= fed, "every key consumes at least one byte");
    };
    // Time that reaches the time-out decides everything held; the other decoder gets its
    // stretch in one read and is settled at the same moment.
    const auto settled = [&] {
        whole.feed(stretch);
        stretch.clear();
        whole.elapse(INT_MAX);
    };

    std::size_t pos = 0;
    std::size_t next_step = 0;
    while (pos < bytes.size()) {
        const step s =
            plan.empty() ? step{bytes.size(), no_pause, true} : plan[next_step++ % plan.size()];
        if (s.pause != no_pause) {
            take();
            const bool partial = split.has_partial();
            const std::size_t pending = split.pending_bytes();
            const int left = split.ms_until_timeout();
            split.elapse(s.pause);
            if (partial && std::max(s.pause, 0) >= left) {
                check(!split.has_partial() && split.pending_bytes() <= 4,
                      "a time-out decides everything held but a split character");
            } else {
                check(split.has_partial() == partial && split.pending_bytes() == pending,
                      "time below the time-out changes nothing held");
                check(!split.next(), "time below the time-out decides no key");
            }
            // Time passes for the answer window whether or not bytes are held, and bytes that
            // come after the lone-ESC time are late ones: the other decoder shares every
            // moment at which time passes.
            whole.feed(stretch);
            stretch.clear();
            whole.elapse(s.pause);
            check_held(split, opts);
        }
        const std::string_view read = bytes.substr(pos, s.length);
        pos += read.size();
        split.feed(read);
        stretch += read;
        fed += read.size();
        check_held(split, opts);
        if (s.take) {
            take();
        }
    }

    split.elapse(INT_MAX);
    take();
    settled();
    check(!split.has_partial() && split.pending_bytes() <= 4 && split.ms_until_timeout() == -1,
          "nothing but a split character is left held after a long wait");
    check(split.pending_bytes() == whole.pending_bytes(), "the same bytes held at the end");

    std::vector<key> whole_keys;
    while (const auto k = whole.next()) {
        whole_keys.push_back(*k);
    }
    std::vector<console::terminal_report> whole_reports;
    while (const auto r = whole.next_report()) {
        whole_reports.push_back(*r);
    }
    check(split_keys == whole_keys, "the same keys however the reads break the bytes up");
    check(split_reports == whole_reports, "the same answers however the reads break the bytes up");
    return 0;
}
