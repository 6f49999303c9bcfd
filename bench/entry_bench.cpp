// Measures the entry prompt of the real program under a pseudo-terminal of 80x25 beside the line
// prompts an operator would otherwise be given (readline through bash and Python, dialog and
// whiptail input boxes), with cat on a cooked terminal as the floor: how long each takes to be
// ready, how fast and how cheaply it echoes a key, what it costs while it waits for one, and how
// much memory it takes. Every program runs the same way: the same terminal size, TERM, and
// environment.
//
// With --screen it measures only the program itself: the bytes it sends the terminal for the
// whole dialogue of one label, and its peak memory at the entry prompt in each locale kind.
//
//   entry_bench [--runs N] [--rounds N] [--keys N] [--colorterm VALUE] [--program PATH]
//               [--markdown] [--screen]

#include "e2e/harness.h"
#include "process_probe.h"
#include "prompt_peers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
using namespace bench;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Nearest rank.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
    return v[std::clamp<std::size_t>(i, 1, v.size()) - 1];
}

struct settings {
    int runs = 21;  // start-ups
    int rounds = 5; // typing sessions
    int keys = 30;  // typed per session; fits dialog's 8x40 field without scrolling
    std::string colorterm;
    std::string program = program_path();
    bool markdown = false;
    bool screen_only = false;
};

session_options options_for(const prompt_peer& peer, const settings& set) {
    session_options o;
    o.argv = peer.argv;
    o.lpt1 = "/dev/null";
    if (!set.colorterm.empty()) {
        o.colorterm = set.colorterm;
    }
    return o;
}

[[noreturn]] void give_up(const prompt_peer& peer, const std::string& why,
                          const terminal_session& s) {
    std::fprintf(stderr, "entry_bench: %s: %s\n%s", peer.name.c_str(), why.c_str(),
                 s.dump().c_str());
    std::exit(1);
}

// Until the peer is ready for a key; its field then.
input_field wait_ready(const prompt_peer& peer, terminal_session& s) {
    std::optional<input_field> field;
    auto ready = [&] {
        field = peer.ready(s);
        return field.has_value();
    };
    if (!peer.ready_when_reading) {
        if (!s.wait_until(ready)) {
            give_up(peer, "the prompt did not appear", s);
        }
        return *field;
    }
    // Nothing shows that cat is ready: look at it now and then while it starts.
    const auto deadline = clock_type::now() + default_timeout;
    while (!(reading_stdin(s.pid()) && ready())) {
        if (!s.running() || clock_type::now() > deadline) {
            give_up(peer, "it never waited for input", s);
        }
        std::this_thread::sleep_for(20us);
        s.pump();
    }
    return *field;
}

// The figures of one prompt.
struct figures {
    bool measured = false;
    std::vector<double> startup;    // ms
    std::size_t prompt_bytes = 0;   // sent up to the prompt
    std::vector<double> latency;    // ms, per typed key
    std::vector<double> typed;      // bytes, per character typed at the end of the line
    std::vector<double> backspace;  // bytes, per Backspace at the end of the line
    std::vector<double> left;       // bytes, per Left
    std::vector<double> key_cpu_us; // run time per typed key, microseconds
    double idle_cpu_ms = 0;         // utime + stime
    double idle_run_ms = 0;         // schedstat
    long long idle_switches = 0;
    std::size_t idle_bytes = 0;
    long long peak_kb = 0;
};

// The bytes the terminal receives for one key, once what it shows satisfies `done`.
double bytes_for_key(const prompt_peer& peer, terminal_session& s, std::string_view key,
                     const std::function<bool()>& done, double* latency_ms) {
    const std::string bytes = xterm_key(s, key);
    const std::size_t mark = s.bytes_received();
    const auto t0 = clock_type::now();
    s.send(bytes);
    if (!s.wait_until(done)) {
        give_up(peer, "no echo for " + std::string(key), s);
    }
    if (latency_ms != nullptr) {
        *latency_ms = ms_since(t0);
    }
    // Whatever the program still sends for this key counts too.
    s.wait_quiet(30ms);
    return static_cast<double>(s.bytes_received() - mark);
}

