/*
 * Turns argv into one command_request, or into a usage error that carries its message.
 * parse_command_line() notes where each argument stands, then lets getopt_long walk the options
 * while take_option() stores each answer and records in options_seen what was given. What remains
 * becomes the texts, and checked() judges the combination only then, since --print may follow the
 * options that depend on it. A usage error is a fresh request, so nothing parsed earlier survives
 * in it. getopt_long keeps its state in globals, so two parses must not run at once.
 */
#include "frame/command_line.h"

#include "workflow/batch_input.h"

#include <algorithm>
#include <charconv>
#include <getopt.h>
#include <map>
#include <optional>
#include <string_view>

namespace frame {

namespace {

// Values from 256 up lie above every character code, so they can't collide with a short option's
// letter in take_option(). refusal() relies on the same gap when it takes a value below
// print_option for a letter.
constexpr int print_option = 256; // --print has no short form
constexpr int csv_option = 257;   // nor has --csv
constexpr int diameter_option = 258;
constexpr int chain_option = 259;

// With a null flag getopt_long returns val, so each val needs its case in take_option(). The
// nameless entry ends the table for getopt_long and for the loop in long_option_of(), and must
// stay last.
constexpr option long_options[] = {
    {.name = "help", .has_arg = no_argument, .flag = nullptr, .val = 'h'},
    {.name = "version", .has_arg = no_argument, .flag = nullptr, .val = 'V'},
    {.name = "print", .has_arg = no_argument, .flag = nullptr, .val = print_option},
    {.name = "copies", .has_arg = required_argument, .flag = nullptr, .val = 'n'},
    {.name = "printer", .has_arg = required_argument, .flag = nullptr, .val = 'P'},
    {.name = "file", .has_arg = required_argument, .flag = nullptr, .val = 'f'},
    {.name = "csv", .has_arg = no_argument, .flag = nullptr, .val = csv_option},
    {.name = "column", .has_arg = required_argument, .flag = nullptr, .val = 'c'},
    {.name = "diameter", .has_arg = required_argument, .flag = nullptr, .val = diameter_option},
    {.name = "chain", .has_arg = no_argument, .flag = nullptr, .val = chain_option},
    {.name = nullptr, .has_arg = 0, .flag = nullptr, .val = 0},
};

// The leading ':' makes a missing value its own answer (':'), apart from an unknown option.
constexpr const char* short_options = ":hVn:P:f:c:";

command_request usage_error(std::string message) {
    command_request r;
    r.what = command_request::action::usage_error;
    r.message = std::move(message);
    return r;
}

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// The long option's name as typed, without its dashes and any "=VALUE".
std::string_view long_name(std::string_view element) {
    element.remove_prefix(2);
    // Without a '=' find() gives npos and substr() keeps the whole rest, so --copies=2 and
    // --copies both give copies.
    return element.substr(0, element.find('='));
}

const option* long_option_of(int val) {
    for (const option* o = long_options; o->name != nullptr; ++o) {
        if (o->val == val) {
            return o;
        }
    }
    return nullptr;
}

// The message for an option that getopt_long refused; `element` is the argument that held it.
std::string refusal(int answer, int opt, std::string_view element) {
    const bool is_long = element.starts_with("--");
    // An option given shortened (--co) is named in full, as getopt_long names it.
    const option* known = opt != 0 ? long_option_of(opt) : nullptr;
    const std::string long_form =
        "--" + (known != nullptr ? std::string(known->name) : std::string(long_name(element)));
    // The leading ':' of short_options brings a missing value here as its own answer, with the
    // option's val in opt for long and short forms alike.
    if (answer == ':') {
        if (is_long) {
            return "option " + quoted(long_form) + " requires an argument";
        }
        return "option requires an argument -- " + quoted(std::string(1, static_cast<char>(opt)));
    }
    // A known long option refused for another reason than a missing value was given one it doesn't
    // take, as in --help=3.
    if (known != nullptr && is_long) {
        return "option " + quoted(long_form) + " doesn't allow an argument";
    }
    // For a refused short option opt is the letter itself. An unknown or ambiguous long one leaves
    // it 0, and the search below tells those two apart.
    if (opt != 0 && opt < print_option) {
        return "invalid option -- " + quoted(std::string(1, static_cast<char>(opt)));
    }
    const std::string_view name = long_name(element);
    // getopt_long accepts a shortened name that fits one option, so several matches mean
    // ambiguity: --c fits copies, csv, column and chain. The range stops one short of the end
    // because a string_view can't be made from the closing entry's null name.
    const auto matches =
        std::count_if(std::begin(long_options), std::end(long_options) - 1,
                      [&](const option& o) { return std::string_view(o.name).starts_with(name); });
    if (matches > 1) {
        return "option " + quoted(element) + " is ambiguous";
    }
    return "unrecognized option " + quoted(element);
}

bool all_digits(std::string_view s) {
    // True for an empty string too, so the callers test for emptiness themselves.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `fewest` to `most` in decimal digits only: no sign, no blanks, nothing after the number.
template <class Number>
std::optional<Number> number_of(std::string_view value, Number fewest, Number most) {
    Number n = 0;
    // from_chars would take a leading minus for a signed type, so the digits are checked first.
    // Leading zeros pass: 007 gives 7.
    if (value.empty() || !all_digits(value)) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // A number too large for the type comes back as an error, not wrapped round, and is refused
    // like one outside the limits. Both limits themselves are accepted.
    if (error != std::errc() || end != value.data() + value.size() || n < fewest || n > most) {
        return std::nullopt;
    }
    return n;
}

// Millimetres as a decimal number with a point, whatever the locale: 8, 12.5, .5; no sign, no
// exponent, nothing after the number.
std::optional<double> millimetres_of(std::string_view value) {
    const auto point = value.find('.');
    // Without a point find() gives npos, and this is then the entire value.
    const std::string_view whole = value.substr(0, point);
    const std::string_view tenths =
        point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    // At least one digit is needed, and at least one after a point: .5 passes, while 8. and a lone
    // point don't. A second point ends up in the decimals and fails the digit test.
    if (whole.size() + tenths.size() == 0 || whole.size() > 4 || tenths.size() > 9 ||
        !all_digits(whole) || !all_digits(tenths) ||
        (point != std::string_view::npos && tenths.empty())) {
        return std::nullopt;
    }
    double mm = 0;
    for (const char c : whole) {
        mm = mm * 10 + (c - '0');
    }
    double scale = 0.1;
    // Each decimal counts a tenth of the one before it: 12.25 goes from 12 to about 12.2, then to
    // about 12.25.
    for (const char c : tenths) {
        mm += (c - '0') * scale;
        scale /= 10;
    }
    if (mm < thinnest_cable_mm || mm > thickest_cable_mm) {
        return std::nullopt;
    }
    return mm;
}

// Whether the request reads any list as CSV.
bool reads_csv(const command_request& request) {
    // --csv covers every list whatever its name; without it, one list with a CSV name is enough.
    if (request.csv) {
        return true;
    }
    return std::any_of(request.files.begin(), request.files.end(),
                       [](const text_argument& f) { return workflow::named_as_csv(f.text); });
}

// The options given that matter only with --print.
struct options_seen {
    bool print = false;
    bool copies = false;
    bool printer = false;
    bool column = false;
};

// Where each argument stood before getopt_long reorders them.
using positions = std::map<const char*, int>;

// One answer of getopt_long taken into `request`; the request itself where it ends the parse
// (help, version, a usage error). `before` is optind before the answer.
std::optional<command_request> take_option(int answer, int before, int argc, char** argv,
                                           positions& position, command_request& request,
                                           options_seen& seen) {
    // An option given again replaces its earlier value, except -f, which adds another list. The
    // strings in request are copies, so they don't depend on optarg, which the next getopt_long
    // call changes.
    switch (answer) {
    case 'h':
        request.what = command_request::action::help;
        return request;
    case 'V':
        request.what = command_request::action::version;
        return request;
    case print_option:
        seen.print = true;
        break;
    case 'n':
        if (const auto n = number_of(optarg, fewest_copies, most_copies)) {
            request.copies = *n;
        } else {
            return usage_error("invalid number of copies " + quoted(optarg) + " (1 to " +
                               std::to_string(most_copies) + ")");
        }
        seen.copies = true;
        break;
    case 'P':
        // An empty one (a script's -P "$PRINTER" with nothing set) is the default printer.
        if (*optarg == '\0') {
            request.printer.reset();
        } else {
            request.printer = optarg;
        }
        seen.printer = true;
        break;
    case diameter_option:
        if (const auto mm = millimetres_of(optarg)) {
            request.cable_diameter_mm = *mm;
        } else {
            // The range is written out here, so a change to thinnest_cable_mm or thickest_cable_mm
            // must be made in this text as well.
            return usage_error("invalid cable diameter " + quoted(optarg) +
                               " (millimetres, 0.5 to 500)");
        }
        break;
    case chain_option:
        request.chain_labels = true;
        break;
    case 'f':
        // "-fFILE" and "--file=FILE" hold the name inside the argument; placed by that.
        request.files.push_back({optarg, position[argv[optind - 1]]});
        break;
    case csv_option:
        request.csv = true;
        break;
    case 'c':
        // The type is named because the limits differ in type, an int 1 and a size_t, and
        // deduction would fail.
        if (const auto n = number_of<std::size_t>(optarg, 1, most_columns)) {
            request.column = *n;
        } else {
            return usage_error("invalid column " + quoted(optarg) + " (1 to " +
                               std::to_string(most_columns) + ")");
        }
        seen.column = true;
        break;
    default: {
        // A long option moves optind past its own argument; a short one may not have yet.
        const int at = std::clamp(optind > before ? optind - 1 : before, 1, argc - 1);
        return usage_error(refusal(answer, optopt, argv[at]));
    }
    }
    return std::nullopt;
}

// The request once every argument is read: what --print asks for, checked as a whole.
command_request checked(command_request request, const options_seen& seen) {
    // Without --print a TEXT is reported before any option. Of several options the first in the
    // order -n, -P, -f, --csv, -c is named, however they were typed.
    if (!seen.print) {
        if (!request.texts.empty()) {
            return usage_error("a TEXT is printed only with --print: " +
                               quoted(request.texts.front().text));
        }
        if (seen.copies || seen.printer || !request.files.empty() || request.csv || seen.column) {
            return usage_error(std::string(seen.copies              ? "-n"
                                           : seen.printer           ? "-P"
                                           : !request.files.empty() ? "-f"
                                           : request.csv            ? "--csv"
                                                                    : "-c") +
                               " is an option of --print");
        }
        return request; // "--" alone: nothing asked, the dialogue
    }
    if (request.texts.empty() && request.files.empty()) {
        return usage_error("--print needs a TEXT, or '-' for standard input");
    }
    const bool dash = std::any_of(request.texts.begin(), request.texts.end(),
                                  [](const text_argument& t) { return t.text == "-"; });
    if (dash) {
        // Standard input can't be mixed with texts typed as arguments; lists from -f beside it are
        // allowed and handled next.
        if (request.texts.size() != 1) {
            return usage_error("'-' (standard input) must be the only TEXT");
        }
        if (request.files.empty()) {
            request.texts_from_input = true;
        } else {
            // Beside lists, it is one more list, in its place among them.
            request.files.push_back(request.texts.front());
            // The dash was appended last, so the sort puts it back in its typed place: in --print
            // -f a.csv - -f b.csv the positions are 3, 6 and 4, and the order becomes a.csv, -,
            // b.csv.
            std::sort(request.files.begin(), request.files.end(),
                      [](const text_argument& a, const text_argument& b) {
                          return a.position < b.position;
                      });
        }
        // The dash is now held by texts_from_input or by files, and must not remain as a TEXT too.
        request.texts.clear();
    }
    // Counted after the merge above, so that a TEXT '-' beside -f - is caught as well as -f -
    // given twice.
    if (std::count_if(request.files.begin(), request.files.end(),
                      [](const text_argument& f) { return f.text == "-"; }) > 1) {
        return usage_error("standard input ('-') can be read only once");
    }
    if ((request.csv || seen.column) && request.files.empty() && !request.texts_from_input) {
        return usage_error(std::string(request.csv ? "--csv" : "-c") +
                           " is for lists: -f FILE, or '-' for standard input");
    }
    // Standard input read alone has no entry in files to go by, so -c 2 - is refused unless --csv
    // is given.
    if (seen.column && !reads_csv(request)) {
        return usage_error("-c picks a column of a CSV list: a FILE ending in .csv, or --csv");
    }
    // Set only here, so a request that says print has passed every check above.
    request.what = command_request::action::print;
    return request;
}

} // namespace

command_request parse_command_line(int argc, char** argv) {
    positions position;
    // Must run before getopt_long, which moves the pointers in argv but not the strings. The key
    // is the pointer, not the text, so two equal TEXTs keep their own places.
    for (int i = 1; i < argc; ++i) {
        position.emplace(argv[i], i);
    }

    command_request request;
    options_seen seen;
    optind = 0; // a full restart of getopt_long, so that a second parse starts afresh
    opterr = 0; // the messages are ours
    for (;;) {
        // optind is 0 only before the first call, when the scan is about to start at argument 1.
        const int before = optind == 0 ? 1 : optind;
        const int answer = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (answer == -1) {
            break;
        }
        // An empty result means carry on; a value is the final answer, and the remaining arguments
        // go unread.
        if (auto ended = take_option(answer, before, argc, argv, position, request, seen)) {
            return std::move(*ended);
        }
    }

    // The options are behind optind now, so each argument left is a TEXT, even one that starts
    // with a dash after "--".
    for (int i = optind; i < argc; ++i) {
        request.texts.push_back({argv[i], position[argv[i]]});
    }
    return checked(std::move(request), seen);
}

std::string usage_text() {
    // The limits for copies are literal text here, while the error messages take theirs from
    // most_copies; change both together.
    return "Usage: ostrevankalis\n"
           "  or:  ostrevankalis --print [-n N] [-P PRINTER] [-f FILE]... [TEXT...]\n"
           "  or:  ostrevankalis --print [-n N] [-P PRINTER] -\n"
           "  or:  ostrevankalis --help | --version\n"
           "Makes wrap-around identification labels for cables. Without arguments it is the\n"
           "full-screen dialogue; with --print it prints one label per TEXT, or per line of\n"
           "each FILE or of standard input for '-', with no screen.\n"
           "\n"
           "      --print            print the labels of the TEXTs, without the dialogue\n"
           "  -n, --copies=N         copies of each label, 1 to 999 (default 1)\n"
           "  -P, --printer=PRINTER  a path, cups:QUEUE, cups:, socket://HOST[:PORT], or -\n"
           "                         for standard output (default: LPT1, else the default)\n"
           "  -f, --file=FILE        read the texts from FILE, one a line ('-': standard\n"
           "                         input); may be given more than once; a FILE ending\n"
           "                         in .csv is read as CSV\n"
           "      --csv              read every list as CSV (comma, semicolon or tab)\n"
           "  -c, --column=N         the column of a CSV list that holds the labels\n"
           "                         (default 1)\n"
           "      --diameter=MM      on a label printer: the cable's outside diameter in\n"
           "                         millimetres; the gap between the label's two texts\n"
           "                         puts them on opposite sides of the cable (default:\n"
           "                         the usual label, the texts 10 characters apart)\n"
           "      --chain            on a label printer that cuts: chain printing, the last\n"
           "                         label is fed out and cut with the next job\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "\n"
           "A TEXT is always a label's text, even where it names a file.\n"
           "\n"
           "Exit status: 0 all labels printed, 1 a printer failure or a list that cannot be\n"
           "read, 2 a usage error or a text that cannot be printed.\n"
           "\n"
           "Full documentation: man ostrevankalis\n";
}

std::string version_text() {
    // OSTREVANKALIS_VERSION must be a string literal, as it is joined to its neighbours at compile
    // time.
    return "ostrevankalis " OSTREVANKALIS_VERSION "\n"
           "Copyright (C) 2026 the ostrevankalis developers\n"
           "License MIT: <https://opensource.org/license/mit>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string usage_error_text(const std::string& message) {
    // The program's name is added here, so the messages built above must not carry it.
    return "ostrevankalis: " + message + "\nTry 'ostrevankalis --help' for more information.\n";
}

} // namespace frame
