#include "app/model/AppModel.h"
#include "core/releases/ReleaseStore.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace setup_run_test {
namespace {

namespace fs = std::filesystem;
using test::ModelWorld;
using ::testing::Contains;
using ::testing::Not;

// In the order the run takes them; a run from nothing must record exactly this list.
constexpr SetupStep runSteps[] = {SetupStep::check, SetupStep::tools, SetupStep::machine,
                                  SetupStep::boot, SetupStep::stack};

// A model whose setup steps are stand-ins: each records that it ran and whether the change lock
// was held meanwhile, then leaves its step as the case says or fails with the case's words.
struct RunWorld {
    ModelWorld world;
    AppModel* model = nullptr;
    std::vector<SetupStep> ran;
    std::map<SetupStep, bool> lockHeld;
    // The state a step sets for itself on ending. A step not listed here ends as done.
    std::map<SetupStep, StepState> leaves;
    // Wins over the state above: a step listed here throws before it sets any state.
    std::map<SetupStep, std::string> fails;
    // A step that waits this long on the model's clock before it ends.
    std::map<SetupStep, double> takes;

    AppModel& make() {
        model = &world.make();
        for (SetupStep step : runSteps) {
            AppModelAccess(*model).standIn(step, [this, step]() -> QCoro::Task<> {
                // Recorded before any wait or failure, so a step that fails or is still waiting
                // counts as having run.
                ran.push_back(step);
                // A second lock on the same file, tried without waiting: getting it means nobody
                // held it. That shows what the run does from outside, without asking the model.
                FileLock probe(world.paths().lockFile());
                bool free = probe.lock(0);
                lockHeld[step] = !free;
                // Given back at once, so that the probe itself does not keep the lock through the
                // wait below.
                probe.unlock();
                if (auto wait = takes.find(step); wait != takes.end()) {
                    // Parks the step until the test moves the clock on, which lets a test look at
                    // a run that is half done.
                    co_await world.clock->sleep(wait->second);
                }
                if (auto failure = fails.find(step); failure != fails.end()) {
                    // Carries the words out of the step. The run turns them into the failed state,
                    // the last error and the log line that the cases check.
                    throw SetupError(failure->second);
                }
                auto state = leaves.find(step);
                AppModelAccess(*model).step(step, state != leaves.end() ? state->second
                                                                        : StepState::done("ok"));
            });
        }
        return *model;
    }
};

TEST(SetupRunTest, TheRunTakesEachUnsettledStepInOrderAndStopsAtAFailure) {
    const StepState done = StepState::done("ok");
    const StepState warned = StepState::warning("switched off");
    const StepState failed = StepState::failed("earlier");
    struct Case {
        const char* name;
        // The state of steps before the run; those left out stay as a new model has them.
        std::map<SetupStep, StepState> before;
        std::map<SetupStep, StepState> leaves;
        std::map<SetupStep, std::string> fails;
        std::vector<SetupStep> ran;
        bool setUpDone;
        std::optional<std::string> lastError;
        std::vector<std::string> log;
    };
    using S = SetupStep;
    // Done and warning both count as settled and are skipped, while a step that failed earlier is
    // taken again. A run stops when a step throws or leaves itself failed. It goes on past a step
    // left running or waiting for the person, and the latter still counts as set up. A check that
    // ends as failed without throwing leaves no last error and no log line.
    const Case cases[] = {
        {"every step settled",
         {{S::check, warned},
          {S::tools, done},
          {S::machine, done},
          {S::boot, warned},
          {S::stack, done}},
         {},
         {},
         {},
         true,
         std::nullopt,
         {}},
        {"from nothing",
         {},
         {},
         {},
         {S::check, S::tools, S::machine, S::boot, S::stack},
         true,
         std::nullopt,
         {}},
        {"the check fails again",
         {{S::check, StepState::failed("This Mac cannot run Vesk yet. See below.")}},
         {{S::check, StepState::failed("This Mac cannot run Vesk yet. See below.")}},
         {},
         {S::check},
         false,
         std::nullopt,
         {}},
        {"the tools step fails",
         {{S::machine, done}},
         {},
         {{S::tools, "No connection."}},
         {S::check, S::tools},
         false,
         "No connection.",
         {"Download Vesk's own tools failed: No connection."}},
        {"a second run after a failed machine step",
         {{S::check, done}, {S::tools, done}, {S::machine, failed}},
         {},
         {},
         {S::machine, S::boot, S::stack},
         true,
         std::nullopt,
         {}},
        {"the boot step settled as a warning",
         {{S::check, done}, {S::tools, done}, {S::machine, done}, {S::boot, warned}},
         {},
         {},
         {S::stack},
         true,
         std::nullopt,
         {}},
        {"the stack leaves the person's turn",
         {{S::check, done}, {S::tools, done}, {S::machine, done}, {S::boot, done}},
         {{S::stack, StepState::yourTurn("Press Start Vesk")}},
         {},
         {S::stack},
         true,
         std::nullopt,
         {}},
        {"a step that leaves itself running",
         {{S::check, done}, {S::tools, done}},
         {{S::machine, StepState::running("still")}},
         {{S::stack, "Vesk did not start."}},
         {S::machine, S::boot, S::stack},
         false,
         "Vesk did not start.",
         {"Run Vesk on this Mac failed: Vesk did not start."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunWorld run;
        run.leaves = c.leaves;
        run.fails = c.fails;
        AppModel& model = run.make();
        // A repair under way from the start shows that only a run that gets to its end clears it.
        AppModelAccess(model).repair(Repair::repairing("The database has stopped."));
        for (const auto& [step, state] : c.before) {
            AppModelAccess(model).step(step, state);
        }
        test::finish(model, model.setUp());

        EXPECT_EQ(run.ran, c.ran);
        for (SetupStep step : c.ran) {
            // The check only reads facts; every other step holds the change lock while it runs.
            EXPECT_EQ(run.lockHeld[step], step != S::check) << rawValue(step);
        }
        EXPECT_EQ(model.desired().setupDone, c.setUpDone);
        // Checked on disk as well as in memory, because the mark has to last beyond this model.
        EXPECT_EQ(DesiredState::load(run.world.paths()).setupDone, c.setUpDone);
        EXPECT_EQ(model.repair(),
                  c.setUpDone ? Repair::nothing() : Repair::repairing("The database has stopped."));
        EXPECT_EQ(model.lastError(), c.lastError);
        // The log names the step by its title and then gives the words it failed with.
        EXPECT_EQ(run.world.appLog(), c.log);
        for (const auto& [step, words] : c.fails) {
            EXPECT_EQ(model.steps().at(step), StepState::failed(words));
        }
        // The lock is free again once the run is over.
        FileLock after(run.world.paths().lockFile());
        // Also covers the runs in which a step threw: the lock must not stay behind after a
        // failure.
        EXPECT_TRUE(after.lock(0));
    }
}

TEST(SetupRunTest, TheEndReadsTheFirstRunAndAccountsOnlyWithoutTheSetupInterface) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "no setup interface" : "setup interface");
        RunWorld run;
        AppModel& model = run.make();
        // With every step settled the run has none to take, so the commands counted below come
        // from its end alone.
        for (SetupStep step : runSteps) {
            AppModelAccess(model).step(step, StepState::done("ok"));
        }
        AppModelAccess(model).setupAPIMissing(missing);
        // The position in the fake runner's record before the run; kindsSince looks only at the
        // commands after it, leaving out those from making the model.
        const std::size_t before = run.world.fakeRunner->commands().size();
        test::finish(model, model.setUp());
        std::vector<std::string> kinds = test::kindsSince(*run.world.fakeRunner, before);
        if (missing) {
            // Without the interface the model has to find out for itself, with commands for the
            // first run and for codex.
            EXPECT_THAT(kinds, Contains("firstRun"));
            EXPECT_THAT(kinds, Contains("codex"));
        } else {
            // The setup interface is asked instead (its first-run code read for the call).
            EXPECT_THAT(kinds, Not(Contains("firstRun")));
            EXPECT_THAT(kinds, Not(Contains("codex")));
        }
        EXPECT_TRUE(model.desired().setupDone);
    }
}

