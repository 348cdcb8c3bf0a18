/*
 * Drives a real AppModel over made-up facts about the computer and checks what it concludes: the
 * words of the check step, the planned machine size, the kind of computer and the room a machine
 * may take. Facts go into a ModelWorld, usually before its model is made, and reach the model only
 * when runChecks or refreshChecks is finished. AppModelAccess puts the model straight into states
 * that would otherwise need a whole setup run. Where a result comes from HostCheck or RoomForVesk,
 * the expected value is computed by calling the same function on the same facts, so these tests
 * cover the wiring and not the planner's numbers.
 */
#include "app/model/AppModel.h"
#include "core/platform/HostProbe.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::ModelWorld;

// The one is widened before the shift, so products such as 200 * gib are worked out in 64 bits and
// do not overflow an int.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// A desktop that passes every check.
HostFacts soundDesktop() {
    HostFacts facts;
    facts.macOSMajor = 14;
    facts.macOSMinor = 5;
    facts.appleSilicon = true;
    facts.virtualizationAvailable = true;
    facts.memoryBytes = 16 * gib;
    facts.cpuCount = 8;
    facts.freeDiskBytes = 200 * gib;
    facts.appPath = "/Applications/Vesk for Mac.app";
    facts.userName = "pat";
    facts.isLaptop = false;
    // Turning just this one off yields exactly one warning, which the runChecks test relies on.
    facts.restartsAfterPowerFailure = true;
    facts.sleep.acSleepMinutes = 0;
    return facts;
}

// A check result in which only the level matters; the summary is worked out from levels alone, so
// every line can share one id.
CheckResult line(CheckResult::Level level) {
    CheckResult check;
    check.id = "x";
    check.level = level;
    return check;
}

TEST(HostChecksTest, TheStepWordsFollowTheWorstLineAndCountTheWarnings) {
    using L = CheckResult::Level;
    struct Case {
        const char* name;
        std::vector<L> levels;
        StepState step;
    };
    // Info lines add nothing to the count, one warning takes the singular "thing", and a single
    // stop outranks the warnings on both sides of it.
    const Case cases[] = {
        {"ok and info", {L::ok, L::info, L::ok}, StepState::done("Ready")},
        {"one warn",
         {L::ok, L::warn, L::info},
         StepState::warning("Ready, with 1 thing worth changing")},
        {"three warns",
         {L::warn, L::warn, L::ok, L::warn},
         StepState::warning("Ready, with 3 things worth changing")},
        {"stop with warns",
         {L::warn, L::stop, L::warn},
         StepState::failed("This Mac cannot run Vesk yet. See below.")},
    };
    // One model serves all the cases, so each summary must also replace the step left by the case
    // before it.
    ModelWorld world;
    AppModel& model = world.make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CheckResult> lines;
        for (L level : c.levels) {
            lines.push_back(line(level));
        }
        AppModelAccess(model).checks(lines);
        AppModelAccess(model).summariseChecks();
        EXPECT_EQ(model.steps().at(SetupStep::check), c.step);
    }
}

TEST(HostChecksTest, TheCheckShowsItsWordsReadsTheFactsAndPlansTheSizeUnlessOneIsStored) {
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "size stored" : "no size stored");
        ModelWorld world;
        HostFacts facts = soundDesktop();
        facts.restartsAfterPowerFailure = false; // one warning
        world.macFacts->facts = facts;
        if (stored) {
            // The size has to be on disk before the model is made. The check must then leave it
            // alone instead of planning a new one.
            DesiredState desired;
            desired.size = MachineSize{3, 6, 50};
            desired.save(world.paths());
        }
        AppModel& model = world.make();
        std::vector<StepState> shown;
        // The step is read at the moment of each signal, so the running state is caught even
        // though the finished check overwrites it.
        QObject::connect(&model, &AppModel::stepsChanged,
                         [&] { shown.push_back(model.steps().at(SetupStep::check)); });
        test::finish(model, model.runChecks());

        // Only the first state shown is pinned down; how many signals follow is left open.
        EXPECT_EQ(shown.front(), StepState::running("Looking at this Mac"));
        EXPECT_EQ(model.steps().at(SetupStep::check),
                  StepState::warning("Ready, with 1 thing worth changing"));
        EXPECT_EQ(model.facts(), facts);
        EXPECT_EQ(model.checks(), HostCheck::run(facts));
        // The last argument is the disk floor. It is empty here because no machine has been made,
        // so nothing limits how small the disk may be.
        MachineSize expected =
            stored ? MachineSize{3, 6, 50}
                   : RoomForVesk::plan(ComputerKind::dedicated, facts.memoryBytes, facts.cpuCount,
                                       facts.freeDiskBytes, std::nullopt)
                         .recommended;
        EXPECT_EQ(model.size(), expected);
    }
}

