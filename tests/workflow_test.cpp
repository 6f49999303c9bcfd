// The workflow's seven states driven without a terminal: the operator scripted through the key
// source, the screen read back from the model, the printer a device that keeps every byte.

#include "workflow/workflow.h"

#include "common/run_error.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "editor_support.h"
#include "printer/printer_channel.h"
#include "printer_support.h"
#include "screen_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using common::run_error;
using editor_support::scripted_keys;
using printer_support::label_bytes;
using printer_support::recording_device;
namespace texts = screen_texts;

// A printer that takes `room` bytes and then runs out of paper.
struct paper_out_device : printer::printer_device {
    std::size_t room = 0;
    std::string bytes;
    void open() override {}
    void write_byte(std::uint8_t b) override {
        if (bytes.size() == room) {
            throw run_error::numbered(27);
        }
        bytes.push_back(static_cast<char>(b));
    }
    void close() override {}
};

// The operator, scripted. Once the script has run out, nothing is typed ahead, and the next wait
// for a key (the line editor's, or a wait for any key) meets the end of the input: the run stops
// where the workflow waited.
class operator_keys : public scripted_keys {
public:
    using scripted_keys::scripted_keys;
    bool key_waiting() override { return ended_ || scripted_keys::key_waiting(); }
    void wait_for_input() override {
        ended_ = keys_left() == 0;
        scripted_keys::wait_for_input();
    }

private:
    bool ended_ = false;
};

// One run of the workflow with a script of keys (editor_support's notation: '|' waits until the
// workflow waits, <Name> is a named key); the run ends when the workflow returns or a run_error
// ends it, the end of the script being the end of the input.
class workflow_run {
public:
    explicit workflow_run(std::string_view script, printer::printer_device* device = nullptr)
        : keys_(screen_, script), keyboard_(screen_, keys_),
          channel_(device != nullptr ? *device : printed_) {
        try {
            workflow::run_workflow(screen_, keyboard_, channel_);
            returned_ = true;
        } catch (const run_error& e) {
            ended_by_ = e;
        }
    }