TEST(SetupRunTest, AStepWaitsForTheLockAtMost120SecondsThenRunsWithoutIt) {
    RunWorld run;
    AppModel& model = run.make();
    // Plays another process that holds the change lock for the whole test, so the step can never
    // get it.
    FileLock daemon(run.world.paths().lockFile());
    ASSERT_TRUE(daemon.lock(0));
    const double start = run.world.clock->now();
    // Runs one step directly, without the rest of the setup run.
    test::finish(model, model.run(SetupStep::boot));
    EXPECT_EQ(run.ran, std::vector<SetupStep>{SetupStep::boot});
    // Both bounds are read from the model's clock: at least the full 120 seconds, and less than
    // one more, so a second wait or a long pause between tries would fail.
    EXPECT_GE(run.world.clock->now() - start, 120);
    EXPECT_LT(run.world.clock->now() - start, 121);
    // The daemon keeps its lock.
    FileLock other(run.world.paths().lockFile());
    EXPECT_FALSE(other.lock(0));
}

TEST(SetupRunTest, ASecondRunWhileOneIsUnderWayReturnsAtOnce) {
    RunWorld run;
    // Keeps the run inside its second step, so the calls below meet it while it is under way.
    run.takes[SetupStep::tools] = 30;
    AppModel& model = run.make();
    QCoro::Task<> first = model.setUp();
    // Lets the first run go as far as it can, which is to the wait in the tools step.
    test::settle(model);
    EXPECT_FALSE(first.isReady());
    EXPECT_TRUE(model.settingUp());

    // Neither a second setup nor a repair may start steps of its own. The clock stands still here,
    // so a call that waited for the first run would not come back.
    test::finish(model, model.setUp());
    test::finish(model, model.repairNow());
    EXPECT_EQ(run.ran, (std::vector<SetupStep>{SetupStep::check, SetupStep::tools}));

    // Exactly the time the step waits; the first run then goes on by itself through the remaining
    // three steps.
    run.world.clock->advance(30);
    test::finish(model, std::move(first));
    EXPECT_FALSE(model.settingUp());
    EXPECT_EQ(run.ran.size(), 5u);
    EXPECT_TRUE(model.desired().setupDone);
}

