/*
 * Runs the model's reads of accounts, addresses, first-run state and Claude sign-in against a fake
 * runner with prepared answers. The tests compare what the model stored and, for accounts and
 * addresses, also which kinds of command ran and in what order. AppModelAccess puts the model into
 * a starting state directly, so no whole look has to run first. The sign-in tests instead call
 * several checks in a row, since the setup step left by one check affects what the next may
 * change.
 */
#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::FakeRunner;
using test::ModelWorld;
using Kinds = std::vector<std::string>;

// Parsed with ServiceState::parseList, so the snapshot gets its core service through the program's
// own parser.
const char* coreRunning = R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"healthy"}])";

// The cases name only the fields that matter to them, and designated initializers must follow the
// order of declaration. A new field therefore has to go where the existing cases still list their
// fields in order.
struct ReadsCase {
    const char* name;
    bool setupDone = true;
    bool core = true;
    std::optional<SetupState> setup;
    FirstRunState firstRunBefore = FirstRunState::unknown();
    // Answers: first-run probe output (empty: fails), Claude and Codex status.
    std::string firstRunOutput;
    // Both status commands fail unless a case says otherwise, so an account that shows as signed
    // in comes from that case's own answer.
    CommandResult claude = FakeRunner::fail(1);
    CommandResult codex = FakeRunner::fail(1);
    // Which read: "accounts" or "addresses".
    const char* read;

    // The expected kinds in the order they ran. An empty list is a real expectation: the read must
    // not start a command.
    Kinds commands;
    AIAccounts accounts;
    // Compared for address reads only; left out, it means that the model must end with no relay
    // address.
    std::optional<std::string> relay;
};

// The two arguments can each be absent, which differs from an empty text: with kind independent an
// empty address clears the relay address, and with kind connected an absent one makes the model
// ask the stack.
SetupState withAddress(std::optional<std::string> address, std::optional<std::string> kind) {
    SetupState state;
    state.address = std::move(address);
    state.kind = std::move(kind);
    return state;
}