// One prompt in a typing session: its terminal, its field and where its cursor should be.
struct typist {
    const prompt_peer* peer;
    figures* f;
    std::unique_ptr<terminal_session> s;
    input_field field;
    int col = 0;
};

// Waiting for a key, every prompt at once: each should sleep in the kernel.
void measure_idle(std::vector<typist>& ts) {
    std::vector<process_sample> before;
    std::vector<std::size_t> marks;
    for (auto& t : ts) {
        t.s->wait_quiet(200ms);
    }
    for (auto& t : ts) {
        marks.push_back(t.s->bytes_received());
        before.push_back(sample_session(t.s->pid()));
    }
    // Whatever the others send meanwhile waits in their terminals.
    ts.front().s->wait_until([] { return false; }, 2s);
    for (std::size_t i = 0; i < ts.size(); ++i) {
        auto& t = ts[i];
        const process_sample after = sample_session(t.s->pid());
        t.s->pump();
        if (!t.s->running()) {
            give_up(*t.peer, "it ended while waiting for a key", *t.s);
        }
        t.f->idle_cpu_ms = static_cast<double>(after.cpu_ticks - before[i].cpu_ticks) * tick_ms();
        t.f->idle_run_ms = static_cast<double>(after.cpu_ns - before[i].cpu_ns) / 1e6;
        t.f->idle_switches = after.switches - before[i].switches;
        t.f->idle_bytes = t.s->bytes_received() - marks[i];
    }
}

void type_letter(typist& t, int i) {
    terminal_session& s = *t.s;
    const int row = t.field.origin.row;
    const int at = t.col;
    const std::string c(1, static_cast<char>('a' + i % 26));
    const process_sample before = sample_session(s.pid());
    double ms = 0;
    t.f->typed.push_back(bytes_for_key(
        *t.peer, s, c,
        [&] {
            return s.text(row, at, 1) == c && s.cursor() == position{row, at + 1};
        },
        &ms));
    t.f->latency.push_back(ms);
    const process_sample after = sample_session(s.pid());
    t.f->key_cpu_us.push_back(static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e3);
    ++t.col;
}

// Rubs out the last character: its cell shows its blank again and the cursor stands on it.
void backspace(typist& t) {
    terminal_session& s = *t.s;
    const int row = t.field.origin.row;
    const int at = t.col - 1;
    const std::string& blank = t.field.blanks[static_cast<std::size_t>(at - t.field.origin.col)];
    t.f->backspace.push_back(bytes_for_key(
        *t.peer, s, "Backspace",
        [&] {
            return s.text(row, at, 1) == blank && s.cursor() == position{row, at};
        },
        nullptr));
    --t.col;
}

void left(typist& t) {
    terminal_session& s = *t.s;
    const position to{t.field.origin.row, t.col - 1};
    t.f->left.push_back(bytes_for_key(
        *t.peer, s, "Left", [&] { return s.cursor() == to; }, nullptr));
    --t.col;
}

// Every prompt types `keys` letters at the end of its line, rubs some out with Backspace, then
// moves left over some of the rest: key by key in turns, so that a change in the machine's load
// or clock falls on every prompt alike.
void typing_session(const std::vector<prompt_peer>& peers, const std::vector<bool>& present,
                    const settings& set, int keys, bool idle, std::vector<figures>& results) {
    std::vector<typist> ts;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (present[i]) {
            typist t{&peers[i],
                     &results[i],
                     std::make_unique<terminal_session>(options_for(peers[i], set)),
                     {},
                     0};
            t.field = wait_ready(peers[i], *t.s);
            t.col = t.field.origin.col;
            ts.push_back(std::move(t));
        }
    }
    if (idle) {
        measure_idle(ts);
    }
    for (int i = 0; i < keys; ++i) {
        for (auto& t : ts) {
            type_letter(t, i);
        }
    }
    const int erase = std::min(10, keys / 2);
    for (int i = 0; i < erase; ++i) {
        for (auto& t : ts) {
            backspace(t);
        }
    }
    for (int i = 0; i < std::min(10, keys - erase); ++i) {
        for (auto& t : ts) {
            if (t.peer->has_left) {
                left(t);
            }
        }
    }
    for (auto& t : ts) {
        t.f->peak_kb = std::max(t.f->peak_kb, sample_session(t.s->pid()).peak_kb);
    }
}

