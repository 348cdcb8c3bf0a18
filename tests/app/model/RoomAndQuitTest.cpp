/*
 * Checks how the model sets the size and kind of Vesk's machine, keeps the FileVault choice, and
 * stops Vesk when the app quits. The size and FileVault tests place the Mac's facts directly and
 * compare the model with the saved state and the log. Most quit tests hold a core restart at its
 * command, ask to quit meanwhile, let the restart end and then advance the fake clock so that the
 * waiting quit looks again. That order matters, because a quit asked for while nothing runs would
 * not have to wait.
 */
#include "tests/app/model/OperationWorld.h"
#include "tests/app/support/LookMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <thread>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::OperationWorld;

// Unsigned and 64 bits wide, so products fit: 500 times this is 536,870,912,000, far more than 32
// bits hold.
constexpr std::uint64_t GiB = 1ull << 30;

// Leaving fileVaultOn out stands for facts that were read without learning whether FileVault is
// on.
HostFacts desktop(std::optional<bool> fileVaultOn = std::nullopt) {
    HostFacts facts;
    facts.macOSMajor = 15;
    facts.appleSilicon = true;
    facts.virtualizationAvailable = true;
    facts.memoryBytes = 32 * GiB;
    facts.cpuCount = 10;
    facts.freeDiskBytes = 500 * GiB;
    facts.fileVaultOn = fileVaultOn;
    facts.isLaptop = false;
    return facts;
}