    // Row r of the model without its trailing blanks.
    std::string row(int r) const {
        std::string text = editor_support::cells(screen_, r, 1, 80);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    bool returned() const { return returned_; }
    std::optional<run_error::kind> ended_by() const {
        return ended_by_ ? std::optional(ended_by_->which()) : std::nullopt;
    }
    int error_number() const { return ended_by_ ? ended_by_->number() : 0; }
    const std::string& printed() const { return printed_.bytes; }
    std::size_t bells() { return screen_.take_output().find('\a') != std::string::npos ? 1 : 0; }
    const console::screen& screen() const { return screen_; }
    std::size_t keys_left() const { return keys_.keys_left(); }

private:
    console::screen screen_;
    operator_keys keys_;
    console::keyboard keyboard_;
    recording_device printed_;
    printer::printer_channel channel_;
    bool returned_ = false;
    std::optional<run_error> ended_by_;
};

// The whole road of one label: each state's main path, in order.
TEST(Workflow, PrintsOneLabelAndEndsWithTheInstructions) {
    workflow_run run("|PUMP 3<Enter>|y<Enter>|<Enter>|n<Enter>|n<Enter>|<Enter>");
    EXPECT_TRUE(run.returned());
    EXPECT_EQ(run.printed(), label_bytes("PUMP 3"));
    EXPECT_EQ(run.row(3), "     Ostrevankalis" + std::string(49, ' ') + "v 2.0");
    EXPECT_EQ(run.screen().at(3, 1).attribute, 0x68) << "the banner in dark grey on brown";
    EXPECT_EQ(run.row(13), texts::instruction_1);
    EXPECT_EQ(run.row(15), texts::instruction_2);
    EXPECT_EQ(run.row(17), texts::instruction_3);
    EXPECT_EQ(run.row(21), "") << "the end prompt is cleared at the end";
    EXPECT_EQ(run.keys_left(), 0U);
}

// NewLabel: the entry screen waits for the text; the text is shown back underlined and the
// question asked. An empty text ends at once, with nothing printed and no instructions.
TEST(Workflow, NewLabelShowsTheTextUnderlinedOrEndsOnAnEmptyText) {
    {
        workflow_run run("");
        EXPECT_EQ(run.ended_by(), run_error::kind::numbered);
        EXPECT_EQ(run.error_number(), 62) << "the input ended in the line editor";
        EXPECT_EQ(run.row(16), texts::entry_prompt);
        EXPECT_EQ(run.row(18), texts::entry_hint);
        EXPECT_EQ(run.row(14), std::string(30, '-'));
        EXPECT_EQ(run.screen().at(16, 1).attribute, 0x0F) << "the prompt highlighted";
        EXPECT_EQ(run.screen().at(18, 13).attribute, 0x70) << "RETURN as a key cap";
    }
    {
        workflow_run run("|PUMP 3<Enter>");
        EXPECT_EQ(run.row(13), "PUMP 3");
        EXPECT_EQ(run.row(14), "------");
        EXPECT_EQ(run.row(16), screen_texts::shown(screen_texts::confirm_prompt));
        EXPECT_EQ(run.row(18), "") << "the key hint is gone";
    }
    {
        workflow_run run("|<Enter>");
        EXPECT_TRUE(run.returned());
        EXPECT_EQ(run.printed(), "");
        for (int r = 13; r <= 23; ++r) {
            EXPECT_EQ(run.row(r), "") << "row " << r;
        }
    }
}

// Confirm: n takes the text again; any other reply rings and asks again.
TEST(Workflow, ConfirmTakesTheTextAgainOnNoAndAsksAgainOnAnythingElse) {
    {
        workflow_run run("|PUMP 3<Enter>|n<Enter>|");
        EXPECT_EQ(run.row(16), texts::entry_prompt);
        EXPECT_EQ(run.row(14), std::string(30, '-')) << "the entry guide is back";
    }
    {
        workflow_run run("|PUMP 3<Enter>|x<Enter>|");
        EXPECT_EQ(run.bells(), 1U);
        EXPECT_EQ(run.row(16), screen_texts::shown(screen_texts::confirm_prompt))
            << "the reply is wiped";
        EXPECT_EQ(run.screen().state().cursor_row, 16);
        EXPECT_EQ(run.screen().state().cursor_column, 26);
    }
}

// Ready: any key starts printing, Ctrl-C too; Ctrl-Break and a dropped key do not.
TEST(Workflow, ReadyStartsPrintingOnAKeyButNotOnBreakOrADroppedKey) {
    {
        workflow_run run("|PUMP 3<Enter>|y<Enter>|<CtrlC>|");
        EXPECT_EQ(run.printed(), label_bytes("PUMP 3"));
    }
    {
        workflow_run run("|PUMP 3<Enter>|y<Enter>|<Break>|<Drop>|");
        EXPECT_EQ(run.ended_by(), run_error::kind::end_of_input);
        EXPECT_EQ(run.printed(), "");
        EXPECT_EQ(run.row(16), texts::paper_prompt);
        EXPECT_EQ(run.row(18), texts::paper_hint);
    }
}

// PrintLabel: the label goes to the printer under "Printing..."; a printer failure ends the run
// with its number while "Printing..." still stands.
TEST(Workflow, PrintLabelSendsTheLabelOrEndsWithThePrintersError) {
    paper_out_device device;
    device.room = 10;
    workflow_run run("|PUMP 3<Enter>|y<Enter>|<Enter>|n<Enter>", &device);
    EXPECT_EQ(run.ended_by(), run_error::kind::numbered);
    EXPECT_EQ(run.error_number(), 27);
    EXPECT_EQ(run.row(16), texts::printing_notice);
    EXPECT_EQ(device.bytes, label_bytes("PUMP 3").substr(0, 10));
}

// Again: y prints another copy; anything else rings and asks again.
TEST(Workflow, AgainPrintsAnotherCopyOrAsksAgain) {
    {
        workflow_run run("|PUMP 3<Enter>|y<Enter>|<Enter>|y<Enter>|");
        EXPECT_EQ(run.printed(), label_bytes("PUMP 3") + label_bytes("PUMP 3"));
        EXPECT_EQ(run.row(16), screen_texts::shown(screen_texts::again_prompt));
    }
    {
        workflow_run run("|PUMP 3<Enter>|y<Enter>|<Enter>|maybe<Enter>|");
        EXPECT_EQ(run.bells(), 1U);
        EXPECT_EQ(run.printed(), label_bytes("PUMP 3"));
        EXPECT_EQ(run.row(16), screen_texts::shown(screen_texts::again_prompt));
    }
}

// Another: y takes a new text to its own label; anything else rings and asks again.
TEST(Workflow, AnotherTakesANewLabelOrAsksAgain) {
    {
        workflow_run run(
            "|PUMP 3<Enter>|y<Enter>|<Enter>|n<Enter>|y<Enter>|FAN<Enter>|y<Enter>|<Enter>|");
        EXPECT_EQ(run.printed(), label_bytes("PUMP 3") + label_bytes("FAN"));
        EXPECT_EQ(run.row(13), "FAN") << "the new text alone";
    }
    {
        workflow_run run("|PUMP 3<Enter>|y<Enter>|<Enter>|n<Enter>|?<Enter>|");
        EXPECT_EQ(run.bells(), 1U);
        EXPECT_EQ(run.row(16), "Another (different) label to do?  (y/n)");
    }
}

// Finish: the instructions and the end prompt wait for Enter; the input ending there ends the
// run as a reply would (error 62 from the line editor).
TEST(Workflow, FinishWaitsAtTheEndPrompt) {
    workflow_run run("|PUMP 3<Enter>|y<Enter>|<Enter>|n<Enter>|n<Enter>|");
    EXPECT_FALSE(run.returned());
    EXPECT_EQ(run.row(21), screen_texts::shown(screen_texts::end_prompt));
    EXPECT_EQ(run.row(13), texts::instruction_1);
    EXPECT_EQ(run.screen().state().cursor_row, 21);
    EXPECT_EQ(run.screen().state().cursor_column, static_cast<int>(texts::end_prompt.size()) + 1);
}

} // namespace