void startup_run(const prompt_peer& peer, const settings& set, figures& f) {
    f.measured = true;
    const auto t0 = clock_type::now();
    terminal_session s(options_for(peer, set));
    wait_ready(peer, s);
    f.startup.push_back(ms_since(t0));
    f.prompt_bytes = s.bytes_received();
}

// The room every prompt has for typed text, as it is drawn on this terminal.
int common_room(const std::vector<prompt_peer>& peers, const std::vector<bool>& present,
                const settings& set) {
    int room = 70;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (present[i]) {
            terminal_session s(options_for(peers[i], set));
            room = std::min(room, wait_ready(peers[i], s).room);
        }
    }
    return room;
}

double startup_of_nothing(const settings& set) {
    std::vector<double> v;
    for (int run = 0; run < set.runs; ++run) {
        session_options o;
        o.argv = {"/bin/true"};
        const auto t0 = clock_type::now();
        terminal_session s(o);
        if (!s.wait_for_exit()) {
            std::fprintf(stderr, "entry_bench: /bin/true did not end\n");
            std::exit(1);
        }
        v.push_back(ms_since(t0));
    }
    return percentile(v, 0.5);
}

// --- the table

struct table_row {
    const char* label;
    int decimals;
    // nullopt: the prompt cannot do it.
    std::function<std::optional<double>(const figures&)> value;
    // Shown beside the value when the samples vary.
    std::function<const std::vector<double>*(const figures&)> samples = nullptr;
    // The tool should match the floor here, not only the best peer.
    bool floor_goal = false;
};

std::optional<double> median_of(const std::vector<double>& v) {
    if (v.empty()) {
        return std::nullopt;
    }
    return percentile(v, 0.5);
}

std::vector<table_row> table_rows() {
    return {
        {"start-up to the prompt, median (ms)", 2,
         [](const figures& f) { return median_of(f.startup); }},
        {"echo latency per key, median (ms)", 3,
         [](const figures& f) { return median_of(f.latency); }},
        {"echo latency per key, p90 (ms)", 3,
         [](const figures& f) -> std::optional<double> { return percentile(f.latency, 0.9); }},
        {"bytes per character typed at the end", 0,
         [](const figures& f) { return median_of(f.typed); },
         [](const figures& f) { return &f.typed; }, true},
        {"bytes per Backspace at the end", 0,
         [](const figures& f) { return median_of(f.backspace); },
         [](const figures& f) { return &f.backspace; }},
        {"bytes per Left", 0, [](const figures& f) { return median_of(f.left); },
         [](const figures& f) { return &f.left; }},
        {"CPU idle 2 s, utime+stime (ms)", 1,
         [](const figures& f) -> std::optional<double> { return f.idle_cpu_ms; }},
        {"CPU idle 2 s, schedstat run time (ms)", 3,
         [](const figures& f) -> std::optional<double> { return f.idle_run_ms; }},
        {"wake-ups idle 2 s (context switches)", 0,
         [](const figures& f) -> std::optional<double> {
             return static_cast<double>(f.idle_switches);
         }},
        {"peak memory, VmHWM (kB)", 0,
         [](const figures& f) -> std::optional<double> { return static_cast<double>(f.peak_kb); }},
    };
}

std::string format_value(const table_row& row, const figures& f) {
    if (!f.measured) {
        return "n/a";
    }
    const auto v = row.value(f);
    if (!v) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", row.decimals, *v);
    std::string out = text;
    if (row.samples) {
        const auto& s = *row.samples(f);
        const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
        if (*lo != *hi) {
            std::snprintf(text, sizeof text, " (%.0f-%.0f)", *lo, *hi);
            out += text;
        }
    }
    return out;
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos
                       ? line
                       : line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return "unknown";
}

int cpus_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return text;
}

struct verdict {
    std::vector<std::string> cells; // the row as printed: label, each prompt, best peer, goal
    bool met = true;
};

