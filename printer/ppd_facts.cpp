/*
 * Walks a PPD's text once, line by line, cuts a keyword line into views of that text and folds the
 * keywords it knows into one ppd_facts, copying what it keeps. The lines may come in any order: a
 * size's dimension and its imageable area meet under the size's name, and a repeated keyword
 * overwrites what an earlier one set. Sizes left without a positive width and length are dropped
 * only at the end, once all lines have been seen.
 */
#include "printer/ppd_facts.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace printer {

namespace {

// "*Keyword Option/Text: value" split into its parts; the option and text may be absent.
struct ppd_line {
    // Views into the PPD's text, so a ppd_line must not outlive it.
    std::string_view keyword;
    std::string_view option;
    std::string_view value;
};

// The carriage return goes only from the back, where a file with CRLF line ends leaves it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// `*PaperDimension tz-24/24 mm: "68 283"` gives PaperDimension, tz-24 and 68 283. Comments (*%)
// and lines without a star or a colon give nothing.
std::optional<ppd_line> split_line(std::string_view line) {
    if (line.size() < 2 || line[0] != '*' || line[1] == '%') {
        return std::nullopt;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view head = line.substr(1, colon - 1);
    ppd_line parts;
    const auto blank = head.find_first_of(" \t");
    parts.keyword = head.substr(0, blank);
    if (blank != std::string_view::npos) {
        std::string_view option = trimmed(head.substr(blank));
        parts.option = option.substr(0, option.find('/'));
    }
    std::string_view value = trimmed(line.substr(colon + 1));
    // The length check keeps a lone quote from counting as both ends. A value still open at the
    // line's end keeps its opening quote.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    parts.value = value;
    return parts;
}

// Stops at the first thing that is not a number, without an error; callers check the count, so a
// malformed value changes no fact.
std::vector<double> numbers(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<double> values;
    double value = 0;
    while (in >> value) {
        values.push_back(value);
    }
    return values;
}

// Finds the size or adds it with all measures zero. The reference holds only until the next size
// is added, since the vector may move.
ppd_page_size& size_for(std::vector<ppd_page_size>& sizes, std::string_view name) {
    const auto found = std::find_if(sizes.begin(), sizes.end(),
                                    [&](const ppd_page_size& s) { return s.name == name; });
    if (found != sizes.end()) {
        return *found;
    }
    sizes.push_back({.name = std::string(name)});
    return sizes.back();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

bool ppd_facts::has_option(std::string_view name) const {
    return std::find(options.begin(), options.end(), name) != options.end();
}

// Exact match, null if there is none; the pointer is good only while sizes is left unchanged.
const ppd_page_size* ppd_facts::size_named(std::string_view name) const {
    const auto found = std::find_if(sizes.begin(), sizes.end(),
                                    [&](const ppd_page_size& s) { return s.name == name; });
    return found != sizes.end() ? &*found : nullptr;
}

namespace {

// What one keyword line of the PPD tells, into the facts.
void take_ppd_line(ppd_facts& facts, const ppd_line& line) {
    const std::string_view key = line.keyword;
    if (key == "PaperDimension" && !line.option.empty()) {
        if (const auto v = numbers(line.value); v.size() == 2) {
            ppd_page_size& size = size_for(facts.sizes, line.option);
            size.width = v[0];
            size.length = v[1];
        }
    } else if (key == "ImageableArea" && !line.option.empty()) {
        if (const auto v = numbers(line.value); v.size() == 4) {
            ppd_page_size& size = size_for(facts.sizes, line.option);
            size.left = v[0];
            size.bottom = v[1];
            size.right = v[2];
            size.top = v[3];
        }
    } else if (key == "DefaultPageSize") {
        facts.default_size = std::string(line.value);
    } else if (key == "ParamCustomPageSize") {
        // "1 points 36 100000": its order, its unit, the smallest and the largest.
        const auto unit = line.value.find("points");
        // Skips the six letters of "points", and with them the order number before it: "1 points
        // 36 100000" leaves 36 and 100000. With any other unit the limits stay as they were.
        const auto v = unit != std::string_view::npos ? numbers(line.value.substr(unit + 6))
                                                      : std::vector<double>{};
        if (v.size() == 2) {
            if (line.option == "Width") {
                facts.custom_min_width = v[0];
                facts.custom_max_width = v[1];
            } else if (line.option == "Height") {
                facts.custom_min_length = v[0];
                facts.custom_max_length = v[1];
            }
        }
    } else if (key == "CustomPageSize") {
        // True stands in the option's place, before the colon; the value is not looked at.
        facts.custom_sizes = line.option == "True";
    } else if (key == "HWMargins") {
        if (const auto v = numbers(line.value); v.size() == 4) {
            facts.hw_left = v[0];
            facts.hw_bottom = v[1];
            facts.hw_right = v[2];
            facts.hw_top = v[3];
        }
    } else if (key == "OpenUI" && line.option.size() > 1) {
        // "*AutoCut" becomes AutoCut, the form has_option() compares with; a star alone is passed
        // over.
        facts.options.emplace_back(line.option.substr(1)); // without its star
    } else if (key == "FoomaticIDs") {
        // A value that matches neither name leaves the driver as an earlier line set it.
        if (contains(line.value, "ptouch-pt")) {
            facts.driver = label_driver::ptouch_tape;
        } else if (contains(line.value, "ptouch-ql")) {
            facts.driver = label_driver::ptouch_ql;
        }
    } else if (key == "cupsFilter" || key == "cupsFilter2") {
        if (contains(line.value, "raster2dymolw")) {
            facts.driver = label_driver::dymo;
        } else if (contains(line.value, "rastertolabel")) {
            facts.driver = label_driver::label_raster;
        }
    }
}

} // namespace

ppd_facts read_ppd_facts(std::string_view ppd) {
    ppd_facts facts;
    bool inside_value = false; // a quoted value that goes on over the following lines
    while (!ppd.empty()) {
        const auto end = ppd.find('\n');
        const std::string_view line = ppd.substr(0, end);
        ppd.remove_prefix(end == std::string_view::npos ? ppd.size() : end + 1);
        if (inside_value) {
            // The line with the closing quote is still part of the value, so it is dropped whole.
            inside_value = line.find('"') == std::string_view::npos;
            continue;
        }
        const auto parts = split_line(line);
        if (!parts) {
            continue;
        }
        // A quoted value without its closing quote goes on over the following lines.
        const auto colon = line.find(':');
        // Looks at the line again because split_line() has already taken the quotes off a closed
        // value. The colon is there, or split_line() would have given nothing.
        const std::string_view raw = trimmed(line.substr(colon + 1));
        if (raw.starts_with('"') && raw.find('"', 1) == std::string_view::npos) {
            inside_value = true;
        }
        // The first line of a long value still counts: its keyword and option are complete, which
        // is enough for CustomPageSize.
        take_ppd_line(facts, *parts);
    }
    // A size with no dimension is no size the program can lay a label out on.
    std::erase_if(facts.sizes,
                  [](const ppd_page_size& s) { return s.width <= 0 || s.length <= 0; });
    return facts;
}

} // namespace printer
