/*
 * Checks the pure rules that decide, from a look counter and a few facts about the state, which
 * reads a look makes. No model, runner or clock is needed: the counter and the current time are
 * passed in as plain numbers. Most of the cases sit on either side of a boundary, so a rule that
 * is off by one look or one minute fails here.
 */
#include "app/model/LookRules.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(LookRulesTest, MachineStatusWhileNotRunningAndOnEveryTwelfthLook) {
    struct Case {
        bool running;
        std::int64_t looks;
        bool reads;
    };
    // While the machine runs, a status read falls on looks 0, 12 and 60, the multiples of 12; 121
    // is 10 * 12 + 1 and is skipped. While it does not run, looks 1 and 7 read as well.
    const Case cases[] = {{true, 0, true},  {true, 1, false},  {true, 11, false},
                          {true, 12, true}, {true, 60, true},  {true, 121, false},
                          {false, 1, true}, {false, 7, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(LookRules::readsMachineStatus(c.running, c.looks), c.reads)
            << c.running << " " << c.looks;
    }
}

TEST(LookRulesTest, WatchdogOnlyWhileTheItemIsNotOnSetupIsDoneAndIdle) {
    using S = BootItem::State;
    // The three states other than on give the same answer; the last three lines then change one
    // condition each from the passing call.
    EXPECT_TRUE(LookRules::runsWatchdog(S::off, true, false));
    EXPECT_TRUE(LookRules::runsWatchdog(S::switchedOff, true, false));
    EXPECT_TRUE(LookRules::runsWatchdog(S::notLoaded, true, false));
    EXPECT_FALSE(LookRules::runsWatchdog(S::on, true, false));
    EXPECT_FALSE(LookRules::runsWatchdog(S::off, false, false));
    EXPECT_FALSE(LookRules::runsWatchdog(S::off, true, true));
}

TEST(LookRulesTest, SetupStateUntilSettledThenEveryHundredAndTwentiethLook) {
    SetupState settled;
    settled.done = true;
    settled.kind = "independent";
    // Each variant is a copy of the settled state with one field changed, so a differing answer
    // comes from that field alone.
    SetupState notDone = settled;
    notDone.done = false;
    SetupState connected = settled;
    connected.kind = "connected";
    struct Case {
        const char* name;
        bool setupDone, busy, docker;
        std::optional<SetupState> setup;
        bool addressSeen;
        std::int64_t looks;
        bool reads;
    };
    // A settled state is read again on look 121 but not on 120, as the long interval is counted
    // from look 1. A connected setup counts as settled only once its address has been seen. The
    // last three cases have no setup state at all and still read nothing, so those conditions
    // outrank a missing state.
    const Case cases[] = {
        {"never read", true, false, true, std::nullopt, false, 2, true},
        {"not done", true, false, true, notDone, false, 2, true},
        {"settled", true, false, true, settled, false, 2, false},
        {"settled, 121st look", true, false, true, settled, false, 121, true},
        {"settled, 120th look", true, false, true, settled, false, 120, false},
        {"connected, address not seen", true, false, true, connected, false, 2, true},
        {"connected, address seen", true, false, true, connected, true, 2, false},
        {"setup not done", false, false, true, std::nullopt, false, 1, false},
        {"busy", true, true, true, std::nullopt, false, 1, false},
        {"Docker down", true, false, false, std::nullopt, false, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookRules::readsSetup(c.setupDone, c.busy, c.docker, c.setup, c.addressSeen,
                                        c.looks),
                  c.reads)
            << c.name;
    }
}

TEST(LookRulesTest, TheSixthLookReads) {
    AIAccounts ready{true, true, false, false};
    AIAccounts noPlan{true, false, false, false};
    AIAccounts withoutPlan{true, false, false, true};
    EXPECT_TRUE(LookRules::sixthLook(true, false, true, 1));
    // 7 is 6 + 1 and reads, while 6 does not: the remainder has to be 1, so the very first look
    // already qualifies.
    EXPECT_TRUE(LookRules::sixthLook(true, false, true, 7));
    EXPECT_FALSE(LookRules::sixthLook(true, false, true, 6));
    EXPECT_FALSE(LookRules::sixthLook(true, false, false, 7));
    EXPECT_FALSE(LookRules::sixthLook(false, false, true, 7));
    EXPECT_FALSE(LookRules::sixthLook(true, true, true, 7));

    EXPECT_TRUE(LookRules::checksFirstRun(true, FirstRunState::unknown()));
    EXPECT_TRUE(LookRules::checksFirstRun(true, FirstRunState::onScreen("you")));
    EXPECT_FALSE(LookRules::checksFirstRun(true, FirstRunState::done()));
    EXPECT_FALSE(LookRules::checksFirstRun(false, FirstRunState::unknown()));

    // Looks 7, 61 and 121 all leave remainder 1 when divided by 6, so each is a sixth look. An
    // account entry that needs no early repeat waits for 121, and a known address waits for 61.
    // The entries noPlan and withoutPlan differ only in their last flag, which is enough to end
    // the early repeats.
    EXPECT_TRUE(LookRules::readsAccounts(true, noPlan, 7));
    EXPECT_FALSE(LookRules::readsAccounts(true, ready, 7));
    EXPECT_FALSE(LookRules::readsAccounts(true, withoutPlan, 7));
    EXPECT_TRUE(LookRules::readsAccounts(true, ready, 121));
    EXPECT_FALSE(LookRules::readsAccounts(false, noPlan, 7));

    EXPECT_TRUE(LookRules::readsAddresses(std::nullopt, 7));
    EXPECT_FALSE(LookRules::readsAddresses("https://a.example", 7));
    EXPECT_TRUE(LookRules::readsAddresses("https://a.example", 61));
}

TEST(LookRulesTest, UpdateCheckAtMostEverySixHours) {
    const double now = 1'700'000'000;
    const Repair none = Repair::nothing();
    EXPECT_TRUE(LookRules::checksForUpdates(true, false, none, std::nullopt, now));
    // This check was 21540 seconds ago, one minute short of six hours, and is too recent. The next
    // line uses exactly 21600 seconds, which is enough: the limit itself counts.
    EXPECT_FALSE(LookRules::checksForUpdates(true, false, none, now - (6 * 3600 - 60), now));
    EXPECT_TRUE(LookRules::checksForUpdates(true, false, none, now - 6 * 3600, now));
    EXPECT_FALSE(LookRules::checksForUpdates(true, false, Repair::repairing("x"), std::nullopt, now));
    EXPECT_FALSE(LookRules::checksForUpdates(true, true, none, std::nullopt, now));
    EXPECT_FALSE(LookRules::checksForUpdates(false, false, none, std::nullopt, now));
}

} // namespace
} // namespace vesk