// The stand-in Mac's programs for real; launchd, which this machine lacks, has the item loaded.
class StandInRunner final : public ProcessRunner {
public:
    CommandResult run(const Command& command) override {
        // Compares the file name alone, so the program is caught whichever folder it is called
        // from.
        if (command.executable.filename() == "launchctl") {
            return {0, "", "", false};
        }
        return real_.run(command);
    }

private:
    SystemRunner real_;
};

// From nothing on the stand-in Mac: the check, the tools already in place, a machine made from
// the app's own release, the start-at-boot item behind the password prompt; the stack step is not
// built yet, so setup does not count as done.
TEST(SetupRunTest, OnTheStandInMacARunGetsFromNothingToAStartedVesk) {
    ModelWorld world;
    test::StandInMac mac(world.home);
    mac.onUp("core", test::ServiceLook::healthy());
    // Replaces the fake runner and must be set before the model is made below.
    world.runner = std::make_shared<StandInRunner>();
    // The first release the app carries; its core service runs the base image.
    nlohmann::json first = test::ReleasePayload::base();
    // The compose text takes its image names from the payload itself, so the two agree. The core
    // service gets the image listed under "base".
    first["compose"] = "services:\n  core:\n    image: " + first["images"]["base"].get<std::string>() +
                       "\n  code:\n    image: " + first["images"]["code"].get<std::string>() +
                       "\n  postgres:\n    image: " +
                       first["images"]["postgres"].get<std::string>() + "\n";
    // The compose text was changed after the payload was built, so it is sealed again here, before
    // the next line signs the document.
    test::ReleasePayload::reseal(first);
    world.bundle->document =
        world.home.write("bundle/release.json", test::ReleaseSigner().document(first));
    HostFacts facts;
    facts.macOSMajor = 14;
    facts.appleSilicon = true;
    facts.virtualizationAvailable = true;
    // The cast comes before the shift because 16 << 30 does not fit an int; the result is
    // 17179869184 bytes, or 16 GiB. The free disk space below is built the same way.
    facts.memoryBytes = std::uint64_t{16} << 30;
    facts.cpuCount = 8;
    facts.freeDiskBytes = std::uint64_t{200} << 30;
    facts.appPath = "/Applications/Vesk for Mac.app";
    facts.userName = "pat";
    world.macFacts->facts = facts;
    fs::path item = world.bootItemFile;
    // Does what the approved admin command would do: the boot item exists only after the prompt
    // was accepted. The path is captured by value, so the function does not depend on the local
    // variable.
    world.admin->onOk = [item](const std::string&) {
        fs::create_directories(item.parent_path());
        std::ofstream(item) << "<plist/>\n";
    };
    AppModel& model = world.make();
    test::finish(model, model.setUp());

    EXPECT_TRUE(model.steps().at(SetupStep::check).settled());
    EXPECT_TRUE(model.steps().at(SetupStep::tools).settled());
    EXPECT_TRUE(model.steps().at(SetupStep::machine).settled());
    // Stricter than the three checks above: settled would let a warning through, but here the boot
    // item must really be in place.
    EXPECT_EQ(model.steps().at(SetupStep::boot).which, StepState::Case::done);
    // The last step ends as done and carries the address of Vesk's page, so the run reaches its
    // end and is saved as set up below.
    EXPECT_EQ(model.steps().at(SetupStep::stack),
              StepState::done("Vesk's page is at http://127.0.0.1:8420/"));
    EXPECT_TRUE(mac.machineExists());
    // Read back from disk after the run, so the size, the wish to run and the started stack are
    // what a later start of the app would find.
    const DesiredState saved = DesiredState::load(world.paths());
    EXPECT_EQ(saved.size, model.size());
    EXPECT_TRUE(saved.setupDone);
    EXPECT_EQ(saved.startedStack, true);
    EXPECT_EQ(saved.want, DesiredState::Want::running);
    // The whole setup may ask for the password once and no more.
    EXPECT_EQ(world.admin->runs().size(), 1u);
    // Opens the store afresh with the app's own keys and registries, so the release counts as
    // current only if it was really stored.
    EXPECT_TRUE(ReleaseStore(world.paths(), ReleaseCheck::trustedKeys(), AppInfo::version,
                             ReleaseCheck::registries())
                    .current());
    EXPECT_FALSE(model.lastError().has_value());
    EXPECT_TRUE(model.release().has_value());
}

} // namespace
} // namespace setup_run_test
} // namespace vesk