// One row of the table, with the best of the peers (the tool and the floor are not peers) and
// whether the tool is at or below it, compared as printed so that the verdict agrees with the
// figures shown.
verdict judge(const table_row& row, const std::vector<prompt_peer>& peers,
              const std::vector<figures>& results) {
    verdict out;
    out.cells.emplace_back(row.label);
    std::optional<double> tool, best;
    std::vector<std::string> best_names; // every peer that has the best figure
    int peers_measured = 0;
    auto shown = [&](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", row.decimals, v);
        return std::strtod(text, nullptr);
    };
    for (std::size_t i = 0; i < peers.size(); ++i) {
        out.cells.push_back(format_value(row, results[i]));
        const auto v = results[i].measured ? row.value(results[i]) : std::nullopt;
        if (!v) {
            continue;
        }
        if (peers[i].is_tool) {
            tool = shown(*v);
        } else if (!peers[i].is_floor) {
            ++peers_measured;
            if (!best || shown(*v) < *best) {
                best = shown(*v);
                best_names.clear();
            }
            if (shown(*v) == *best) {
                best_names.push_back(peers[i].name);
            }
        }
    }
    if (best) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", row.decimals, *best);
        const std::string who =
            best_names.size() == 1 ? best_names.front()
            : static_cast<int>(best_names.size()) == peers_measured
                ? "all"
                : best_names.front() + " +" + std::to_string(best_names.size() - 1);
        out.cells.push_back(std::string(text) + " " + who);
    } else {
        out.cells.emplace_back("-");
    }
    out.met = !tool || !best || *tool <= *best;
    out.cells.emplace_back(!tool || !best ? "-" : out.met ? "met" : "NOT met");
    return out;
}

void print_cells(const std::vector<std::vector<std::string>>& lines, bool markdown) {
    if (markdown) {
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::printf("|");
            for (const auto& c : lines[l]) {
                std::printf(" %s |", c.c_str());
            }
            std::printf("\n");
            if (l == 0) {
                std::printf("|---|");
                for (std::size_t c = 1; c < lines[l].size(); ++c) {
                    std::printf("--:|");
                }
                std::printf("\n");
            }
        }
        return;
    }
    // Column widths in characters, not bytes: the figures are ASCII, the headings too.
    std::vector<std::size_t> width(lines.front().size());
    for (const auto& l : lines) {
        for (std::size_t c = 0; c < l.size(); ++c) {
            width[c] = std::max(width[c], l[c].size());
        }
    }
    for (const auto& l : lines) {
        for (std::size_t c = 0; c < l.size(); ++c) {
            if (c == 0) {
                std::printf("%-*s", static_cast<int>(width[c]), l[c].c_str());
            } else {
                std::printf("  %*s", static_cast<int>(width[c]), l[c].c_str());
            }
        }
        std::printf("\n");
    }
}

