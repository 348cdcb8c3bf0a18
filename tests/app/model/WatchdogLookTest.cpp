/*
 * Runs the model's repeated look on a clock the test moves by hand and checks what its watchdog
 * does to the containers on a scripted runner. Each test installs a release, scripts the runner's
 * answers, puts the tools in place and saves the wish to run, and only then makes the model. It
 * then moves the clock and counts the commands of one kind. The tests cover giving up on a failing
 * service, a change lock held elsewhere, a setup run under way and looks that overlap.
 */
#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace vesk {
namespace {

using test::FakeRunner;
using test::ModelWorld;

// Only the worker is unhealthy, so the list of services given up on can be compared with exactly
// one name.
const char* unhealthyWorker =
    R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"healthy"},)"
    R"({"Service":"keyproxy","Name":"vesk-keyproxy-1","State":"running","Health":"healthy"},)"
    R"({"Service":"postgres","Name":"vesk-postgres-1","State":"running","Health":"healthy"},)"
    R"({"Service":"worker","Name":"vesk-worker-1","State":"running","Health":"unhealthy"}])";

// Counts from the start of the runner's record, so a result covers the whole test so far: 0 at one
// point and 1 later means a single command in between.
std::size_t count(const FakeRunner& runner, const char* kind) {
    std::size_t n = 0;
    for (const std::string& k : test::kindsSince(runner, 0)) {
        n += k == kind;
    }
    return n;
}

// The wish travels through the saved file, so the tests call this before they make the model.
void wantRunning(const ModelWorld& world) {
    DesiredState desired;
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    desired.save(world.paths());
}

TEST(WatchdogLookTest, WithTheItemOffTheModelRestartsAndGivesUpLikeTheDaemon) {
    ModelWorld world;
    world.installRelease();
    test::script(*world.fakeRunner, {true, true, unhealthyWorker, ""});
    world.installTools();
    wantRunning(world);
    AppModel& model = world.make();
    // Stops at the look that gives up. The bound of 40 lets a model that never gives up fail the
    // check below instead of looping for ever.
    for (int look = 0; look < 40 && model.givenUp().empty(); ++look) {
        world.clock->advance(AppModel::lookPause);
    }
    EXPECT_EQ(model.givenUp(), std::vector<std::string>{"worker"});
    // Five restarts over the whole run, then no more.
    EXPECT_EQ(count(*world.fakeRunner, "restart"), 5u);
    std::vector<std::string> log = world.appLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "worker keeps failing its health check; not restarting it again for an "
                        "hour. Its log says why."),
              log.end());
    EXPECT_EQ(model.repair().which, Repair::Case::repair);
}

TEST(WatchdogLookTest, TheWatchdogWaitsItsTurnWhileAnotherHoldsTheChangeLock) {
    ModelWorld world;
    world.installRelease();
    test::script(*world.fakeRunner,
                 {true, true, R"([{"Service":"core","Name":"vesk-core-1","State":"running"}])", ""});
    world.installTools();
    wantRunning(world);
    // A vesk-hostd command run by hand holds the lock from its own descriptor.
    auto other = std::make_unique<FileLock>(world.paths().lockFile());
    ASSERT_TRUE(other->lock(0));
    AppModel& model = world.make();
    // Each look waits a second of model time for the lock before it lets the turn go.
    for (int step = 0; step < 100 && model.looks() < 4; ++step) {
        world.clock->advance(1);
    }
    EXPECT_EQ(model.looks(), 4);
    // A look that misses the lock still counts as a look; only the start of the containers is left
    // out.
    EXPECT_EQ(count(*world.fakeRunner, "up"), 0u);

    // Destroying the FileLock gives the lock up, so the next look gets its turn and starts the
    // containers once.
    other.reset();
    world.clock->advance(AppModel::lookPause);
    EXPECT_EQ(count(*world.fakeRunner, "up"), 1u);
}

TEST(WatchdogLookTest, TheWatchdogLeavesTheStackAloneWhileASetupRunIsUnderWay) {
    ModelWorld world;
    world.installRelease();
    test::script(*world.fakeRunner,
                 {true, true, R"([{"Service":"core","Name":"vesk-core-1","State":"running"}])", ""});
    world.installTools();
    wantRunning(world);
    AppModel& model = world.make(false);
    // Set before the first settle, so the model's first look already finds a setup run under way.
    AppModelAccess(model).settingUp(true);
    test::settle(model);
    for (int look = 0; look < 4; ++look) {
        world.clock->advance(AppModel::lookPause);
    }
    EXPECT_GE(model.looks(), 4);
    EXPECT_EQ(count(*world.fakeRunner, "up"), 0u);

    // With the flag gone, a single further look is enough to start the containers.
    AppModelAccess(model).settingUp(false);
    world.clock->advance(AppModel::lookPause);
    EXPECT_EQ(count(*world.fakeRunner, "up"), 1u);
}

TEST(WatchdogLookTest, OverlappingLooksDoNotBothAct) {
    ModelWorld world;
    world.installRelease();
    // Starting the containers takes until the test lets it end.
    struct Gate final : ProcessRunner {
        FakeRunner& inner;
        // Atomic because the gate waits on another thread than the test's: if it blocked this one,
        // the loop below could never open it.
        std::atomic<bool> starting{false};
        std::atomic<bool> release{false};
        explicit Gate(FakeRunner& inner) : inner(inner) {}
        CommandResult run(const Command& command) override {
            // Only this kind waits; the commands of the other two looks pass, so those looks can
            // finish.
            if (test::kind(command) == "up") {
                starting = true;
                while (!release) {
                    QThread::msleep(1);
                }
            }
            return inner.run(command);
        }
    };
    auto gate = std::make_shared<Gate>(*world.fakeRunner);
    // Put in place before the model is made, so that its commands go through the gate.
    world.runner = gate;
    std::atomic<bool>& starting = gate->starting;
    std::atomic<bool>& release = gate->release;
    test::script(*world.fakeRunner,
                 {true, true, R"([{"Service":"core","Name":"vesk-core-1","State":"running"}])", ""});
    world.installTools();
    wantRunning(world);
    AppModel& model = world.make(false);
    // Three looks at once: the loop's first and two an operation might start.
    auto first = model.refresh();
    auto second = model.refresh();
    // The one that reached the watchdog first is starting the containers; the other two finish
    // their looks meanwhile (a look is counted after its watchdog turn).
    QDeadlineTimer deadline(120000);  // a guard only: a busy machine can be slow
    // Events are handled by hand here because the looks need the event loop to finish. Both
    // conditions must hold: one look inside the gate and two counted.
    while ((!starting || model.looks() < 2) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    // Opened even when the deadline has passed, or the waiting thread would never end.
    release = true;
    EXPECT_EQ(model.looks(), 2);
    test::settle(model);
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(model.looks(), 3);
    EXPECT_EQ(count(*world.fakeRunner, "up"), 1u);
}

} // namespace
} // namespace vesk
