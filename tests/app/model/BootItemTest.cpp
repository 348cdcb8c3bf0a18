/*
 * Covers the item that starts Vesk with the Mac: how its state is judged, when that reaches the
 * log and the setup step, and how it is added and removed. The state comes from the item file
 * together with two launchctl answers, print and the disabled listing, which the tests script.
 * Adding and removing go through a fake administrator prompt whose onOk writes or deletes the item
 * file in place of the script, after which the model judges the state afresh.
 */
#include "app/model/AppModel.h"
#include "core/host/BootDaemon.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk {
namespace {

using test::FakeRunner;
using test::ModelWorld;

// A fixture that cannot be opened gives an empty string and no error.
std::string fixture(const char* name) {
    std::ifstream in(std::string(VESK_FIXTURES) + "/boot/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// launchctl as the case has it: whether the system domain has the item, and the real
// print-disabled listing, with a line about the item in its own spelling when it is disabled.
void launchctl(FakeRunner& runner, bool loaded, bool disabled) {
    // A print that fails with an answer means that launchd does not have the item.
    runner.when([](const Command& c) { return test::kind(c) == "print"; },
                loaded ? FakeRunner::ok("system/vesk.mac.hostd = {\n}\n")
                       : FakeRunner::fail(113, "Could not find service"));
    std::string listing = fixture("print-disabled-system-macos12.txt");
    if (disabled) {
        // Goes in right after the listing's first line. With no line break at all, npos + 1 wraps
        // to 0 and the text goes to the front.
        listing.insert(listing.find('\n') + 1, "\t\"vesk.mac.hostd\" => true\n");
    }
    runner.when([](const Command& c) { return test::kind(c) == "disabled"; },
                FakeRunner::ok(listing));
}

// Changes the wish in the living model, so a test can pass from not set up to set up without
// making a new one.
void setUpDone(AppModel& model) {
    DesiredState desired;
    desired.setupDone = true;
    AppModelAccess(model).desired(desired);
}

TEST(BootItemTest, ReadingJudgesLogsOnlyAChangeAndShowsTheStepOnceSetUp) {
    struct Case {
        const char* name;
        bool file, loaded, disabled;
        BootItem::State state;
        std::optional<std::string> line;
        StepState step;
    };
    using S = BootItem::State;
    // The disabled row is also loaded, which fixes the order of judgement: switched off wins over
    // loaded. With no file the state is off whatever launchctl says.
    const Case cases[] = {
        {"no file", false, false, false, S::off, std::nullopt,
         StepState::warning(BootItem::words(S::off))},
        {"loaded", true, true, false, S::on,
         "Start with the Mac: on (file true, Login Items unread, launchd has it)",
         StepState::done(BootItem::words(S::on))},
        {"disabled", true, true, true, S::switchedOff,
         "Start with the Mac: switched off in Login Items (file true, Login Items unread, launchd "
         "has it)",
         StepState::failed(BootItem::words(S::switchedOff))},
        {"not loaded", true, false, false, S::notLoaded,
         "Start with the Mac: not running (file true, Login Items unread, launchd does not have "
         "it)",
         StepState::failed(BootItem::words(S::notLoaded))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        launchctl(*world.fakeRunner, c.loaded, c.disabled);
        AppModel& model = world.make();
        // Written after make(), so the model starts at off and the first reading sees a change to
        // log. The row without a file stays at off and logs nothing.
        if (c.file) {
            world.writeBootItem();
        }
        // Not set up: the state is read and logged, the step left alone.
        EXPECT_EQ(test::finish(model, model.readBootItem(true)), c.state);
        EXPECT_EQ(model.bootItem(), c.state);
        EXPECT_FALSE(model.steps().contains(SetupStep::boot));
        std::vector<std::string> expectedLog;
        if (c.line) {
            expectedLog.push_back(*c.line);
        }
        EXPECT_EQ(world.appLog(), expectedLog);

        // Set up: the same state again logs nothing and writes the step.
        setUpDone(model);
        test::finish(model, model.readBootItem(true));
        EXPECT_EQ(world.appLog(), expectedLog);
        EXPECT_EQ(model.steps().at(SetupStep::boot), c.step);

        // Busy: the step is left alone.
        AppModelAccess(model).step(SetupStep::boot, StepState::running("x"));
        // The step set above is one that no reading produces, so finding it again shows that a
        // busy model did not write it.
        AppModelAccess(model).busy("Stopping Vesk");
        test::finish(model, model.readBootItem(true));
        EXPECT_EQ(model.steps().at(SetupStep::boot), StepState::running("x"));
    }
}

// Silence is not taken as evidence against the item: with its file there and neither command
// answering, the state is on. A print that does answer with a failure gives not loaded instead.
TEST(BootItemTest, ALaunchctlThatDoesNotAnswerCountsAsLoaded) {
    ModelWorld world;
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "print"; },
                           {137, "", "", true});
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "disabled"; },
                           {137, "", "", true});
    world.writeBootItem();
    AppModel& model = world.make();
    EXPECT_EQ(test::finish(model, model.readBootItem(false)), BootItem::State::on);
}

