#include "console/key_decoder.h"

#include "common/utf8_lead.h"
#include "console/cp437.h"
#include "console/key_sequences.h"
#include "console/sequence_lexing.h"
#include "console/terminal_answers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <utility>

namespace console {
namespace {

// What the front of the held bytes turned out to be.
enum class yields : std::uint8_t { key, report, nothing };

// One key or answer decoded from the front of the held bytes.
struct step {
    bool complete = false; // false: the bytes so far do not tell yet
    key k = key::dropped();
    std::size_t length = 0;
    bool sequence = false; // a CSI or SS3 sequence, which rxvt's Alt prefix can stand before
    bool overlong = false; // given up on at its limit; the rest of it is to be skipped
    yields what = yields::key;
    terminal_report report{};
    bool string = false; // overlong: a DCS answer, skipped up to its ST
};

constexpr step need_more{};

step done(key k, std::size_t length, bool sequence = false) {
    return {.complete = true, .k = k, .length = length, .sequence = sequence};
}

// An answer read from the front of the held bytes; a broken or unknown one is consumed, and
// neither a key nor a report.
step from_answer(const answer_read& a) {
    if (!a.complete) {
        return need_more;
    }
    return {.complete = true,
            .length = a.length,
            .sequence = true,
            .overlong = a.overlong,
            .what = a.report ? yields::report : yields::nothing,
            .report = a.report.value_or(terminal_report{}),
            .string = a.string};
}

// A character that arrived as text: typed when the keyboard types its code as a character,
// refused when its code is one of the line editor's own keys.
constexpr key text_key(std::uint8_t code) {
    return typed_as_text(code) ? key::character(code) : key::refused_text(code);
}

// A single byte below 0x80 other than ESC.
key plain_byte(unsigned char b, const key_decoder::options& opts) {
    switch (b) {
    case 0x00:
        return key::extended(scan::nul); // Ctrl-Space, Ctrl-2
    case 0x08:
    case 0x7F:
        return key::character(chr::backspace); // terminals send either for Backspace
    case 0x0A:
        // tmux sends its keypad Enter as LF.
        return key::character(opts.inside_tmux ? chr::enter : chr::ctrl_j);
    default:
        return key::character(b); // printable ASCII, and the Ctrl codes as they are
    }
}

// A UTF-8 character: its code page 437 code as text, or a dropped key when it has none or the
// bytes are not valid UTF-8. A broken sequence is dropped up to the byte that breaks it, which is
// decoded afresh. A character not complete yet waits for its next byte however late it comes.
step utf8_char(std::string_view s) {
    const common::utf8_lead lead = common::utf8_lead_of(static_cast<unsigned char>(s[0]));
    const std::size_t length = lead.length;
    const unsigned char low = lead.low, high = lead.high; // the range of the second byte
    char32_t c = lead.bits;
    if (length < 2) {
        return done(key::dropped(), 1); // a continuation byte or a byte UTF-8 never uses
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == s.size()) {
            return need_more;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            return done(key::dropped(), i);
        }
        c = (c << 6) | (b & 0x3F);
    }
    const auto code = unicode_to_cp437(c);
    return done(code ? text_key(*code) : key::dropped(), length);
}

// A byte of an 8-bit charset at or above 0x80: the code of its character as text, or a dropped
// key when the charset or code page 437 has no such character.
key charset_byte(unsigned char b, const charset& cs) {
    const auto code = cs.code_of_byte(b);
    return code ? text_key(*code) : key::dropped();
}

bool eight_bit(const key_decoder::options& opts) {
    return opts.text_charset != nullptr && !opts.text_charset->is_utf8();
}

// What the held bytes may still become, which decides how long they wait for their next byte.
enum class held_kind : std::uint8_t {
    nothing,
    character,     // the start of a split character: waits however long it takes
    key,           // the start of a key sequence: the lone-ESC time
    key_or_answer, // ESC, ESC [, ESC P: longer while answers are expected
    answer,        // CSI ? or DCS with a parameter: the answer time
};

held_kind kind_of_held(std::string_view s) {
    if (s.empty()) {
        return held_kind::nothing;
    }
    const auto b = static_cast<unsigned char>(s[0]);
    if (b >= 0x80) {
        return held_kind::character;
    }
    if (b != esc) {
        return held_kind::key;
    }
    if (s.size() == 1) {
        return held_kind::key_or_answer;
    }
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == '[' || c == 'P') {
        if (s.size() == 2) {
            return held_kind::key_or_answer;
        }
        return begins_answer(s) ? held_kind::answer : held_kind::key;
    }
    if (c == esc) {
        const held_kind inner = kind_of_held(s.substr(1));
        return inner == held_kind::key ? held_kind::key : held_kind::key_or_answer;
    }
    return c >= 0x80 ? held_kind::character : held_kind::key;
}

