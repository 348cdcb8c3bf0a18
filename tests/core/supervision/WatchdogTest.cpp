/*
 * Feeds hand-built snapshots to a watchdog at chosen times and compares the actions it returns,
 * order included, with exact lists. Most tests are a table of looks that play() runs against a
 * single watchdog, so counts, past restarts and given-up services carry over from one look to the
 * next, and from one play() to the next on the same watchdog. Time is a plain number handed to
 * decide(), so an hour passes without waiting. Snapshots come mostly from up(), which starts with
 * four healthy services and swaps in the entries a test cares about.
 */
#include "core/supervision/Watchdog.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vesk {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WatchdogAction; moved into the helpers' namespace below, it would no longer be picked up and
// failures would lose readable text such as restart(worker).
void PrintTo(const WatchdogAction& action, std::ostream* out) {
    // Indexed by the numeric value of `which`: the names must follow the order of the enumerators,
    // and a new kind needs its name here.
    static const char* const names[] = {"restart", "gaveUp", "startMachine", "startStack"};
    *out << names[static_cast<int>(action.which)];
    if (!action.service.empty()) {
        *out << "(" << action.service << ")";
    }
}

// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace watchdog_test {
namespace {

using Action = WatchdogAction;
using Actions = std::vector<WatchdogAction>;
constexpr auto running = DesiredState::Want::running;
constexpr auto stopped = DesiredState::Want::stopped;
// The order matters: up() lists services in it, the missing-worker case removes the last one, and
// expected actions follow it.
const std::vector<std::string> fourServices{"core", "keyproxy", "postgres", "worker"};

ServiceState entry(const std::string& service, const std::string& state = "running",
                   const std::string& health = "healthy") {
    return ServiceState(service, "", state, health, "", 0);
}

// All four services running and healthy, with the named entries replaced.
Snapshot up(std::vector<ServiceState> changed = {}) {
    // The first flag says the machine is up, the second that Docker is.
    Snapshot seen{true, true, {}};
    for (const std::string& name : fourServices) {
        ServiceState service = entry(name);
        // If `changed` names a service twice, the later entry wins; duplicates in a snapshot have
        // to be added by hand.
        for (const ServiceState& other : changed) {
            if (other.service == name) {
                service = other;
            }
        }
        seen.services.push_back(service);
    }
    // Names outside the four go behind them in the order given, so an extra service is decided
    // last.
    for (const ServiceState& other : changed) {
        bool known = false;
        for (const std::string& name : fourServices) {
            known = known || name == other.service;
        }
        if (!known) {
            seen.services.push_back(other);
        }
    }
    return seen;
}
const Snapshot machineDown{false, false, {}};
const Snapshot dockerDown{true, false, {}};
// Built by up(), which reads fourServices, so these constants must stay below it: globals in one
// file are initialised from top to bottom.
const Snapshot workerUnhealthy = up({entry("worker", "running", "unhealthy")});
const Snapshot workerHealthy = up();

// Filled by position in the tables, so the field order is part of every row. A `now` of 0 means no
// time was given, which lets a row write 0 to reach `want`.
struct Look {
    Snapshot seen;
    Actions expected;
    double now = 0;
    DesiredState::Want want = running;
};

// Plays the looks in order against one watchdog, checking each decision; a look without a time
// comes 20 seconds after the one before.
void play(Watchdog& dog, const std::vector<Look>& looks,
          const std::vector<std::string>& expected = fourServices, double start = 1000) {
    // The start is the time before the first look: from 1000, untimed looks come at 1020, 1040,
    // 1060. A given time also moves the ones after it.
    double now = start;
    for (size_t i = 0; i < looks.size(); ++i) {
        now = looks[i].now != 0 ? looks[i].now : now + 20;
        SCOPED_TRACE("look " + std::to_string(i + 1) + " at " + std::to_string(now));
        // A mismatch does not end the loop, so later looks still run and report under their own
        // number.
        EXPECT_EQ(dog.decide(looks[i].want, looks[i].seen, expected, now), looks[i].expected);
    }
}

// The restart sets the count back to zero, so the next one takes three more unhealthy looks.
TEST(Watchdog, UnhealthyServiceIsRestartedOnLooksThreeAndSix) {
    Watchdog dog;
    const Actions restart{Action::restart("worker")};
    play(dog, {{workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, restart},
               {workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, restart}});
}

// Two unhealthy looks are wiped by "starting" and one more by the empty health, so counting begins
// again at look 6 and reaches three at look 8.
TEST(Watchdog, OtherHealthClearsTheCountButOnlyHealthyForgives) {
    Watchdog dog;
    const Snapshot starting = up({entry("worker", "running", "starting")});
    const Snapshot noCheck = up({entry("worker", "running", "")});
    play(dog, {{workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {starting, {}},
               {workerUnhealthy, {}},
               {noCheck, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, {Action::restart("worker")}}});
}

TEST(Watchdog, GivesUpAfterFiveRestartsWithinTheWindowUntilHealthy) {
    Watchdog dog;
    const Actions restart{Action::restart("worker")};
    std::vector<Look> looks;
    // Looks every 20 seconds: restarts on looks 3, 6, 9, 12 and 15, then the sixth one that falls
    // due becomes one give-up, after which the service is passed over.
    for (int i = 1; i <= 24; ++i) {
        Actions expected;
        if (i % 3 == 0 && i <= 15) {
            expected = restart;
        } else if (i == 18) {
            expected = {Action::gaveUp("worker")};
        }
        looks.push_back({workerUnhealthy, expected});
    }
    // These looks run from 1020 to 1480, which is why the next play starts at 1480. The give-up
    // falls at 1360, with restarts at 1060, 1120, 1180, 1240 and 1300 behind it.
    play(dog, looks);
    EXPECT_EQ(dog.servicesGivenUp(), std::vector<std::string>{"worker"});

    // A healthy look forgives; while the five restarts still lie within the hour, three unhealthy
    // looks give up again at once.
    play(dog,
         {{workerHealthy, {}},
          {workerUnhealthy, {}},
          {workerUnhealthy, {}},
          {workerUnhealthy, {Action::gaveUp("worker")}}},
         fourServices, 1480);
    EXPECT_EQ(dog.servicesGivenUp(), std::vector<std::string>{"worker"});

    // Once the oldest restart (at 1060) is an hour old, one restart is allowed again.
    play(dog, {{workerHealthy, {}, 4659},
               {workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, {Action::restart("worker")}, 4700}});
    // At 4700 the restart of 1060 is 3640 seconds old and drops out, leaving four, one below the
    // limit. The healthy look at 4659 had already lifted the give-up, and the restart does not
    // bring it back.
    EXPECT_TRUE(dog.servicesGivenUp().empty());
}

TEST(Watchdog, WindowEdgeIsStrict) {
    Watchdog dog;
    // With both limits at 1, a single unhealthy look makes a restart due and a single remembered
    // restart blocks it, so the window alone decides. The healthy look at 1099.9 is needed because
    // a given-up service would be passed over at 1100.
    dog.unhealthyLooks = 1;
    dog.maxRestarts = 1;
    dog.window = 100;
    play(dog, {{workerUnhealthy, {Action::restart("worker")}, 1000},
               {workerUnhealthy, {Action::gaveUp("worker")}, 1099.5},
               {workerHealthy, {}, 1099.9},
               // Exactly one window old: it no longer counts.
               {workerUnhealthy, {Action::restart("worker")}, 1100}});
}

// A good look between outages resets the count, so Docker going down again needs two looks of its
// own. The last row has Docker reported up on a machine that is down: its empty service list must
// not lead to a stack start.
TEST(Watchdog, MachineOrDockerDownTwiceStartsTheMachine) {
    Watchdog dog;
    play(dog, {{machineDown, {}},
               {machineDown, {Action::startMachine()}},
               {machineDown, {Action::startMachine()}},
               {workerHealthy, {}},
               {dockerDown, {}},
               {dockerDown, {Action::startMachine()}},
               {workerHealthy, {}},
               {Snapshot{false, true, {}}, {}}});
}

// If the outage kept the two earlier looks, the restart would come on look 4 instead of look 6.
TEST(Watchdog, OutageClearsUnhealthyCounts) {
    Watchdog dog;
    play(dog, {{workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {machineDown, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, {Action::restart("worker")}}});
}

TEST(Watchdog, StoppedWishDoesNothingAndKeepsWhatWasGivenUp) {
    Watchdog dog;
    // With no restarts allowed, the first one that falls due becomes a give-up.
    dog.maxRestarts = 0;
    const Snapshot bothUnhealthy =
        up({entry("core", "running", "unhealthy"), entry("worker", "running", "unhealthy")});
    // The worker is "starting" here because up() would otherwise make it healthy, and that would
    // forgive it.
    const Snapshot coreUnhealthy =
        up({entry("core", "running", "unhealthy"), entry("worker", "running", "starting")});
    play(dog, {{workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {workerUnhealthy, {Action::gaveUp("worker")}},
               {bothUnhealthy, {}},
               {bothUnhealthy, {}},
               {machineDown, {}},
               {bothUnhealthy, {}, 0, stopped},
               {machineDown, {}, 0, stopped},
               {Snapshot{}, {}, 0, stopped}});
    EXPECT_EQ(dog.servicesGivenUp(), std::vector<std::string>{"worker"});

    // Running again: the outage count starts afresh, and so do the unhealthy counts.
    dog.maxRestarts = 5;
    // The running looks above ended with one outage look, so a count kept through the stopped
    // looks would start the machine on the first row here. Likewise core is unhealthy once before
    // the stopped look, yet still needs three more looks.
    play(dog,
         {{machineDown, {}},
          {machineDown, {Action::startMachine()}},
          {bothUnhealthy, {}},
          {bothUnhealthy, {}, 0, stopped},
          {coreUnhealthy, {}},
          {coreUnhealthy, {}},
          {coreUnhealthy, {Action::restart("core")}}},
         fourServices, 2000);
    EXPECT_EQ(dog.servicesGivenUp(), std::vector<std::string>{"worker"});
}

TEST(Watchdog, MissingOrStoppedExpectedServicesStartTheStackOnce) {
    const Actions start{Action::startStack()};
    struct Case {
        const char* name;
        Snapshot seen;
        std::vector<std::string> expected;
        Actions actions;
    };
    // The worker is last in up(), so this removes it.
    Snapshot withoutWorker = up();
    withoutWorker.services.pop_back();
    const Case cases[] = {
        {"worker missing", withoutWorker, fourServices, start},
        {"postgres created", up({entry("postgres", "created", "")}), fourServices, start},
        {"postgres exited", up({entry("postgres", "exited", "")}), fourServices, start},
        {"two dead", up({entry("core", "dead", ""), entry("worker", "dead", "")}), fourServices,
         start},
        {"postgres restarting", up({entry("postgres", "restarting", "")}), fourServices, {}},
        {"postgres paused", up({entry("postgres", "paused", "")}), fourServices, {}},
        {"no containers", Snapshot{true, true, {}}, fourServices, start},
        {"nothing expected", Snapshot{true, true, {}}, {}, {}},
        {"unexpected one exited", up({entry("code-init", "exited", "")}), fourServices, {}},
        {"all running", up(), fourServices, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watchdog per case keeps counts apart, and its single look shows that starting the
        // stack, unlike a restart, needs no repeated sightings.
        Watchdog dog;
        EXPECT_EQ(dog.decide(running, c.seen, c.expected, 1000), c.actions);
    }
}

// The exited look neither adds to the count of two nor clears it: adding would put a restart
// beside the start, clearing would leave look 4 without one.
TEST(Watchdog, ExitedUnhealthyEntryKeepsItsCount) {
    Watchdog dog;
    play(dog, {{workerUnhealthy, {}},
               {workerUnhealthy, {}},
               {up({entry("worker", "exited", "unhealthy")}), {Action::startStack()}},
               {workerUnhealthy, {Action::restart("worker")}}});
}

// Health is counted for what the snapshot holds, whether expected or not; the expected list
// matters for starting the stack.
TEST(Watchdog, UnexpectedRunningServiceIsCountedAndRestarted) {
    Watchdog dog;
    const Snapshot extra = up({entry("extra", "running", "unhealthy")});
    play(dog, {{extra, {}}, {extra, {}}, {extra, {Action::restart("extra")}}});
}

TEST(Watchdog, DuplicateEntries) {
    // The start scan looks only at the first entry of a name.
    Snapshot firstRunning = up();
    firstRunning.services.push_back(entry("worker", "exited", ""));
    Snapshot firstExited = up();
    firstExited.services.insert(firstExited.services.begin(), entry("worker", "exited", ""));
    Watchdog dog;
    EXPECT_EQ(dog.decide(running, firstRunning, fourServices, 1000), Actions{});
    EXPECT_EQ(dog.decide(running, firstExited, fourServices, 1020), Actions{Action::startStack()});

    // Both running, unhealthy entries add to one count: 2 after the first look, so the first
    // entry reaches 3 on the second look and the second entry reaches 3 again on the third.
    Snapshot twice = workerUnhealthy;
    twice.services.push_back(entry("worker", "running", "unhealthy"));
    Watchdog counting;
    // A restart zeroes the shared count in the middle of a look: look 2 ends at 1, look 3 at 0,
    // and look 4 at 2, one short of another restart.
    play(counting, {{twice, {}},
                    {twice, {Action::restart("worker")}},
                    {twice, {Action::restart("worker")}},
                    {twice, {}}});
}

// The worker is absent, so the start is repeated on every look without disturbing the unhealthy
// counts. Postgres stands before core, the reverse of the expected list, to tell the two orders
// apart.
TEST(Watchdog, StartComesFirstThenRestartsInTheSnapshotsOrder) {
    Snapshot seen{true,
                  true,
                  {entry("postgres", "running", "unhealthy"), entry("core", "running", "unhealthy"),
                   entry("keyproxy")}};
    Watchdog dog;
    play(dog,
         {{seen, {Action::startStack()}},
          {seen, {Action::startStack()}},
          {seen, {Action::startStack(), Action::restart("postgres"), Action::restart("core")}}});
}

TEST(Watchdog, GivenUpServicesAreSorted) {
    Watchdog dog;
    dog.maxRestarts = 0;
    dog.unhealthyLooks = 1;
    Snapshot seen = up({entry("worker", "running", "unhealthy"),
                        entry("core", "running", "unhealthy"), entry("b", "running", "unhealthy")});
    // The extra parentheses keep the macro from splitting the braced list at its commas. Actions
    // follow the snapshot, where "b" is last, while servicesGivenUp() puts it first.
    EXPECT_EQ(dog.decide(running, seen, fourServices, 1000),
              (Actions{Action::gaveUp("core"), Action::gaveUp("worker"), Action::gaveUp("b")}));
    EXPECT_EQ(dog.servicesGivenUp(), (std::vector<std::string>{"b", "core", "worker"}));
    // Given up: passed over without any action.
    EXPECT_EQ(dog.decide(running, seen, fourServices, 1020), Actions{});
}

} // namespace
} // namespace watchdog_test
} // namespace vesk