void report(const std::vector<prompt_peer>& peers, const std::vector<figures>& results,
            const settings& set, int keys, double nothing_ms) {
    std::printf("Entry prompts under a pseudo-terminal of 80x25, TERM=xterm-256color, "
                "COLORTERM %s\n",
                set.colorterm.empty() ? "unset" : set.colorterm.c_str());
    std::printf("%s, %d CPUs (nproc), %s\n", today().c_str(), cpus_available(),
                cpu_model().c_str());
    std::printf("start-up: median of %d runs; keys: %d sessions, each typing %d letters, then "
                "%d Backspaces and up to 10 Lefts\n\n",
                set.runs, set.rounds, keys, std::min(10, keys / 2));

    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> heads = {"figure"};
    for (const auto& p : peers) {
        heads.push_back(p.name);
    }
    heads.emplace_back("best peer");
    heads.emplace_back("goal");
    lines.push_back(heads);
    const auto rows = table_rows();
    int missed = 0;
    for (const auto& row : rows) {
        verdict v = judge(row, peers, results);
        missed += v.met ? 0 : 1;
        lines.push_back(v.cells);
    }
    print_cells(lines, set.markdown);

    std::printf("\n");
    for (const auto& row : rows) {
        if (!row.floor_goal) {
            continue;
        }
        std::optional<double> tool, floor;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (results[i].measured && (peers[i].is_tool || peers[i].is_floor)) {
                (peers[i].is_tool ? tool : floor) = row.value(results[i]);
            }
        }
        if (tool && floor) {
            std::printf("%s: %.*f, the floor %.*f: %s\n", row.label, row.decimals, *tool,
                        row.decimals, *floor, *tool <= *floor ? "at the floor" : "ABOVE the floor");
        }
    }
    std::printf("goals: %s\n",
                missed == 0 ? "at or below the best peer in every row"
                            : (std::to_string(missed) + " row(s) above the best peer").c_str());
    std::printf("\nnotes:\n");
    std::printf("  bytes: median per key, (lowest-highest) where they vary; - the prompt cannot "
                "do it; n/a not installed\n");
    std::printf("  bytes up to the prompt:");
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (results[i].measured) {
            std::printf(" %s %zu;", peers[i].name.c_str(), results[i].prompt_bytes);
        }
    }
    std::printf("\n  bytes sent while idle:");
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (results[i].measured) {
            std::printf(" %s %zu;", peers[i].name.c_str(), results[i].idle_bytes);
        }
    }
    std::printf("\n  CPU per typed key, waking up included (schedstat, us):");
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (results[i].measured) {
            std::printf(" %s %.1f;", peers[i].name.c_str(), *median_of(results[i].key_cpu_us));
        }
    }
    // How far the median moves from one session to the next: differences smaller than this are
    // the machine's, not the prompts'.
    std::printf("\n  echo latency median by session, lowest-highest (ms):");
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!results[i].measured) {
            continue;
        }
        std::vector<double> medians;
        const auto& v = results[i].latency;
        for (std::size_t at = 0; at + static_cast<std::size_t>(keys) <= v.size();
             at += static_cast<std::size_t>(keys)) {
            medians.push_back(percentile({v.begin() + static_cast<std::ptrdiff_t>(at),
                                          v.begin() + static_cast<std::ptrdiff_t>(at) + keys},
                                         0.5));
        }
        const auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
        std::printf(" %s %.3f-%.3f;", peers[i].name.c_str(), *lo, *hi);
    }
    std::printf("\n  starting /bin/true under the same terminal: %.2f ms (median)\n", nothing_ms);
    for (const auto& p : peers) {
        std::printf("  %-14s %s\n", p.name.c_str(), p.command.c_str());
    }
}

// --- The screen alone: bytes for the dialogue of one label, memory at the prompt

// Until the screen shows `text` at the start of row r and the cursor waits, shown, at `cursor`.
std::function<bool()> waits_at(const terminal_session& s, int r, std::string_view text,
                               position cursor) {
    return [&s, r, text, cursor] {
        return s.row(r).starts_with(text) && s.cursor_visible() && s.cursor() == cursor;
    };
}

struct road_step {
    std::string name;
    std::string sent;
};

// The whole road of one label, as an operator goes it key by key: the entry screen, the text
// typed, confirmed, printed, no reprint, no other label, the end. Each step counts every byte
// the terminal receives from the key before it until the program has drawn the next prompt
// (the first: from the start; the last: the hand-back, until the program has ended).
std::vector<road_step> one_label_road(const settings& set, const std::string& label) {
    session_options o;
    o.argv = {set.program};
    o.lpt1 = "/dev/null";
    o.env = {{"LC_ALL", "C.UTF-8"}};
    if (!set.colorterm.empty()) {
        o.colorterm = set.colorterm;
    }
    const prompt_peer tool = entry_prompt_peers(set.program).front();
    terminal_session s(o);
    std::vector<road_step> steps;
    std::size_t mark = 0;
    const auto step = [&](const std::string& name, const std::function<bool()>& done) {
        if (!s.wait_until(done)) {
            give_up(tool, "the road stopped before " + name, s);
        }
        s.wait_quiet(30ms);
        steps.push_back({name, s.output_since(mark)});
        mark = s.bytes_received();
    };
    const auto keys = [&](std::string_view typed) {
        s.type(typed);
        s.key("Enter");
    };
    step("the entry screen", waits_at(s, 16, "Enter your label text:", {13, 1}));
    for (std::size_t i = 0; i < label.size(); ++i) {
        const int column = 1 + static_cast<int>(i);
        s.type(label.substr(i, 1));
        if (!s.wait_until([&] {
                return s.text(13, column, 1) == label.substr(i, 1) &&
                       s.cursor() == position{13, column + 1};
            })) {
            give_up(tool, "no echo", s);
        }
        s.wait_quiet(30ms);
    }
    steps.push_back({"typing \"" + label + "\"", s.output_since(mark)});
    mark = s.bytes_received();
    s.key("Enter");
    step("Enter: the confirmation", waits_at(s, 16, "Is entry correct? (y/n)  ", {16, 26}));
    keys("y");
    step("y Enter: the paper prompt", [&] {
        return s.row(18).starts_with("Press  RETURN  when ready.") && !s.cursor_visible();
    });
    s.key("Enter");
    step("Enter: printed, the reprint question",
         waits_at(s, 16, "Want this label printed again?  (y/n)  ", {16, 40}));
    keys("n");
    step("n Enter: another label?",
         waits_at(s, 16, "Another (different) label to do?  (y/n)  ", {16, 42}));
    keys("n");
    step("n Enter: the fitting instructions",
         waits_at(s, 21, "Press [Return] key to end...   ", {21, 32}));
    s.key("Enter");
    if (!s.wait_for_exit()) {
        give_up(tool, "it did not end", s);
    }
    steps.push_back({"Enter: the end and the hand-back", s.output_since(mark)});
    return steps;
}