// --- Key sequences -------------------------------------------------------------------------------

// s starts with ESC [ or ESC O; a sequence not ended within limit bytes is given up on.
step escape_sequence(std::string_view s, bool settle, std::uint8_t mods,
                     std::size_t limit = max_sequence) {
    const bool csi = s[1] == '[';
    // ESC [ or ESC O that never became a sequence: the Alt form of [ (dropped) or of O.
    const step alt_form = done(csi ? key::dropped() : key::extended(alt_scans['O']), 2);
    if (s.size() == 2) {
        return settle ? alt_form : need_more;
    }
    const auto third = static_cast<unsigned char>(s[2]);
    if (csi && third == '?') {
        return from_answer(read_answer(s, settle));
    }
    if (csi && third == '[') { // Linux console F1-F5: ESC [ [ A..E
        if (s.size() == 3) {
            return settle ? done(key::dropped(), 3, true) : need_more;
        }
        const auto b = static_cast<unsigned char>(s[3]);
        if (b < 0x20 || b > 0x7E) {
            return done(key::dropped(), 3, true);
        }
        return done(lookup(s.substr(0, 4), mods), 4, true);
    }
    if (csi && third == 'M') { // an X10 mouse report: three bytes of button and position follow
        if (s.size() < 6) {
            return settle ? done(key::dropped(), s.size(), true) : need_more;
        }
        return done(key::dropped(), 6, true);
    }

    std::size_t i = 2;
    while (i < s.size() && i < limit && is_parameter(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    const std::size_t parameters_end = i;
    const std::string_view parameters = s.substr(2, parameters_end - 2);
    // rxvt ends a sequence with $ (Shift), which would otherwise be an intermediate byte.
    const bool rxvt_dollar = csi && i < s.size() && s[i] == '$' && !parameters.empty() &&
                             parameters.find_first_not_of("0123456789") == std::string_view::npos;
    if (!rxvt_dollar) {
        while (i < s.size() && i < limit && is_intermediate(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
    }
    if (i >= limit) {
        return {.complete = true, .length = i, .sequence = true, .overlong = true};
    }
    if (i == s.size()) {
        return settle ? done(key::dropped(), i, true) : need_more;
    }
    if (!rxvt_dollar && !is_final(static_cast<unsigned char>(s[i]))) {
        // Broken off by a byte that cannot belong to it (a control byte, ESC, non-ASCII), which
        // is decoded afresh.
        return i == 2 ? alt_form : done(key::dropped(), i, true);
    }
    const key k =
        sequence_key(csi, parameters, s.substr(parameters_end, i - parameters_end), s[i], mods);
    return done(k, i + 1, true);
}

step decode_one(std::string_view s, bool settle, const key_decoder::options& opts) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b >= 0x80) {
        return eight_bit(opts) ? done(charset_byte(b, *opts.text_charset), 1) : utf8_char(s);
    }
    if (b != esc) {
        return done(plain_byte(b, opts), 1);
    }
    const step lone_esc = done(key::character(chr::esc), 1);
    if (s.size() == 1) {
        return settle ? lone_esc : need_more;
    }
    const auto c = static_cast<unsigned char>(s[1]);
    if (c == '[' || c == 'O') {
        return escape_sequence(s, settle, none);
    }
    if (c == 'P') {
        // DCS, or Alt-P when no parameter byte follows.
        if (s.size() == 2) {
            return settle ? done(key::extended(alt_scans['P']), 2) : need_more;
        }
        if (begins_answer(s)) {
            return from_answer(read_answer(s, settle));
        }
        return done(key::extended(alt_scans['P']), 2);
    }
    if (c == esc) {
        // rxvt sends Alt with a key that has a sequence as ESC before the sequence (ESC ESC [ A
        // is Alt-Up). Two ESCs that come together with nothing after them are Alt-Esc, which
        // the PC keyboard drops; an Esc pressed twice comes as two ESCs apart (see
        // take_late_bytes). Two ESCs followed by anything else are an Esc, typed ahead, and
        // what follows it. An answer after an Esc is an answer.
        if (s.size() == 2) {
            return settle ? done(key::dropped(), 2) : need_more;
        }
        if (s[2] == '[' || s[2] == 'O') {
            if (begins_answer(s.substr(1))) {
                return lone_esc;
            }
            step inner = escape_sequence(s.substr(1), settle, alt, max_sequence - 1);
            if (!inner.complete) {
                return need_more;
            }
            if (inner.sequence) {
                ++inner.length;
                return inner;
            }
        }
        return lone_esc;
    }
    // ESC with a character: the Alt form of a letter or digit; any other (Alt-Enter ESC CR,
    // Alt-Backspace ESC DEL, Alt-Tab, Alt with punctuation or a non-ASCII character) is dropped.
    if (c < 0x80) {
        return done(alt_scans[c] != 0 ? key::extended(alt_scans[c]) : key::dropped(), 2);
    }
    if (eight_bit(opts)) {
        return done(key::dropped(), 2);
    }
    const step inner = utf8_char(s.substr(1));
    if (!inner.complete) {
        return need_more;
    }
    return done(key::dropped(), 1 + inner.length);
}

} // namespace

key_decoder::key_decoder() : key_decoder(options{}) {}

key_decoder::key_decoder(options opts)
    : opts_(opts), answers_(opts.answer_window_ms, opts.answer_timeout_ms, opts.answer_stall_ms) {}

// A byte while a UTF-8 character is due its continuation: true when it is taken as that, or as
// the rest of a character it breaks off; false when it begins afresh (it then has utf8_left_ 0).
bool key_decoder::append_continuation(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= utf8_low_ && b <= utf8_high_) {
        --utf8_left_;
        utf8_low_ = 0x80;
        utf8_high_ = 0xBF;
        if (!after_c2_) {
            held_ += ch;
            return true;
        }
        // The C2 was held back until now: it may have begun a C1 control.
        after_c2_ = false;
        const std::string_view form = b <= 0x9F ? seven_bit_form(b) : "";
        held_ += form.empty() ? "\xC2" + std::string(1, ch) : std::string(form);
        c1_introducer_ = c1_introducer_ || !form.empty();
        return true;
    }
    utf8_left_ = 0; // broken off: this byte begins afresh
    if (after_c2_) {
        held_ += '\xC2';
        after_c2_ = false;
    }
    if (b >= 0x80 && b <= 0xBF) {
        held_ += ch; // the rest of a broken character, not a control
        return true;
    }
    if (b == 0xC2) {
        // It breaks the character off now, so it is not held back: what was held is decided at
        // once, and the C2 waits as the start of a character.
        held_ += ch;
        utf8_left_ = 1;
        utf8_low_ = 0x80;
        utf8_high_ = 0xBF;
        return true;
    }
    return false;
}

