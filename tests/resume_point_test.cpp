/*
 * Checks the words that tell an operator where to take up a batch again, by running a table of
 * positions through resume_point_words and comparing whole strings. A position points into a list
 * of sources by index, so each case pairs a list with a position made for it.
 */
#include "workflow/resume_point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using workflow::batch_position;
using workflow::resume_point_words;
using workflow::text_source;

TEST(ResumePoint, NamesTheNextLabelSoThatARunGoesOnWithoutAGapOrATwice) {
    // Stands first in each list, so index 0 means an argument: {0, 5} reads "argument 5".
    const text_source arguments{.what = text_source::kind::arguments, .name = {}};
    // Here a line goes by its number alone; one_list and mixed add "of" and the source's name.
    const std::vector<text_source> input_alone{arguments, {.name = ""}};
    const std::vector<text_source> one_list{arguments, {.name = "cables.txt"}};
    const std::vector<text_source> mixed{
        arguments, {.name = "a.txt"}, {.name = "b.txt"}, {.name = "standard input"}};
    const struct {
        std::vector<text_source> sources;
        batch_position at;
        std::string words;
    } cases[] = {
        {input_alone, {.text = {1, 22}, .following = {{1, 23}}, .copy = 1, .copies = 1}, "line 22"},
        {one_list,
         {.text = {1, 30}, .following = {}, .copy = 1, .copies = 1},
         "line 30 of cables.txt"},
        {input_alone, {.text = {0, 5}, .following = {}, .copy = 1, .copies = 1}, "argument 5"},
        {mixed, {.text = {2, 30}, .following = {}, .copy = 1, .copies = 2}, "line 30 of b.txt"},
        {mixed,
         {.text = {3, 4}, .following = {}, .copy = 1, .copies = 1},
         "line 4 of standard input"},
        // Between the copies of a text: the copies left of it, then the rest.
        {input_alone,
         {.text = {1, 22}, .following = {{1, 23}}, .copy = 2, .copies = 2},
         "copy 2 of line 22: print line 22 with -n 1, then go on from line 23"},
        {input_alone,
         {.text = {1, 22}, .following = {{1, 25}}, .copy = 2, .copies = 3},
         "copy 2 of line 22: print line 22 with -n 2, then go on from line 25"},
        {mixed,
         {.text = {2, 30}, .following = {{0, 7}}, .copy = 3, .copies = 3},
         "copy 3 of line 30 of b.txt: print line 30 of b.txt with -n 1, then go on from "
         "argument 7"},
        {one_list,
         {.text = {0, 6}, .following = {}, .copy = 2, .copies = 2},
         "copy 2 of argument 6: print argument 6 with -n 1"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(resume_point_words(cases[i].sources, cases[i].at), cases[i].words)
            << "case " << i;
    }
}

} // namespace