TEST(RoomAndQuitTest, TheSlidersStayInsideTheKindsRanges) {
    OperationWorld o;
    AppModel& model = o.make();
    AppModelAccess(model).facts(desktop());
    const RoomForVesk plan = model.room(model.kind());
    // The range needs some width, or a value held at the top could not be told from one left at
    // the bottom.
    ASSERT_LT(plan.cpuRange.lower, plan.cpuRange.upper);
    struct Case {
        std::optional<std::int64_t> cpus, memory, disk;
        MachineSize after;
    };
    const MachineSize low{plan.cpuRange.lower, plan.memoryRange.lower, plan.diskRange.lower};
    // Values outside a range move to its nearer end, and nullopt leaves a value as it was. So -3
    // processors, 0 memory and 1 storage all rise to the lower ends, while 5 processors too many
    // fall back to the upper end with the other two still low.
    const Case cases[] = {
        {plan.cpuRange.upper + 5, std::nullopt, std::nullopt,
         {plan.cpuRange.upper, low.memoryGiB, low.diskGiB}},
        {-3, 0, 1, low},
        {std::nullopt, plan.memoryRange.upper + 1, plan.diskRange.upper + 1000,
         {low.cpus, plan.memoryRange.upper, plan.diskRange.upper}},
    };
    for (const Case& c : cases) {
        // Puts all three back to the lower ends, so one case's result does not leak into the next.
        model.setRoom(low.cpus, low.memoryGiB, low.diskGiB);
        model.setRoom(c.cpus, c.memory, c.disk);
        EXPECT_EQ(model.size(), c.after);
    }
    EXPECT_TRUE(o.log().empty());

    // Nothing moved: a stored size beyond the ranges is still brought into them.
    DesiredState desired = model.desired();
    desired.size = MachineSize{1000, 1000, 100000};
    desired.save(o.world.paths());
    // A new model is needed for the oversized figures to come from the saved state. The plan is a
    // copy, so it still serves for the comparison.
    AppModel& again = o.make();
    AppModelAccess(again).facts(desktop());
    again.setRoom(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(again.size(),
              (MachineSize{plan.cpuRange.upper, plan.memoryRange.upper, plan.diskRange.upper}));
}

TEST(RoomAndQuitTest, ChoosingAKindTakesItsRecommendedSizeAndSavesTheKind) {
    OperationWorld o;
    AppModel& model = o.make();
    AppModelAccess(model).facts(desktop());
    // A size picked by hand beforehand, which choosing the kind must replace. Setting it logs
    // nothing, so the log below holds a single line.
    model.setRoom(3, 5, 200);
    model.chooseKind(ComputerKind::shared);
    const MachineSize size = model.room(ComputerKind::shared).recommended;
    EXPECT_EQ(model.size(), size);
    EXPECT_EQ(DesiredState::load(o.world.paths()).computerKind, ComputerKind::shared);
    EXPECT_EQ(model.kind(), ComputerKind::shared);
    EXPECT_EQ(o.log(), std::vector<std::string>{
                           "Room for Vesk: shared, " + std::to_string(size.cpus) + " processors, " +
                           std::to_string(size.memoryGiB) + " GB memory, " +
                           std::to_string(size.diskGiB) + " GB storage"});
}

TEST(RoomAndQuitTest, FileVaultNeedsAChangeOnlyWhenBothAreKnownAndDiffer) {
    using C = FileVaultChoice;
    struct Case {
        std::optional<HostFacts> facts;
        std::optional<C> chosen;
        std::optional<C> now;
        bool needsChange;
    };
    // The first two cases have a choice but no known FileVault state, once because no facts were
    // read and once because the facts lack it. The third knows the state but has no choice.
    const Case cases[] = {
        {std::nullopt, C::on, std::nullopt, false},
        {desktop(std::nullopt), C::on, std::nullopt, false},
        {desktop(false), std::nullopt, C::off, false},
        {desktop(false), C::on, C::off, true},
        {desktop(false), C::off, C::off, false},
        {desktop(true), C::off, C::on, true},
        {desktop(true), C::on, C::on, false},
    };
    for (const Case& c : cases) {
        OperationWorld o;
        AppModel& model = o.make();
        AppModelAccess(model).facts(c.facts);
        if (c.chosen) {
            model.chooseFileVault(*c.chosen);
            // The choice is saved and logged even when it matches the Mac and nothing needs to
            // change.
            EXPECT_EQ(DesiredState::load(o.world.paths()).fileVault, c.chosen);
            EXPECT_EQ(o.log(), std::vector<std::string>{std::string(
                                   "After a power cut: the person chose ") +
                               (*c.chosen == C::on ? "FileVault on" : "FileVault off")});
        }
        EXPECT_EQ(model.fileVaultNow(), c.now);
        EXPECT_EQ(model.fileVaultNeedsChange(), c.needsChange);
    }
}

TEST(RoomAndQuitTest, QuittingBeforeSetupLeavesTheStateAlone) {
    OperationWorld o(false, DesiredState::Want::running);
    AppModel& model = o.make();
    // Comparing the file's bytes catches a change in any field, not just in those a test thinks to
    // look at.
    const std::string before = o.bytes(o.world.paths().support() / "state.json");
    // Counted after make, whose first look has already run commands; quitting must add none.
    const std::size_t commands = o.runner().commands().size();
    test::finish(model, model.stopForQuit());
    EXPECT_EQ(o.bytes(o.world.paths().support() / "state.json"), before);
    EXPECT_EQ(o.runner().commands().size(), commands);
    EXPECT_TRUE(o.log().empty());
}

TEST(RoomAndQuitTest, QuittingDuringAnOperationWaitsForItThenStops) {
    OperationWorld o(true, DesiredState::Want::running);
    // The start-at-boot item is on, so the model's own watchdog stays out of the way.
    o.world.writeBootItem();
    test::LookMac mac;
    mac.services = test::healthyServices;
    test::script(o.runner(), mac);
    AppModel& model = o.make();
    o.watching->hold(" restart core");
    QCoro::Task<> restart = model.restart("core");
    QDeadlineTimer deadline(120000);  // a guard only: a busy machine can be slow
    // The held command blocks the thread it runs on, so it cannot be this one. Events are
    // processed here to let the restart get as far as that command.
    while (!o.watching->holding() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(o.watching->holding());

    QCoro::Task<> quit = model.stopForQuit();
    EXPECT_FALSE(quit.isReady());
    // The waiting quit must not store its wish to stop yet, as the restart is still running under
    // the old one.
    EXPECT_EQ(DesiredState::load(o.world.paths()).want, DesiredState::Want::running);

    o.watching->release();
    test::finish(model, std::move(restart));
    // The quit pauses on the fake clock between its looks, so without this step it would not
    // notice that the restart is over.
    o.world.clock->advance(1);
    test::finish(model, std::move(quit));

    std::vector<std::string> titles;
    for (const std::string& line : o.log()) {
        // Cuts each line at its first colon, so an operation's start and end lines give the same
        // title; a line without a colon stays whole.
        titles.push_back(line.substr(0, line.find(':')));
    }
    // Both restart lines come before the quit's own, and the containers are stopped before the
    // machine they run in.
    EXPECT_EQ(titles, (std::vector<std::string>{"Restarting core", "Restarting core",
                                                "Quit Vesk for Mac", "Stopping Vesk's containers",
                                                "Stopping Vesk's containers",
                                                "Stopping the Linux machine",
                                                "Stopping the Linux machine"}));
    DesiredState stored = DesiredState::load(o.world.paths());
    EXPECT_EQ(stored.want, DesiredState::Want::stopped);
    EXPECT_EQ(stored.stoppedByQuit, true);
    EXPECT_FALSE(model.busy());
}

// A set-up Vesk whose core restart is held at its command, so that a quit arrives mid-operation.
struct HeldRestart {
    HeldRestart() {
        o.world.writeBootItem();
        test::LookMac mac;
        mac.services = test::healthyServices;
        test::script(o.runner(), mac);
    }
    AppModel& start() {
        AppModel& model = o.make();
        // Set after make, so the model's first look is over, and before the restart, so its
        // command cannot slip past.
        o.watching->hold(" restart core");
        restart.emplace(model.restart("core"));
        QDeadlineTimer deadline(120000);  // a guard only: a busy machine can be slow
        while (!o.watching->holding() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(o.watching->holding());
        return model;
    }
    // Lets the restart end and the quits' waits see it.
    void release(AppModel& model) {
        // The restart has to finish before the clock moves; otherwise the waiting quits would
        // look, find it still running and pause again.
        o.watching->release();
        test::finish(model, std::move(*restart));
        o.world.clock->advance(1);
    }
    std::size_t lines(const std::string& title) const {
        std::size_t count = 0;
        for (const std::string& line : o.log()) {
            // Searching backwards from position 0 matches at the start of the line only, so the
            // title is a prefix: "Stopping" counts the lines of every stop.
            count += line.rfind(title, 0) == 0;
        }
        return count;
    }

    OperationWorld o{true, DesiredState::Want::running};
    // Declared after the world, so it is destroyed first and the task does not outlive what it
    // works on.
    std::optional<QCoro::Task<>> restart;
};

TEST(RoomAndQuitTest, TwoQuitsDuringAnOperationStopVeskOnce) {
    HeldRestart held;
    AppModel& model = held.start();
    QCoro::Task<> first = model.stopForQuit();
    QCoro::Task<> second = model.stopForQuit();
    held.release(model);
    test::finish(model, std::move(first));
    test::finish(model, std::move(second));
    EXPECT_EQ(held.lines("Quit Vesk for Mac"), 1u);
    // The stop's own lines: one at its start and one at its end.
    EXPECT_EQ(held.lines("Stopping the Linux machine"), 2u);
    EXPECT_EQ(DesiredState::load(held.o.world.paths()).want, DesiredState::Want::stopped);

    // The second request, made while the first stops, ends with it and not before.
    HeldRestart again;
    AppModel& other = again.start();
    QCoro::Task<> stopping = other.stopForQuit();
    QCoro::Task<> waiting = other.stopForQuit();
    EXPECT_FALSE(waiting.isReady());
    again.release(other);
    // Finishes the second request first. Both stop lines being there already shows that it waited
    // for the first one's stop to end.
    test::finish(other, std::move(waiting));
    EXPECT_EQ(again.lines("Stopping the Linux machine"), 2u);
    test::finish(other, std::move(stopping));
}

TEST(RoomAndQuitTest, AQuitThatWaitedForARemovalStopsNothing) {
    HeldRestart held;
    AppModel& model = held.start();
    QCoro::Task<> quit = model.stopForQuit();
    // What ran meanwhile removed Vesk: its end leaves setup not done.
    DesiredState removed = model.desired();
    removed.setupDone = false;
    // Gives the waiting quit a changed state, so it must look at setupDone again after its wait
    // instead of trusting what it saw when asked.
    model.showDesired(removed);
    const std::size_t commands = held.o.runner().commands().size();
    held.release(model);
    // Counted after the release, since the restart may still run commands as it ends; from here on
    // the quit must add none.
    const std::size_t afterRestart = held.o.runner().commands().size();
    test::finish(model, std::move(quit));
    EXPECT_EQ(held.lines("Quit Vesk for Mac"), 0u);
    EXPECT_EQ(held.lines("Stopping"), 0u);
    EXPECT_GE(afterRestart, commands);
    EXPECT_EQ(held.o.runner().commands().size(), afterRestart) << "no stop ran";
    // The mark may never have been written, and an unset one counts as not stopped by a quit.
    EXPECT_FALSE(DesiredState::load(held.o.world.paths()).stoppedByQuit.value_or(false));
}

} // namespace
} // namespace vesk