struct locale_kind {
    std::string name;   // LC_ALL
    bool built = false; // made with localedef into a directory of the benchmark's own
};

// Where the locales the benchmark builds live; empty when localedef cannot build them.
std::string built_locales() {
    static const std::string dir = [] {
        std::string d = std::filesystem::temp_directory_path() / "entry_bench_locales";
        std::filesystem::create_directories(d);
        for (const char* charmap : {"UTF-8", "ISO-8859-1"}) {
            const std::string path = d + "/en_US." + charmap;
            if (!std::filesystem::exists(path)) {
                const std::string command = std::string("localedef -i en_US -f ") + charmap + " '" +
                                            path + "' >/dev/null 2>&1";
                if (std::system(command.c_str()) != 0) {
                    return std::string();
                }
            }
        }
        return d;
    }();
    return dir;
}

// VmHWM at the entry prompt, the median of `runs` start-ups; nothing when the locale is missing.
std::optional<long long> peak_at_prompt(const settings& set, const locale_kind& kind, int runs) {
    session_options o;
    o.argv = {set.program};
    o.lpt1 = "/dev/null";
    o.env = {{"LC_ALL", kind.name}};
    if (kind.built) {
        if (built_locales().empty()) {
            return std::nullopt;
        }
        o.env.emplace_back("LOCPATH", built_locales());
    }
    const prompt_peer tool = entry_prompt_peers(set.program).front();
    std::vector<double> peaks;
    for (int run = 0; run < runs; ++run) {
        terminal_session s(o);
        wait_ready(tool, s);
        s.wait_quiet(50ms);
        peaks.push_back(static_cast<double>(sample_session(s.pid()).peak_kb));
    }
    return static_cast<long long>(percentile(peaks, 0.5));
}

// The escape sequences (CSI and DCS) that occur more than once in some bytes, each shown once.
std::vector<std::string> repeated_sequences(std::string_view bytes) {
    std::vector<std::string> seen;
    std::vector<std::string> twice;
    for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
         at = bytes.find('\x1b', at + 1)) {
        std::size_t end = at + 2;
        if (at + 1 < bytes.size() && bytes[at + 1] == '[') {
            while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) {
                ++end;
            }
        } else if (at + 1 < bytes.size() && bytes[at + 1] == 'P') {
            end = bytes.find("\x1b\\", at + 2);
            end = end == std::string_view::npos ? bytes.size() : end + 1;
        } else {
            continue;
        }
        const std::string sequence(bytes.substr(at, end + 1 - at));
        if (std::find(seen.begin(), seen.end(), sequence) == seen.end()) {
            seen.push_back(sequence);
        } else if (std::find(twice.begin(), twice.end(), sequence) == twice.end()) {
            twice.push_back(sequence);
        }
    }
    return twice;
}

