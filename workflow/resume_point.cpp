/*
 * Builds the operator's restart words: place_words() names one text, and resume_point_words() adds
 * the copies still due when a text is partly printed.
 */
#include "workflow/resume_point.h"

namespace workflow {

namespace {

std::string place_words(const std::vector<text_source>& sources, const common::text_origin& at) {
    const std::string number = std::to_string(at.place);
    if (at.source < sources.size() && sources[at.source].what == text_source::kind::arguments) {
        return "argument " + number;
    }
    // The conditional yields a temporary string, kept alive by the reference; a source index out
    // of range gives just "line N".
    const std::string& list = at.source < sources.size() ? sources[at.source].name : "";
    return "line " + number + (list.empty() ? "" : " of " + list);
}

} // namespace

std::string resume_point_words(const std::vector<text_source>& sources, const batch_position& at) {
    std::string text = place_words(sources, at.text);
    if (at.copy <= 1) {
        return text;
    }
    // The copy at at.copy is itself still due, hence the + 1: copy 2 of 3 gives -n 2.
    std::string words = "copy " + std::to_string(at.copy) + " of " + text + ": print " + text +
                        " with -n " + std::to_string(at.copies - at.copy + 1);
    if (at.following) {
        words += ", then go on from " + place_words(sources, *at.following);
    }
    return words;
}

} // namespace workflow