void key_decoder::append(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (eight_bit(opts_)) {
            // 0x80-0x9F are controls where the charset has no character there.
            const std::string_view form =
                b >= 0x80 && b <= 0x9F && !opts_.text_charset->code_of_byte(b) ? seven_bit_form(b)
                                                                               : "";
            held_ += form.empty() ? std::string_view(&ch, 1) : form;
            c1_introducer_ = c1_introducer_ || !form.empty();
            continue;
        }
        if (utf8_left_ > 0 && append_continuation(ch)) {
            continue;
        }
        if (b >= 0x80 && b <= 0x9F) {
            const std::string_view form = seven_bit_form(b);
            held_ += form.empty() ? std::string_view(&ch, 1) : form;
            c1_introducer_ = c1_introducer_ || !form.empty();
            continue;
        }
        const common::utf8_lead lead = common::utf8_lead_of(b);
        if (b >= 0x80 && lead.length >= 2) {
            utf8_left_ = static_cast<int>(lead.length) - 1;
            utf8_low_ = lead.low;
            utf8_high_ = lead.high;
            after_c2_ = b == 0xC2;
        }
        if (!after_c2_) {
            held_ += ch;
        }
    }
}

// One byte at a time: what the decoder makes of the bytes, the answer window's time included,
// is then the same however the reads break them up.
void key_decoder::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        feed_byte(bytes.substr(i, 1));
    }
}

