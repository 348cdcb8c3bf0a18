/*
 * Drives single looks of AppModel against scripted command answers and a hand-moved clock, and
 * checks which commands a look runs, what it leaves in the model and which signals it sends. The
 * table test makes the model while the tools are missing, so that the look at creation does
 * nothing, then puts the starting state in through AppModelAccess and asks for one refresh. The
 * other tests install the tools first and let the model's own look, at creation or five seconds
 * later, do the work.
 */
#include "app/model/AppModel.h"
#include "core/stack/Stack.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::FakeRunner;
using test::LookMac;
using test::ModelWorld;
using Kinds = std::vector<std::string>;

// A listing with the core alone. With setup done, a running wish and nothing busy, the cases below
// expect a repair from it although the one container listed is healthy.
const char* oneService = R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"healthy"}])";

// One row of the table. The defaults describe a settled model (tools there, machine running, one
// look done, a check a minute ago), for which a look runs only info, ps and the two code reads; a
// row names only what departs from that.
struct LookCase {
    const char* name;
    LookMac mac;
    bool tools = true;
    bool machineKnownRunning = true;
    std::int64_t looksBefore = 1;
    bool itemOn = false;
    bool busy = false;
    bool setupDone = true;
    DesiredState::Want want = DesiredState::Want::stopped;
    bool apiMissing = false;
    // With 6 looks behind it, the model reads the relay address if this is absent and skips it if
    // known; with 60 behind it, the address is read even when known.
    std::optional<std::string> relayKnown = std::nullopt;
    // Seconds since the last update check; absent: none yet in this run.
    std::optional<double> lastCheckAgo = 60.0;
    // A start value unlike the expected one shows that the look decided anew: the stale repair
    // must end as none when setup is not done.
    Repair repairBefore = Repair::nothing();

    // The kinds in the order they ran. The whole list is compared, so one extra, missing or
    // swapped command fails the row.
    Kinds commands;
    // One more than looksBefore as a rule; unchanged when the tools are missing, and two more when
    // an update check adds its own look.
    std::int64_t looksAfter;
    bool updateCheck = false;
    Repair::Case repairAfter = Repair::Case::none;
};

