/*
 * Checks what the setting-up page shows for a given map of install steps: its title, share, line
 * of text and which optional parts appear. One table drives the four functions together, so each
 * row describes a whole page. A failed step changes the title and replaces the line with that
 * step's own words, while the share keeps counting finished steps. The boot step and the state of
 * the boot item are separate inputs, and only some combinations of them add a part.
 */
#include "app/viewlogic/SettingUpLook.h"

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace setting_up_look_test {
namespace {

using S = SetupStep;
using Steps = SettingUpLook::Steps;
using Parts = SettingUpLook::Parts;
using BootItem::State;

const QString building = QStringLiteral("Building Vesk's home on this Mac");
const QString stopped = QStringLiteral("Setup stopped");
const QString password =
    QStringLiteral("Your Mac asks for its password once, so Vesk can start when the Mac starts.");

// Builds the whole sentence from the number, so the table shows just the minutes. They fall from
// 14 to 11 once tools are done and to 5 when machine is finished too.
QString minutes(int count) {
    return QStringLiteral("About %1 minutes left. Vesk is getting its own space on this Mac ready.")
        .arg(count);
}

TEST(SettingUpLook, TitleProgressLineAndParts) {
    const StepState done = StepState::done("ok");
    const StepState warned = StepState::warning("careful");
    struct Case {
        const char* name;
        Steps steps;
        // This is the boot item's own state, not the outcome of the boot step, which sits in
        // steps. A row may have one without the other.
        State boot;
        bool facts;
        bool leftover;
        QString title;
        double fraction;
        QString line;
        // The three flags are independent. The first needs a failed boot step, a switched-off boot
        // item and known facts, all together; the second follows the leftover; the third is set
        // when a step has failed, whichever one it is.
        Parts parts;
    };
    // Check and sign-in do not add to the share but do stop the page when they fail, unlike in the
    // install strip's flag. When two steps have failed, the earlier in setup order speaks: machine
    // before stack, although the row lists stack first. The password line appears only while boot
    // waits for the person; a running boot step shows minutes, 14 - 3 = 11 with tools done.
    const Case cases[] = {
        {"nothing yet", {}, State::off, true, false, building, 0, minutes(14), {}},
        {"tools done, machine warned",
         {{S::tools, done}, {S::machine, warned}},
         State::off,
         true,
         false,
         building,
         0.5,
         minutes(5),
         {}},
        {"all four finished",
         {{S::tools, done}, {S::machine, done}, {S::boot, warned}, {S::stack, done}},
         State::on,
         true,
         false,
         building,
         1,
         QStringLiteral("Starting Vesk…"),
         {}},
        {"boot waits for the password",
         {{S::tools, done}, {S::boot, StepState::yourTurn("pw")}},
         State::off,
         true,
         false,
         building,
         0.25,
         password,
         {}},
        {"boot running is only minutes here",
         {{S::tools, done}, {S::boot, StepState::running("x")}},
         State::off,
         true,
         false,
         building,
         0.25,
         minutes(11),
         {}},
        {"check failed",
         {{S::check, StepState::failed("This Mac cannot run Vesk yet.")}},
         State::off,
         true,
         false,
         stopped,
         0,
         QStringLiteral("This Mac cannot run Vesk yet."),
         {false, false, true}},
        {"two failed: the earlier one speaks",
         {{S::tools, done},
          {S::stack, StepState::failed("stack broke")},
          {S::machine, StepState::failed("machine broke")}},
         State::off,
         true,
         false,
         stopped,
         0.25,
         QStringLiteral("machine broke"),
         {false, false, true}},
        {"sign-in failed counts too",
         {{S::signIn, StepState::failed("no page")}},
         State::on,
         true,
         false,
         stopped,
         0,
         QStringLiteral("no page"),
         {false, false, true}},
        {"boot failed, switched off, facts known",
         {{S::boot, StepState::failed("off")}},
         State::switchedOff,
         true,
         false,
         stopped,
         0,
         QStringLiteral("off"),
         {true, false, true}},
        {"boot failed, switched off, no facts",
         {{S::boot, StepState::failed("off")}},
         State::switchedOff,
         false,
         false,
         stopped,
         0,
         QStringLiteral("off"),
         {false, false, true}},
        {"boot failed, merely off",
         {{S::boot, StepState::failed("off")}},
         State::off,
         true,
         false,
         stopped,
         0,
         QStringLiteral("off"),
         {false, false, true}},
        {"boot failed, not loaded",
         {{S::boot, StepState::failed("off")}},
         State::notLoaded,
         true,
         false,
         stopped,
         0,
         QStringLiteral("off"),
         {false, false, true}},
        {"leftover, nothing failed",
         {{S::tools, done}},
         State::off,
         true,
         true,
         building,
         0.25,
         minutes(11),
         {false, true, false}},
    };
    for (const Case& c : cases) {
        // Names the row in each failure message, which matters because four checks share the same
        // loop body.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingUpLook::title(c.steps), c.title);
        EXPECT_DOUBLE_EQ(SettingUpLook::fraction(c.steps), c.fraction);
        EXPECT_EQ(SettingUpLook::line(c.steps), c.line);
        // The only one of the four that needs more than the steps: the same failed boot step gives
        // different parts depending on the boot item and on whether facts are known.
        EXPECT_EQ(SettingUpLook::parts(c.steps, c.boot, c.facts, c.leftover), c.parts);
    }
    // Either flag alone is enough to disable trying again.
    EXPECT_TRUE(SettingUpLook::tryAgainEnabled(false, false));
    EXPECT_FALSE(SettingUpLook::tryAgainEnabled(true, false));
    EXPECT_FALSE(SettingUpLook::tryAgainEnabled(false, true));
}

} // namespace
} // namespace setting_up_look_test
} // namespace vesk