struct InstallCase {
    const char* name;
    // Lets a cancelled prompt meet an item that is already there, which must count as success.
    bool itemBefore;
    AdminOutcome answer;
    // Makes the accepted script leave the item file behind, the sign that the later judgement
    // looks for.
    bool scriptMakesItem;
    bool disabledAfter;
    // Absent: the step succeeds.
    std::optional<std::string> failure;
    // Only the start of the last log line, so a row can leave out what follows.
    std::string logLine;
};

// Success depends on the state found after the prompt and not on the prompt's answer. A cancelled
// prompt with the item already on succeeds, while an accepted one fails if the item turns out to
// be switched off.
TEST(BootItemTest, InstallingRunsTheScriptBehindThePromptAndJudgesAfresh) {
    using S = BootItem::State;
    // This sentence goes to the log, the next one to the person; a cancelled prompt needs both.
    const std::string noPassword = "No password was given, so nothing was changed.";
    const std::string notAdded = "Vesk was not set to start with the Mac. Press Try again and "
                                 "type your Mac's password when it asks.";
    const InstallCase cases[] = {
        {"success", false, AdminOutcome::ok(), true, false, std::nullopt, "Added"},
        {"cancelled", false, AdminOutcome::cancelled(), false, false, notAdded,
         "The start-at-boot item was not added: " + noPassword},
        {"refused with a message", false, AdminOutcome::refused("Not authorised."), false, false,
         notAdded, "The start-at-boot item was not added: Not authorised."},
        {"refused without a message", false, AdminOutcome::refused(""), false, false, notAdded,
         "The start-at-boot item was not added: The change was refused."},
        {"cancelled with the item already on", true, AdminOutcome::cancelled(), false, false,
         std::nullopt, "Added"},
        {"switched off in Login Items", false, AdminOutcome::ok(), true, true,
         BootItem::words(S::switchedOff),
         "The start-at-boot item is switched off in Login Items > Allow in the Background"},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        // Loaded in each row, so the result depends on the item file and the disabled line alone.
        launchctl(*world.fakeRunner, true, c.disabledAfter);
        if (c.itemBefore) {
            world.writeBootItem();
        }
        world.admin->answer = c.answer;
        if (c.scriptMakesItem) {
            world.admin->onOk = [&world](const std::string&) { world.writeBootItem(); };
        }
        AppModel& model = world.make();
        std::optional<std::string> failure;
        // Only SetupError is turned into a sentence to compare; an exception of another type ends
        // the test as a failure.
        try {
            test::finish(model, AppModelAccess(model).installBootDaemon());
        } catch (const SetupError& error) {
            failure = error.description();
        }
        EXPECT_EQ(failure, c.failure);
        // One prompt in each row, also where the item was on beforehand: the installer does not
        // skip it.
        ASSERT_EQ(world.admin->runs().size(), 1u);
        EXPECT_EQ(world.admin->runs()[0].prompt,
                  "Vesk for Mac needs your password once, to start Vesk when this Mac starts.");
        // The expected script is built from the same paths, user name and program, so a change in
        // what the model passes on shows here.
        EXPECT_EQ(world.admin->runs()[0].script,
                  BootDaemon(world.paths(), "pat", "/opt/vesk/vesk-hostd").installScript());
        std::vector<std::string> log = world.appLog();
        ASSERT_FALSE(log.empty());
        // rfind() with position 0 can match only at the start, so a result of 0 means that the
        // line begins with the expected text.
        EXPECT_EQ(log.back().rfind(c.logLine, 0), 0u) << log.back();
        if (!c.failure) {
            EXPECT_EQ(model.steps().at(SetupStep::boot),
                      StepState::done(BootItem::words(S::on)));
        }
        // The daemon's log is there for launchd, empty and owner-only.
        EXPECT_EQ(test::modeOf(world.paths().daemonLog()), 0600u);
    }
}