TEST(AppModelLookTest, WhatALookRunsAndChanges) {
    LookMac healthy{true, true, test::healthyServices, ""};
    LookMac dockerDown{false, true, "", ""};
    LookMac missingServices{true, true, oneService, ""};
    // The count before the look picks the extra reads. From 12 the status is read and the count
    // ends at 13; from 11 it is not. From 60 both the status and the known relay address are read
    // again; from 66, a multiple of 6 but not of 12, neither is.
    const LookCase cases[] = {
        {.name = "colima not installed", .mac = healthy, .tools = false, .itemOn = true,
         .commands = {}, .looksAfter = 1},
        {.name = "Docker answers", .mac = healthy, .commands = {"info", "ps", "code", "code"},
         .looksAfter = 2},
        {.name = "first look: the status and all reads", .mac = healthy, .looksBefore = 0,
         .commands = {"info", "ps", "status", "code", "code", "relay"}, .looksAfter = 1},
        {.name = "every twelfth look", .mac = healthy, .looksBefore = 12,
         .relayKnown = "https://pat.relay.example",
         .commands = {"info", "ps", "status", "code", "code"},
         .looksAfter = 13},
        {.name = "not the twelfth", .mac = healthy, .looksBefore = 11,
         .commands = {"info", "ps", "code", "code"}, .looksAfter = 12},
        {.name = "machine not known to run", .mac = healthy, .machineKnownRunning = false,
         .commands = {"info", "ps", "status", "code", "code"}, .looksAfter = 2},
        {.name = "Docker down: no reads on the sixth look", .mac = dockerDown, .looksBefore = 6,
         .commands = {"info", "status"}, .looksAfter = 7},
        {.name = "sixth look reads the addresses", .mac = healthy, .looksBefore = 6,
         .commands = {"info", "ps", "code", "code", "relay"}, .looksAfter = 7},
        {.name = "sixth look with the relay address known", .mac = healthy, .looksBefore = 6,
         .relayKnown = "https://pat.relay.example", .commands = {"info", "ps", "code", "code"},
         .looksAfter = 7},
        {.name = "sixtieth look reads the status and the addresses again", .mac = healthy,
         .looksBefore = 60, .relayKnown = "https://pat.relay.example",
         .commands = {"info", "ps", "status", "code", "code", "relay"}, .looksAfter = 61},
        {.name = "sixty-sixth look", .mac = healthy, .looksBefore = 66,
         .relayKnown = "https://pat.relay.example", .commands = {"info", "ps", "code", "code"},
         .looksAfter = 67},
        {.name = "stack without setup interface", .mac = healthy, .looksBefore = 6,
         .apiMissing = true,
         .commands = {"info", "ps", "code", "code", "firstRun", "claude", "firstRun", "claude",
                      "claude", "codex", "relay"},
         .looksAfter = 7},
        {.name = "item on: the daemon keeps the stack", .mac = missingServices, .itemOn = true,
         .want = DesiredState::Want::running,
         .commands = {"info", "ps", "print", "disabled", "code", "code"},
         .looksAfter = 2, .repairAfter = Repair::Case::repair},
        {.name = "item off: the model starts the containers", .mac = missingServices,
         .want = DesiredState::Want::running, .commands = {"info", "ps", "up", "code", "code"},
         .looksAfter = 2,
         .repairAfter = Repair::Case::repair},
        {.name = "busy: no watchdog, no reads, repair kept, no check", .mac = missingServices,
         .looksBefore = 6, .busy = true, .want = DesiredState::Want::running,
         .lastCheckAgo = std::nullopt, .commands = {"info", "ps"}, .looksAfter = 7},
        {.name = "setup not done: repair still decided", .mac = missingServices,
         .setupDone = false, .want = DesiredState::Want::running, .lastCheckAgo = std::nullopt,
         .repairBefore = Repair::repairing("stale"), .commands = {"info", "ps"},
         .looksAfter = 2},
        {.name = "repair advised: no update check", .mac = missingServices, .itemOn = true,
         .want = DesiredState::Want::running, .lastCheckAgo = std::nullopt,
         .commands = {"info", "ps", "print", "disabled", "code", "code"}, .looksAfter = 2,
         .repairAfter = Repair::Case::repair},
        // The update check ends with a look of its own.
        {.name = "first check of this run", .mac = healthy, .lastCheckAgo = std::nullopt,
         .commands = {"info", "ps", "code", "code", "info", "ps", "code", "code"}, .looksAfter = 3, .updateCheck = true},
        {.name = "last check 5 h 59 min ago", .mac = healthy, .lastCheckAgo = 6 * 3600 - 60,
         .commands = {"info", "ps", "code", "code"}, .looksAfter = 2},
        {.name = "last check 6 h ago", .mac = healthy, .lastCheckAgo = 6 * 3600,
         .commands = {"info", "ps", "code", "code", "info", "ps", "code", "code"}, .looksAfter = 3, .updateCheck = true},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.installRelease();
        test::script(*world.fakeRunner, c.mac);
        world.macFacts->addresses = {{"en0", "192.168.1.20"}};
        // Written before the model is made, because a model takes its first boot state from this
        // file at creation.
        if (c.itemOn) {
            world.writeBootItem();
        }
        // Saved ahead of make() too: a model loads the stored wish when it is created.
        DesiredState desired;
        desired.setupDone = c.setupDone;
        desired.want = c.want;
        desired.save(world.paths());
        AppModel& model = world.make();
        AppModelAccess access(model);
        Machine::Status known;
        // False makes the look ask for the machine's status although its count does not call for
        // it.
        known.running = c.machineKnownRunning;
        // The setters from here on follow creation, so the look made there cannot overwrite them.
        access.machineStatus(known);
        access.looks(c.looksBefore);
        access.busy(c.busy ? std::optional<std::string>("Starting Vesk") : std::nullopt);
        access.setupAPIMissing(c.apiMissing);
        access.relayAddress(c.relayKnown);
        access.repair(c.repairBefore);
        // The clock stands still during the refresh, so a check made by it carries exactly this
        // time.
        const double now = world.clock->now();
        // The border is six hours: 6 * 3600 - 60 = 21540 seconds ago gives no check, 21600 does.
        access.lastLook(c.lastCheckAgo ? std::optional<double>(now - *c.lastCheckAgo)
                                       : std::nullopt);
        // Only now, after creation: with the tools in place earlier, the first look would have run
        // commands and raised the count.
        if (c.tools) {
            world.installTools();
        }
        QSignalSpy bootRead(&model, &AppModel::bootItemChanged);
        const std::size_t before = world.fakeRunner->commands().size();

        test::finish(model, model.refresh());

        EXPECT_EQ(test::kindsSince(*world.fakeRunner, before), c.commands);
        EXPECT_EQ(model.looks(), c.looksAfter);
        // Comparing two truth values covers both ways: a check must move the time to now, and no
        // check must leave the older or absent one.
        EXPECT_EQ(model.lastLook() == std::optional<double>(now), c.updateCheck);
        // A busy model keeps its repair whatever the services show, so repairAfter is not
        // consulted for a busy row.
        Repair::Case expectedRepair = c.busy ? c.repairBefore.which : c.repairAfter;
        EXPECT_EQ(model.repair().which, expectedRepair);
        // A look without tools stops before it reads the boot item: the on state dates from
        // creation, and no change is announced.
        if (!c.tools) {
            EXPECT_EQ(model.bootItem(), BootItem::State::on);
            EXPECT_EQ(bootRead.count(), 0);
        }
    }
}