TEST(LookTimeReadsTest, WhatEachReadRunsAndStores) {
    // Stored in the model before each read. A case that expects it back shows that the read left
    // the old address alone, while the others show it replaced or cleared.
    const std::string known = "https://known.relay.example";
    // When the first-run probe fails, claude is expected twice: once as the sign-in check that
    // stands in for the probe, and once for the account status. The Codex case has its words on
    // standard error with an empty standard output, so both streams have to be considered. An API
    // key sign-in is logged in and still does not count as a Claude plan.
    const ReadsCase cases[] = {
        {.name = "accounts before setup is done", .setupDone = false, .read = "accounts",
         .commands = {}},
        {.name = "addresses before setup is done", .setupDone = false, .read = "addresses",
         .commands = {}, .relay = known},
        {.name = "addresses with the core not running", .core = false, .read = "addresses",
         .commands = {}, .relay = known},
        {.name = "the setup state names the address",
         .setup = withAddress("https://pat.relay.example", "independent"), .read = "addresses",
         .commands = {}, .relay = "https://pat.relay.example"},
        {.name = "independent with an empty address", .setup = withAddress("", "independent"),
         .read = "addresses", .commands = {}, .relay = std::nullopt},
        {.name = "connected without an address asks the stack",
         .setup = withAddress(std::nullopt, "connected"), .read = "addresses",
         .commands = {"relay"}, .relay = "https://asked.relay.example"},
        {.name = "first run done: two status commands", .firstRunBefore = FirstRunState::done(),
         .claude = FakeRunner::ok(R"({"loggedIn":true,"authMethod":"claude.ai","email":"p@x.example"})"),
         .read = "accounts", .commands = {"claude", "codex"},
         .accounts = {true, true, false, false}},
        {.name = "first-run probe fails", .read = "accounts",
         .commands = {"firstRun", "claude", "claude", "codex"}, .accounts = {}},
        {.name = "Codex signs in on standard error only", .firstRunBefore = FirstRunState::done(),
         .codex = {0, "", "Logged in using ChatGPT\n", false}, .read = "accounts",
         .commands = {"claude", "codex"}, .accounts = {true, false, true, false}},
        {.name = "API key is no plan", .firstRunBefore = FirstRunState::done(),
         .claude = FakeRunner::ok(R"({"loggedIn":true,"authMethod":"api_key"})"),
         .read = "accounts", .commands = {"claude", "codex"},
         .accounts = {true, false, false, false}},
    };
    for (const ReadsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        auto is = [](const char* word) {
            // Captures the pointer by value, since the rule runs long after this call returns. The
            // words passed in are string literals and outlive the runner.
            return [word](const Command& command) { return test::kind(command) == word; };
        };
        world.fakeRunner->when(is("firstRun"), c.firstRunOutput.empty()
                                                   ? FakeRunner::fail(1)
                                                   : FakeRunner::ok(c.firstRunOutput));
        world.fakeRunner->when(is("claude"), c.claude);
        world.fakeRunner->when(is("codex"), c.codex);
        world.fakeRunner->when(is("relay"),
                               FakeRunner::ok(R"({"address":"https://asked.relay.example"})"));
        world.macFacts->addresses = {{"lo", "127.0.0.1"}, {"en0", "192.168.1.20"}};
        AppModel& model = world.make();
        AppModelAccess access(model);
        DesiredState desired;
        desired.setupDone = c.setupDone;
        access.desired(desired);
        // Without the core the service list is empty while the other two flags stay true, so only
        // the missing service can hold the read back.
        access.snapshot({true, true, c.core ? ServiceState::parseList(coreRunning)
                                            : std::vector<ServiceState>{}});
        access.setup(c.setup);
        access.firstRun(c.firstRunBefore);
        access.relayAddress(known);

        // Made into a std::string because comparing two const char* values would compare pointers,
        // not text.
        if (std::string(c.read) == "accounts") {
            test::finish(model, model.readAccounts());
            EXPECT_EQ(model.accounts(), c.accounts);
        } else {
            test::finish(model, model.readAddresses());
            EXPECT_EQ(model.relayAddress(), c.relay);
            // Expected in all address cases, also before setup is done and with the core not
            // running: those conditions hold back the relay address only.
            EXPECT_EQ(model.localAddress(), std::optional<std::string>("192.168.1.20"));
        }
        // Counts from the runner's first command, so a read that starts something extra fails even
        // if it stores the right result.
        EXPECT_EQ(test::kindsSince(*world.fakeRunner, 0), c.commands);
    }
}

TEST(LookTimeReadsTest, FirstRunPagesAndClaudeSignInSetTheSignInStep) {
    ModelWorld world;
    // Rules are tried in the order they were added, and the last argument limits how often one
    // answers. The three checks so get a page, then done, then a failure. The line of noise before
    // the JSON shows that the probe's output need not be JSON alone.
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "firstRun"; },
                           FakeRunner::ok("noise\n{\"done\": false, \"next\": \"you\"}\n"), 1);
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "firstRun"; },
                           FakeRunner::ok("{\"done\": true}\n"), 1);
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "firstRun"; },
                           FakeRunner::fail(1));
    // Signed out is answered once only and must still be left for the third check. If either of
    // the first two asked for Claude's status, the third would be told of a sign-in and fail
    // below.
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "claude"; },
                           FakeRunner::ok(R"({"loggedIn":false})"), 1);
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "claude"; },
                           FakeRunner::ok(R"({"loggedIn":true,"email":"pat@x.example"})"));
    AppModel& model = world.make();

    test::finish(model, model.checkFirstRun());
    EXPECT_EQ(model.firstRun(), FirstRunState::onScreen("you"));
    EXPECT_EQ(model.steps().at(SetupStep::signIn),
              StepState::running(FirstRunState::onScreen("you").sentence()));

    test::finish(model, model.checkFirstRun());
    EXPECT_EQ(model.steps().at(SetupStep::signIn),
              StepState::done(FirstRunState::done().sentence()));

    // The probe fails: the step keeps its words and Claude's sign-in is read instead; signed out
    // leaves an existing entry alone.
    test::finish(model, model.checkFirstRun());
    EXPECT_EQ(model.firstRun(), FirstRunState::unknown());
    EXPECT_EQ(model.claude(), ClaudeSignIn::State::signedOut());
    EXPECT_EQ(model.steps().at(SetupStep::signIn),
              StepState::done(FirstRunState::done().sentence()));

    // Here the step is already done and its words are still replaced: a sign-in overwrites an
    // entry, unlike the signed-out answer just before.
    test::finish(model, model.checkSignedIn());
    EXPECT_EQ(model.steps().at(SetupStep::signIn),
              StepState::done("Claude Code is signed in as pat@x.example."));
}

TEST(LookTimeReadsTest, SignedOutWithNoEntryMarksTheStepWaiting) {
    ModelWorld world;
    world.fakeRunner->when([](const Command& c) { return test::kind(c) == "claude"; },
                           FakeRunner::ok(R"({"loggedIn":false})"));
    AppModel& model = world.make();
    // No check ran earlier, so the sign-in step has no entry yet. Only then does a signed-out
    // answer write one.
    test::finish(model, model.checkSignedIn());
    EXPECT_EQ(model.steps().at(SetupStep::signIn), StepState::waiting());
}

} // namespace
} // namespace vesk