TEST(BootItemTest, NoPromptForAnUnsafeUserOrAnUnmakeableLogFolder) {
    {
        ModelWorld world;
        // The name is refused with BootDaemonError before the password is asked for, so the list
        // of prompts stays empty.
        world.userName = "pat; rm -rf /";
        AppModel& model = world.make();
        EXPECT_THROW(test::finish(model, AppModelAccess(model).installBootDaemon()),
                     BootDaemonError);
        EXPECT_TRUE(world.admin->runs().empty());
    }
    {
        ModelWorld world;
        // The model comes first because creation makes the logs folder; the file then takes its
        // place, and the daemon's log cannot be made there.
        AppModel& model = world.make();
        // A file where the logs folder belongs.
        std::filesystem::remove_all(world.paths().logs());
        world.home.write(std::filesystem::relative(world.paths().logs(), world.home.path()), "x");
        EXPECT_THROW(test::finish(model, AppModelAccess(model).installBootDaemon()), SetupError);
        EXPECT_TRUE(world.admin->runs().empty());
    }
}

// Two attempts on one model: a cancelled one, which must leave the item on and the log empty, then
// an accepted one, which turns it off.
TEST(BootItemTest, RemovingLeavesAWarningOrSaysWhyNot) {
    ModelWorld world;
    world.writeBootItem();
    launchctl(*world.fakeRunner, true, false);
    world.admin->answer = AdminOutcome::cancelled();
    AppModel& model = world.make();
    // The step is written only for a finished setup, and the checks further down read it.
    setUpDone(model);
    test::finish(model, model.removeBootDaemon());
    // A cancelled removal is reported through lastError() and does not throw, unlike installing.
    EXPECT_EQ(model.lastError(), std::optional<std::string>(AppModel::cancelledSentence));
    EXPECT_EQ(model.bootItem(), BootItem::State::on);
    EXPECT_TRUE(world.appLog().empty());

    world.admin->answer = AdminOutcome::ok();
    // Only the file goes; launchctl still reports the item as loaded. The off state below
    // therefore follows from the missing file.
    world.admin->onOk = [&world](const std::string&) {
        std::filesystem::remove(world.bootItemFile);
    };
    test::finish(model, model.removeBootDaemon());
    EXPECT_EQ(world.admin->runs().back().script, BootDaemon::removeScript());
    EXPECT_EQ(world.admin->runs().back().prompt,
              "Vesk for Mac needs your password to stop starting Vesk when this Mac starts.");
    EXPECT_EQ(model.bootItem(), BootItem::State::off);
    EXPECT_EQ(model.steps().at(SetupStep::boot),
              StepState::warning(BootItem::words(BootItem::State::off)));
    EXPECT_EQ(world.appLog().back(), "Removed the start-at-boot item");

    // The next look keeps it a warning, and logs nothing new.
    const std::size_t lines = world.appLog().size();
    test::finish(model, model.readBootItem(true));
    EXPECT_EQ(model.steps().at(SetupStep::boot),
              StepState::warning(BootItem::words(BootItem::State::off)));
    EXPECT_EQ(world.appLog().size(), lines);
}

} // namespace
} // namespace vesk
