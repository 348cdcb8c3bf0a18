/*
 * Checks two things the model does around setup: running the setup steps again as a repair, and
 * opening Vesk's pages. For repairs, four steps are replaced by recorders, so the order and the
 * stopping point can be read from a list, while the boot step goes on to the fake password prompt.
 * The page tests script the answers to the first-run and code commands instead, then compare the
 * opened address and the state of the sign-in step. In both, the answers must be in place before
 * the model acts.
 */
#include "app/model/AppModel.h"
#include "core/stack/Stack.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vesk {
namespace {

using test::FakeRunner;
using test::ModelWorld;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr SetupStep runSteps[] = {SetupStep::check, SetupStep::tools, SetupStep::machine,
                                  SetupStep::stack};

// A set-up model whose check, tools, machine and stack steps are stand-ins that record their run;
// the boot step is the real one behind the fake password prompt.
struct RepairWorld {
    ModelWorld world;
    std::vector<SetupStep> ran;
    // The check's recorder reads this when it runs, not when it is installed, so a test can change
    // it to make the check fail.
    StepState checkLeaves = StepState::done("Ready");

    RepairWorld(bool itemOn) {
        // These two answers are the same in both variants, a known service and an empty disabled
        // list, so the item file alone decides whether the item is on.
        world.fakeRunner->when([](const Command& c) { return test::kind(c) == "print"; },
                               FakeRunner::ok("system/vesk.mac.hostd = {\n}\n"));
        world.fakeRunner->when([](const Command& c) { return test::kind(c) == "disabled"; },
                               FakeRunner::ok("disabled services = {\n}\n"));
        if (itemOn) {
            world.writeBootItem();
        }
        std::filesystem::path item = world.bootItemFile;
        // Plays the part of the administrator script: once the password is accepted the item file
        // exists, so a later look finds the item. The path is captured by value, which keeps the
        // callback independent of this constructor's locals.
        world.admin->onOk = [item](const std::string&) {
            std::filesystem::create_directories(item.parent_path());
            std::ofstream(item) << "<plist/>\n";
        };
        DesiredState desired;
        desired.setupDone = true;
        desired.want = DesiredState::Want::running;
        desired.save(world.paths());
    }

