#include "app/viewlogic/StepRowLook.h"

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace step_row_look_test {
namespace {

using Tint = StepRowLook::Tint;

struct RowCase {
    StepState state;
    bool spinner;
    const char* symbol;
    Tint tint;
    std::optional<QString> words;
    bool wordsRed;
};

TEST(StepRowLook, IconColourAndWordsFollowTheState) {
    const RowCase cases[] = {
        {StepState::running("Downloading colima"), true, "", Tint::standard, "Downloading colima", false},
        {StepState::done("Done"), false, "checkmark.circle.fill", Tint::green, "Done", false},
        {StepState::done(""), false, "checkmark.circle.fill", Tint::green, std::nullopt, false},
        {StepState::warning("Slow disk"), false, "exclamationmark.triangle.fill", Tint::orange, "Slow disk", false},
        {StepState::failed("No network. Press Try again."), false, "xmark.octagon.fill", Tint::red,
         "No network. Press Try again.", true},
        {StepState::yourTurn("Type your password"), false, "arrow.right.circle.fill", Tint::blue,
         "Type your password", false},
        {StepState::waiting(), false, "circle", Tint::tertiary, std::nullopt, false},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(reportWords(c.state));
        const StepRowLook look = StepRowLook::of(SetupStep::machine, c.state);
        EXPECT_EQ(look.spinner, c.spinner);
        EXPECT_EQ(look.symbol.toStdString(), c.symbol);
        EXPECT_EQ(look.tint, c.tint);
        EXPECT_EQ(look.words, c.words);
        EXPECT_EQ(look.wordsRed, c.wordsRed);
        EXPECT_EQ(look.title.toStdString(), "Make the Linux machine");
    }
}

TEST(StepRowLook, TitleIsTheStepsOwnTitle) {
    EXPECT_EQ(StepRowLook::of(SetupStep::tools, StepState::waiting()).title.toStdString(),
              "Download Vesk's own tools");
    EXPECT_EQ(StepRowLook::of(SetupStep::signIn, StepState::waiting()).title.toStdString(),
              "Make your Vesk in the browser");
}

} // namespace
} // namespace step_row_look_test
} // namespace vesk