TEST(AppModelLookTest, TheLookStoresWhatItSaw) {
    ModelWorld world;
    test::script(*world.fakeRunner, {false, true, "", ""});
    world.installTools();
    AppModel& model = world.make();
    // Docker down: the machine's status comes from the look itself.
    EXPECT_TRUE(model.machineStatus().running);
    EXPECT_EQ(model.machineStatus().cpus, 4);
    // Docker and the machine are judged apart: no answer from Docker still leaves the machine
    // running.
    EXPECT_FALSE(model.snapshot().dockerReachable);
    EXPECT_TRUE(model.snapshot().machineRunning);
    // No item file: judged off; that was also the start value, so nothing is logged.
    EXPECT_EQ(model.bootItem(), BootItem::State::off);
    EXPECT_TRUE(world.appLog().empty());
}

TEST(AppModelLookTest, TheReleasesAndTheCredentialAreReadEvenWhileBusy) {
    ModelWorld world;
    test::script(*world.fakeRunner, {true, true, test::healthyServices, ""});
    world.appUpdater->isConfigured = true;
    world.home.write(std::filesystem::relative(world.paths().dockerConfig() / "config.json",
                                               world.home.path()),
                     R"({"auths":{")" + Stack::registry() + R"(":{"auth":"cGF0OnRva2Vu"}}})", 0600);
    world.installTools();
    AppModel& model = world.make();
    // Set after the first look, so that the next one, five seconds later, finds the model busy.
    AppModelAccess(model).busy("Stopping Vesk");
    world.clock->advance(5);
    auto handed = world.appUpdater->handed();
    // One handover for each look: the one at creation and the busy one.
    ASSERT_EQ(handed.size(), 2u);
    ASSERT_TRUE(handed.back().has_value());
    // The credential goes with the one registry host it belongs to.
    EXPECT_EQ(handed.back()->host, Stack::registry());
    // The auth value of config.json follows the word Basic unchanged.
    EXPECT_EQ(handed.back()->authorization, "Basic cGF0OnRva2Vu");
    EXPECT_EQ(model.updateStatus(), UpdateStatus{});
}

TEST(AppModelLookTest, EachChangedFieldIsAnnouncedOnce) {
    ModelWorld world;
    // Docker answers the first look only.
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "info"; },
                           FakeRunner::ok("27.0.1\n"), 1);
    // Rules are tried in the order they were added. The one-time answer above serves the first
    // info; the next falls through to this script, where Docker is down.
    test::script(*world.fakeRunner, {false, true, test::healthyServices, ""});
    world.installTools();
    DesiredState desired;
    // Without this the look would decide on no repair, as the row for an unfinished setup shows.
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    desired.save(world.paths());
    // Made without settling: the look waits for the event loop, so the spies are in place before
    // its first signal.
    AppModel& model = world.make(false);
    QSignalSpy snapshot(&model, &AppModel::snapshotChanged);
    QSignalSpy machine(&model, &AppModel::machineStatusChanged);
    QSignalSpy repair(&model, &AppModel::repairChanged);
    QSignalSpy boot(&model, &AppModel::bootItemChanged);
    test::settle(model);
    EXPECT_EQ(snapshot.count(), 1);
    EXPECT_EQ(machine.count(), 1);
    // The stack file is not the release's (there is none): a set-up install is offered a repair.
    EXPECT_EQ(repair.count(), 1);
    EXPECT_EQ(boot.count(), 0);

    // Docker goes away: the snapshot changes and says so once; the machine's status is the same
    // as before and says nothing.
    world.clock->advance(5);
    EXPECT_EQ(snapshot.count(), 2);
    EXPECT_EQ(machine.count(), 1);
    EXPECT_FALSE(model.snapshot().dockerReachable);
}

} // namespace
} // namespace vesk