void key_decoder::feed_byte(std::string_view bytes) {
    if (std::string aside = answers_.take_set_aside(); !aside.empty()) {
        // What comes after an answer that a slow link held up past the answer time goes on from
        // it, if it keeps it an answer.
        held_ = std::move(aside);
        late_from_ = held_.size();
    } else if (!held_.empty() && idle_ms_ > 0 && idle_ms_ >= opts_.escape_timeout_ms &&
               late_from_ == std::string::npos) {
        late_from_ = held_.size();
    }
    const bool was_empty = held_.empty();
    const std::size_t reports_before = reports_.size();
    const bool in_string = skipping_ == skip::string;
    append(bytes);
    idle_ms_ = 0;
    take_late_bytes();
    decode(false);
    const held_kind now = kind_of_held(held_);
    if (was_empty && now == held_kind::key_or_answer) {
        answers_.progress();
    }
    // A byte of an answer: the window stays open for the rest, and the end waits while they
    // are still arriving. A C1 introducer is one too: no key sends it.
    const bool c1 = std::exchange(c1_introducer_, false);
    if (reports_.size() != reports_before || now == held_kind::answer || in_string ||
        answers_.has_set_aside() || (c1 && answers_.due())) {
        answers_.carried();
    }
}

void key_decoder::take_late_bytes() {
    if (late_from_ == std::string::npos || late_from_ >= held_.size()) {
        return;
    }
    const std::string_view held(held_);
    const held_kind before = kind_of_held(held.substr(0, late_from_));
    if (before != held_kind::key_or_answer && before != held_kind::answer) {
        return;
    }
    // Held only because an answer may be coming (an ESC, ESC [ or ESC P in the answer window):
    // when the late bytes do not make a possible answer of it, it is what it would have been
    // had time settled it, and they are decoded afresh (Esc, then the letters typed).
    // A late ESC goes on from nothing held: no introducer has an ESC inside it, so what is held
    // is Esc (an Esc pressed twice, or an Esc and then an answer), and the ESC begins afresh.
    // A late byte that kept what is held an answer is progress, whether or not the bytes after
    // it came in the same read: the answer window counts the same however the reads break up.
    const bool late_esc = static_cast<unsigned char>(held[late_from_]) == esc;
    std::size_t k = late_from_ + 1;
    for (; before == held_kind::key_or_answer && k <= held.size(); ++k) {
        const held_kind h = kind_of_held(held.substr(0, k));
        if (h == held_kind::answer) {
            break;
        }
        if (h != held_kind::key_or_answer || late_esc) {
            if (k > late_from_ + 1) {
                answers_.progress();
            }
            std::string rest = held_.substr(late_from_);
            held_.resize(late_from_);
            late_from_ = std::string::npos;
            decode(true);
            held_ += rest;
            return;
        }
    }
    if (!begins_answer(held_)) {
        answers_.progress(); // still only the start of a possible answer
        return;
    }
    // A begun answer: the late bytes are its own only in the form of the answers asked for. At
    // the first that is not, what came before is dropped, and that byte is decoded afresh, so
    // no key typed after a broken answer is taken by it.
    for (k = std::max<std::size_t>(late_from_, 2); k < held.size(); ++k) {
        const std::string_view upto = held.substr(0, k + 1);
        if (answer_goes_on(upto)) {
            continue;
        }
        const answer_read a = read_answer(upto, false);
        if (a.complete && a.report && a.length == upto.size()) {
            break;
        }
        if (k > late_from_) {
            answers_.progress();
        }
        held_.erase(0, k);
        late_from_ = std::string::npos;
        return;
    }
    answers_.progress();
}