TEST(HostChecksTest, TheQuietCheckNeverOverlapsTheStepAndAddsNoStepOfItsOwn) {
    ModelWorld world;
    world.macFacts->facts = soundDesktop();
    AppModel& model = world.make();

    // While the step's own check runs, nothing is read.
    AppModelAccess(model).step(SetupStep::check, StepState::running("Looking at this Mac"));
    // The world has sound facts ready to be read, so facts that stay empty show that the refresh
    // gave way to the running step.
    test::finish(model, model.refreshChecks());
    EXPECT_FALSE(model.facts());
    EXPECT_TRUE(model.checks().empty());

    // Before any check: facts and checks, but no step.
    ModelWorld fresh;
    fresh.macFacts->facts = soundDesktop();
    AppModel& other = fresh.make();
    // Unlike runChecks, the quiet check must not plan a size, so the value from before it is kept
    // for comparison.
    MachineSize before = other.size();
    test::finish(other, other.refreshChecks());
    EXPECT_EQ(other.facts(), soundDesktop());
    EXPECT_EQ(other.checks(), HostCheck::run(soundDesktop()));
    EXPECT_FALSE(other.steps().contains(SetupStep::check));
    EXPECT_EQ(other.size(), before);

    // After a failed check, fixing the Mac moves the step straight to its new state.
    AppModelAccess(other).step(SetupStep::check,
                               StepState::failed("This Mac cannot run Vesk yet. See below."));
    // The facts are still the sound ones. A failed step that already exists is brought up to date,
    // while a missing one, as above, is not created.
    test::finish(other, other.refreshChecks());
    EXPECT_EQ(other.steps().at(SetupStep::check), StepState::done("Ready"));
}

TEST(HostChecksTest, TheKindIsThePersonsChoiceElseShapedByTheBattery) {
    struct Case {
        const char* name;
        std::optional<ComputerKind> chosen;
        std::optional<std::optional<bool>> laptop; // absent: no facts at all
        bool battery;
        ComputerKind kind;
    };
    // The two empty laptop values differ. std::nullopt leaves the outer optional empty, so no
    // facts are read at all, while std::optional<bool>() fills it with an unknown answer: facts
    // are read, but they do not say whether this is a laptop. The server row has both a laptop and
    // a battery, which alone would give shared, so only the choice can explain its result.
    const Case cases[] = {
        {"chosen server", ComputerKind::server, std::optional<bool>(true), true,
         ComputerKind::server},
        {"laptop", std::nullopt, std::optional<bool>(true), false, ComputerKind::shared},
        {"battery", std::nullopt, std::optional<bool>(false), true, ComputerKind::shared},
        {"desktop", std::nullopt, std::optional<bool>(false), false, ComputerKind::dedicated},
        {"unknown laptop", std::nullopt, std::optional<bool>(), false, ComputerKind::dedicated},
        {"no facts", std::nullopt, std::nullopt, false, ComputerKind::dedicated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        HostFacts facts = soundDesktop();
        if (c.laptop) {
            facts.isLaptop = *c.laptop;
        }
        facts.sleep.hasBattery = c.battery;
        world.macFacts->facts = facts;
        AppModel& model = world.make();
        if (c.chosen) {
            DesiredState desired;
            desired.computerKind = c.chosen;
            AppModelAccess(model).desired(desired);
        }
        // Without this refresh the model holds no facts, even though the world has some. That is
        // the last row, where the kind falls back to dedicated.
        if (c.laptop) {
            test::finish(model, model.refreshChecks());
        }
        EXPECT_EQ(model.kind(), c.kind);
    }
}

TEST(HostChecksTest, TheRoomHasADiskFloorOnlyForAMachineThatIsMade) {
    struct Case {
        const char* name;
        bool setupDone;
        bool machineFolder;
        bool sizeStored;
        std::optional<std::int64_t> floor;
    };
    // The floor needs a stored size and a sign that the machine exists, which is either its folder
    // or a finished setup. The 120 is the third number of the size stored below. With the folder
    // but no size there is nothing to take a floor from.
    const Case cases[] = {
        {"before setup, no machine, size stored", false, false, true, std::nullopt},
        {"before setup, machine made, size stored", false, true, true, 120},
        {"before setup, machine made, no size", false, true, false, std::nullopt},
        {"set up, folder not looked at", true, false, true, 120},
    };
    HostFacts facts = soundDesktop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        AppModel& model = world.make();
        // The folder appears after the model was made, so a look taken only at construction would
        // miss it and the second row would lose its floor.
        if (c.machineFolder) {
            std::filesystem::create_directories(world.paths().colimaHome() / "_lima" /
                                                "colima-vesk");
        }
        DesiredState desired;
        desired.setupDone = c.setupDone;
        if (c.sizeStored) {
            desired.size = MachineSize{4, 8, 120};
        }
        AppModelAccess(model).desired(desired);
        EXPECT_EQ(model.room(ComputerKind::shared, facts),
                  RoomForVesk::plan(ComputerKind::shared, facts.memoryBytes, facts.cpuCount,
                                    facts.freeDiskBytes, c.floor));
    }

    // No facts anywhere: this computer's memory and processors, and no free disk.
    ModelWorld world;
    AppModel& model = world.make();
    // Memory or processors that cannot be read count as 0 on both sides, so the comparison also
    // holds on a computer where the probe gives nothing.
    EXPECT_EQ(model.room(ComputerKind::dedicated),
              RoomForVesk::plan(ComputerKind::dedicated, HostProbe::physicalMemory().value_or(0),
                                HostProbe::processorCount().value_or(0), 0, std::nullopt));
    // The model's own facts stand in when none are given.
    world.macFacts->facts = facts;
    // The facts set just above reach the model only through this refresh; after it, room must plan
    // with them and no longer with the probe's values.
    test::finish(model, model.refreshChecks());
    EXPECT_EQ(model.room(ComputerKind::dedicated),
              RoomForVesk::plan(ComputerKind::dedicated, facts.memoryBytes, facts.cpuCount,
                                facts.freeDiskBytes, std::nullopt));
}

} // namespace
} // namespace vesk
