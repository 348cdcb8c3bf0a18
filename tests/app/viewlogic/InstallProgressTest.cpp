/*
 * Checks how a map of install steps becomes a share, a number of minutes, one line of text and a
 * flag for a failed step or a waiting leftover. One table drives all of these, and each row also
 * goes through the strip, which has to carry the same line and share as the single functions. Only
 * tools, machine, boot and stack count towards the share; check and sign-in leave it alone.
 */
#include "app/viewlogic/InstallProgress.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Steps = InstallProgress::Steps;
using Case = StepState::Case;

// A waiting state comes from its own factory, so the words argument is ignored for it. The default
// text serves rows where the words must not affect the result.
StepState state(Case which, std::string words = "words") {
    if (which == Case::waiting) {
        return StepState::waiting();
    }
    return StepState{which, std::move(words)};
}

const std::string building14 = "Building Vesk's home on this Mac: about 14 minutes left. Carry on meanwhile.";
const std::string password = "Your Mac asks for its password once, so Vesk can start when the Mac starts.";

struct ProgressCase {
    const char* name;
    Steps steps;
    bool leftover;
    double fraction;
    int minutes;
    std::string line;
    bool failedOrWaiting;
};

// Each of the four steps is worth a quarter, and a warning counts as finished. The minutes are
// weighted instead: 14 in all, of which tools take 3, machine 6, boot 1 and stack 4. With tools
// and machine finished that leaves 14 - 3 - 6 = 5 at a share of 0.5. A failed step keeps its
// minutes, so tools done and machine failed gives 11.
TEST(InstallProgress, ShareMinutesLineAndSettingUpPageFollowTheInstallSteps) {
    const ProgressCase cases[] = {
        {"nothing started", {}, false, 0, 14, building14, false},
        {"a leftover waits with nothing started", {}, true, 0, 14, building14, true},
        {"tools done, machine warned, boot running",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::warning)},
          {SetupStep::boot, state(Case::running)}},
         false, 0.5, 5, password, false},
        {"tools done, machine warned, stack absent",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::warning)}},
         false, 0.5, 5,
         "Building Vesk's home on this Mac: about 5 minutes left. Carry on meanwhile.", false},
        {"boot waits for the password alone",
         {{SetupStep::boot, state(Case::yourTurn)}}, false, 0, 14, password, false},
        {"all four finished",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::done)},
          {SetupStep::boot, state(Case::warning)}, {SetupStep::stack, state(Case::done, "")}},
         false, 1, 0, "Starting Vesk…", false},
        {"all four finished and a leftover waits",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::done)},
          {SetupStep::boot, state(Case::done)}, {SetupStep::stack, state(Case::done)}},
         true, 1, 0, "Starting Vesk…", true},
        {"a failed machine step still counts its minutes",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::failed)}},
         false, 0.25, 11,
         "Building Vesk's home on this Mac: about 11 minutes left. Carry on meanwhile.", true},
        {"a failed stack after the rest",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::done)},
          {SetupStep::boot, state(Case::done)}, {SetupStep::stack, state(Case::failed)}},
         false, 0.75, 4,
         "Building Vesk's home on this Mac: about 4 minutes left. Carry on meanwhile.", true},
        {"only the check failed",
         {{SetupStep::check, state(Case::failed)}}, false, 0, 14, building14, false},
        {"only the sign-in failed, everything else done",
         {{SetupStep::tools, state(Case::done)}, {SetupStep::machine, state(Case::done)},
          {SetupStep::boot, state(Case::done)}, {SetupStep::stack, state(Case::done)},
          {SetupStep::signIn, state(Case::failed)}},
         false, 1, 0, "Starting Vesk…", false},
        {"waiting entries count as not started",
         {{SetupStep::tools, state(Case::waiting)}, {SetupStep::boot, state(Case::waiting)}},
         false, 0, 14, building14, false},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(InstallProgress::fraction(c.steps), c.fraction);
        EXPECT_EQ(InstallProgress::minutesLeft(c.steps), c.minutes);
        EXPECT_EQ(InstallProgress::line(c.steps).toStdString(), c.line);
        EXPECT_EQ(InstallProgress::failedOrWaiting(c.steps, c.leftover), c.failedOrWaiting);
        // False means setup is not done yet, and then there is a strip even for an empty step map.
        const auto strip = InstallProgress::strip(false, c.steps);
        // This has to be an ASSERT, because the next lines read through the optional. A failure
        // here ends the whole test, so later rows do not run.
        ASSERT_TRUE(strip.has_value());
        EXPECT_EQ(strip->line.toStdString(), c.line);
        EXPECT_DOUBLE_EQ(strip->fraction, c.fraction);
    }
}

TEST(InstallProgress, StripShowsNothingOnceSetupIsDone) {
    EXPECT_FALSE(InstallProgress::strip(true, {}).has_value());
    // A finished setup hides the strip even while the boot step still waits for the password.
    EXPECT_FALSE(InstallProgress::strip(true, {{SetupStep::boot, state(Case::yourTurn)}}).has_value());
}

} // namespace
} // namespace vesk