    AppModel& make() {
        AppModel& model = world.make();
        for (SetupStep step : runSteps) {
            // The recorder holds this object's address and a reference to the model, so the
            // RepairWorld must stay where it is after make. The body finishes without suspending;
            // a co_await added before the captures are used would also need the closure to live
            // that long.
            AppModelAccess(model).standIn(step, [this, step, &model]() -> QCoro::Task<> {
                ran.push_back(step);
                AppModelAccess(model).step(step, step == SetupStep::check ? checkLeaves
                                                                          : StepState::done("ok"));
                co_return;
            });
        }
        // Starting from done makes a reset visible: a step found waiting later was put back by the
        // repair.
        for (SetupStep step : runSteps) {
            AppModelAccess(model).step(step, StepState::done("ok"));
        }
        return model;
    }
};

TEST(RepairTest, TheStepsThatChangeTheMachineRunAgainAndTheItemIsJudgedAfresh) {
    for (bool itemOn : {true, false}) {
        SCOPED_TRACE(itemOn ? "the item is on" : "the item is off");
        RepairWorld r(itemOn);
        AppModel& model = r.make();
        // An old done must not be believed. With the item off, the boot step still has to ask for
        // the password.
        AppModelAccess(model).step(SetupStep::boot, StepState::done("earlier"));
        test::finish(model, model.repairNow());
        // The check is absent because it was already done; a repair starts with it only when it is
        // not.
        EXPECT_EQ(r.ran,
                  (std::vector<SetupStep>{SetupStep::tools, SetupStep::machine, SetupStep::stack}));
        // With the item on the setup run asks for no password; off, it asks once.
        EXPECT_EQ(r.world.admin->runs().size(), itemOn ? 0u : 1u);
        EXPECT_EQ(model.steps().at(SetupStep::boot).which, StepState::Case::done);
        EXPECT_TRUE(model.desired().setupDone);
        EXPECT_FALSE(model.settingUp());
    }
}

TEST(RepairTest, TheLogLineNamesTheAdviceInItsPlainForm) {
    struct Case {
        Repair advice;
        std::string line;
    };
    // Quotation marks inside the advice are escaped in the log, so its line reads repair("The
    // \"database\" has stopped.").
    const Case cases[] = {
        {Repair::nothing(), "Repair: running the setup steps again (none)"},
        {Repair::finishingSetUp(), "Repair: running the setup steps again (finishSetUp)"},
        {Repair::repairing("The \"database\" has stopped."),
         "Repair: running the setup steps again (repair(\"The \\\"database\\\" has stopped.\"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RepairWorld r(true);
        AppModel& model = r.make();
        AppModelAccess(model).repair(c.advice);
        test::finish(model, model.repairNow());
        EXPECT_THAT(r.world.appLog(), ::testing::Contains(c.line));
    }
}

TEST(RepairTest, AFailedCheckStopsTheRepairAtTheCheckAndBusyStopsItBeforeAnything) {
    RepairWorld r(true);
    r.checkLeaves = StepState::failed("This Mac cannot run Vesk yet. See below.");
    AppModel& model = r.make();
    // Marks the check as failed beforehand, so the repair begins with it; its recorder then fails
    // again and the later steps are not reached.
    AppModelAccess(model).step(SetupStep::check, r.checkLeaves);
    test::finish(model, model.repairNow());
    EXPECT_EQ(r.ran, std::vector<SetupStep>{SetupStep::check});
    // make left this step done, so waiting shows that the repair reset it before the check stopped
    // everything.
    EXPECT_EQ(model.steps().at(SetupStep::tools), StepState::waiting());

    RepairWorld busy(true);
    AppModel& other = busy.make();
    // A busy model turns the repair away before it logs or resets anything, which is why the tools
    // step below is still done.
    AppModelAccess(other).busy("Stopping Vesk");
    test::finish(other, other.repairNow());
    EXPECT_TRUE(busy.ran.empty());
    EXPECT_TRUE(busy.world.appLog().empty());
    EXPECT_EQ(other.steps().at(SetupStep::tools), StepState::done("ok"));
}

TEST(VeskPagesTest, TheFirstRunPageOpensWithItsCodeElseTheHomePage) {
    // Must be a code that setupPage accepts, since the cases dereference the optional it returns.
    const std::string code = "abcdefghijklmnop-0123456789_XYZ";
    struct Case {
        const char* name;
        std::string firstRun;
        std::optional<CommandResult> codeAnswer;
        std::vector<std::string> opened;
    };
    // A finished first run opens nothing, even with a readable code. A code that cannot be read,
    // or is too short to use, falls back to the home page without a code. An empty firstRun makes
    // that command fail, and the home page still opens.
    const Case cases[] = {
        {"first run done", R"({"done": true})", FakeRunner::ok(code + "\n"), {}},
        {"code readable",
         R"({"done": false, "next": "you"})",
         FakeRunner::ok(code + "\n"),
         {*FirstRun::setupPage(8420, code)}},
        {"no code file",
         R"({"done": false})",
         FakeRunner::fail(1, "No such file"),
         {*FirstRun::home(8420)}},
        {"an unusable code", "", FakeRunner::ok("short\n"), {*FirstRun::home(8420)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        Command codeCommand = Stack(world.paths()).firstRunCode();
        world.fakeRunner->when([](const Command& cmd) { return test::kind(cmd) == "firstRun"; },
                               c.firstRun.empty() ? FakeRunner::fail(1)
                                                  : FakeRunner::ok(c.firstRun + "\n"));
        world.fakeRunner->when(
            [codeCommand](const Command& cmd) { return cmd.arguments == codeCommand.arguments; },
            *c.codeAnswer);
        AppModel& model = world.make();
        // Set to waiting so that the done or running state checked below must come from opening
        // the pages.
        AppModelAccess(model).step(SetupStep::signIn, StepState::waiting());
        test::finish(model, model.openVeskPages());
        EXPECT_EQ(world.urlOpener->opened(), c.opened);
        if (c.opened.empty()) {
            EXPECT_EQ(model.steps().at(SetupStep::signIn).which, StepState::Case::done);
        } else {
            EXPECT_EQ(model.steps().at(SetupStep::signIn),
                      StepState::running(model.firstRun().sentence()));
        }
        // The code and the local address must stay out of the log, including when the page was
        // opened with them.
        for (const std::string& line : world.appLog()) {
            EXPECT_THAT(line, Not(HasSubstr(code)));
            EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
        }
    }
}

TEST(VeskPagesTest, TheFirstRunPageCarriesTheNextPage) {
    ModelWorld world;
    Command codeCommand = Stack(world.paths()).firstRunCode();
    // The spaces and the line break around the code must be trimmed before it goes into the page's
    // address.
    world.fakeRunner->when(
        [codeCommand](const Command& cmd) { return cmd.arguments == codeCommand.arguments; },
        FakeRunner::ok("  abcdefghijklmnop  \n"));
    AppModel& model = world.make();
    EXPECT_EQ(test::finish(model, model.firstRunPage(std::string("/setup/claude"))),
              FirstRun::setupPage(8420, "abcdefghijklmnop", std::string("/setup/claude")));
}

} // namespace
} // namespace vesk