// A sequence as it can be read: ESC as "ESC ".
std::string readable(const std::string& sequence) {
    std::string out;
    for (const char c : sequence) {
        out += c == '\x1b' ? std::string("ESC ") : std::string(1, c);
    }
    return out;
}

int screen_figures(const settings& set) {
    const std::string label = "PUMP 3";
    std::printf("The screen of %s under a pseudo-terminal of 80x25, TERM=xterm-256color, "
                "COLORTERM %s\n%s, %s\n\n",
                set.program.c_str(), set.colorterm.empty() ? "unset" : set.colorterm.c_str(),
                today().c_str(), cpu_model().c_str());
    std::vector<std::vector<std::string>> lines = {{"step of the road for one label", "bytes"}};
    std::size_t whole = 0;
    const std::vector<road_step> road = one_label_road(set, label);
    for (const auto& [name, sent] : road) {
        lines.push_back({name, std::to_string(sent.size())});
        whole += sent.size();
    }
    lines.push_back({"the whole road", std::to_string(whole)});
    print_cells(lines, set.markdown);
    std::string twice;
    for (const std::string& sequence : repeated_sequences(road.back().sent)) {
        twice += " " + readable(sequence) + ";";
    }
    std::printf("\nsent more than once at the end:%s\n",
                twice.empty() ? " nothing" : twice.c_str());

    std::printf("\n");
    const int runs = std::min(set.runs, 9);
    lines = {{"locale (LC_ALL)", "VmHWM at the prompt, median (kB)"}};
    for (const locale_kind& kind : {locale_kind{"C.UTF-8"}, locale_kind{"en_US.UTF-8", true},
                                    locale_kind{"C"}, locale_kind{"en_US.ISO-8859-1", true}}) {
        const auto peak = peak_at_prompt(set, kind, runs);
        lines.push_back({kind.name, peak ? std::to_string(*peak) : "n/a"});
    }
    print_cells(lines, set.markdown);
    std::printf("\nmemory: median of %d start-ups; en_US locales built with localedef "
                "(LOCPATH)\n",
                runs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The table after the progress lines, in that order, wherever the two streams go.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    settings set;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--runs" && has_value) {
            set.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rounds" && has_value) {
            set.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keys" && has_value) {
            set.keys = std::max(2, std::atoi(argv[++i]));
        } else if (a == "--colorterm" && has_value) {
            set.colorterm = argv[++i];
        } else if (a == "--program" && has_value) {
            set.program = argv[++i];
        } else if (a == "--markdown") {
            set.markdown = true;
        } else if (a == "--screen") {
            set.screen_only = true;
        } else {
            std::fprintf(stderr, "usage: entry_bench [--runs N] [--rounds N] [--keys N] "
                                 "[--colorterm VALUE] [--program PATH] [--markdown] "
                                 "[--screen]\n");
            return 2;
        }
    }

    if (set.screen_only) {
        return screen_figures(set);
    }
    const auto peers = entry_prompt_peers(set.program);
    std::vector<bool> present;
    for (const auto& p : peers) {
        present.push_back(installed(p));
        if (!present.back()) {
            std::fprintf(stderr, "entry_bench: %s is not installed: its column shows n/a\n",
                         p.argv.front().c_str());
        }
    }
    if (!present.front()) {
        std::fprintf(stderr, "entry_bench: no program at %s\n", set.program.c_str());
        return 1;
    }
    // Every prompt types the same letters, as many as the smallest field holds without scrolling.
    const int keys = std::min(set.keys, common_room(peers, present, set));

    // Taken in turns, so that a change in the machine's load or clock falls on every prompt
    // alike.
    std::vector<figures> results(peers.size());
    std::fprintf(stderr, "entry_bench: start-ups\n");
    for (int run = 0; run < set.runs; ++run) {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (present[i]) {
                startup_run(peers[i], set, results[i]);
            }
        }
    }
    for (int round = 0; round < set.rounds; ++round) {
        std::fprintf(stderr, "entry_bench: typing, session %d of %d\n", round + 1, set.rounds);
        typing_session(peers, present, set, keys, round == 0, results);
    }
    report(peers, results, set, keys, startup_of_nothing(set));
    return 0;
}