void key_decoder::elapse(int ms) {
    ms = std::max(ms, 0);
    const bool partial = has_partial();
    const int left = ms_until_timeout();
    answers_.elapse(ms);
    if (!partial) {
        return;
    }
    idle_ms_ = ms > INT_MAX - idle_ms_ ? INT_MAX : idle_ms_ + ms;
    if (ms >= left) {
        skipping_ = skip::none;
        decode(true);
    }
}

std::optional<key> key_decoder::next() {
    if (keys_.empty()) {
        return std::nullopt;
    }
    const key k = keys_.front();
    keys_.pop_front();
    return k;
}

bool key_decoder::has_partial() const {
    if (skipping_ != skip::none) {
        return true;
    }
    const held_kind h = kind_of_held(held_);
    return h != held_kind::nothing && h != held_kind::character;
}

int key_decoder::ms_until_timeout() const {
    if (!has_partial()) {
        return -1;
    }
    const int escape_left = opts_.escape_timeout_ms - idle_ms_;
    int left = escape_left;
    if (skipping_ == skip::none) {
        switch (kind_of_held(held_)) {
        case held_kind::key_or_answer:
            left = std::max(escape_left, answers_.window_left_ms());
            break;
        case held_kind::answer:
            left = answers_.timeout_left_ms(idle_ms_);
            break;
        default:
            break;
        }
    }
    return std::max(left, 0);
}

std::size_t key_decoder::pending_bytes() const {
    return held_.size() + (after_c2_ ? 1 : 0);
}

void key_decoder::decode(bool settle) {
    const std::string_view held(held_);
    std::size_t pos = 0;
    while (pos < held.size()) {
        if (settle && skipping_ == skip::none && answers_.set_aside(held.substr(pos))) {
            // An answer well formed so far, broken off by time before the Device Attributes answer:
            // kept aside, not typed, for its rest however late that comes.
            pos = held.size();
            break;
        }
        if (skipping_ == skip::sequence) {
            // The rest of an over-long sequence up to its final byte belongs to the key or answer
            // already decided on.
            const auto b = static_cast<unsigned char>(held[pos]);
            if (is_parameter(b) || is_intermediate(b)) {
                ++pos;
                continue;
            }
            skipping_ = skip::none;
            if (is_final(b)) {
                ++pos;
                continue;
            }
        } else if (skipping_ == skip::string) {
            // The rest of an over-long DCS answer; the byte that ends it, when not its ST, is
            // decoded afresh.
            const answer_string_rest rest = rest_of_answer_string(held.substr(pos), settle);
            pos += rest.length;
            if (rest.ends == answer_string_rest::end::not_yet) {
                break;
            }
            skipping_ = skip::none;
            if (rest.ends == answer_string_rest::end::st) {
                continue;
            }
        }
        const step s = decode_one(held.substr(pos), settle, opts_);
        if (!s.complete) {
            break;
        }
        if (s.what == yields::key) {
            keys_.push_back(s.k);
        } else if (s.what == yields::report) {
            reports_.push_back(s.report);
            answers_.answered(s.report);
        }
        pos += s.length;
        skipping_ = !s.overlong ? skip::none : s.string ? skip::string : skip::sequence;
    }
    held_.erase(0, pos);
    if (late_from_ != std::string::npos) {
        late_from_ = late_from_ > pos ? late_from_ - pos : std::string::npos;
    }
}

void key_decoder::expect_answers() {
    answers_.expect();
}

std::optional<terminal_report> key_decoder::next_report() {
    if (reports_.empty()) {
        return std::nullopt;
    }
    const terminal_report r = reports_.front();
    reports_.pop_front();
    return r;
}

} // namespace console
