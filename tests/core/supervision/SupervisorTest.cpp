/*
 * Checks how a Supervisor turns what it reads from Docker and the Linux machine into snapshots,
 * log lines and commands, without starting a real program. Scripted runners answer the commands
 * and record them, so a test can compare both the result and the exact order of what was run. The
 * Stack and Machine helpers build the expected commands from the same temporary home as the
 * supervisor, which keeps command details out of most expectations. Log lines are collected in
 * memory and compared as whole texts, so changed wording in the supervisor shows up here as a
 * failure.
 */
#include "core/supervision/Supervisor.h"

#include "core/host/MacChip.h"
#include "core/releases/ReleaseCheck.h"
#include "core/stack/Stack.h"
#include "tests/core/supervision/SupervisorFakes.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>

namespace vesk {
namespace {

using test::FakeRunner;
using Lines = std::vector<std::string>;

// Member order matters: home, runner and logged come before supervisor because its initializer
// uses them. They are also destroyed after it, so the runner reference and the log callback, which
// holds a pointer to logged, stay valid for as long as the supervisor lives.
struct SupervisorTest : ::testing::Test {
    test::TempHome home;
    FakeRunner runner;
    test::LogLines logged;
    Supervisor supervisor{home.paths(), runner, logged.log()};
    Stack stack{home.paths()};
    Machine machine{home.paths(), thisMac()};
};

TEST_F(SupervisorTest, LookAsksDockerFirstAndTheMachineOnlyWhenDockerIsSilent) {
    struct Case {
        const char* name;
        CommandResult info;
        // An empty ps or status means that question must not be asked in this case. The expected
        // command list is chosen from whether ps is set.
        std::optional<CommandResult> ps;
        std::optional<CommandResult> status;
        Supervisor::Look look;
    };
    // The listing names worker before core while the expected snapshots have core first, so the
    // result must be ordered by service and not left in Docker's order.
    const CommandResult twoServices =
        FakeRunner::ok(test::psLine("worker", "running", "") + test::psLine("core"));
    const ServiceState core("core", "vesk-core-1", "running", "healthy", "Up 2 minutes", 0);
    const ServiceState worker("worker", "vesk-worker-1", "running", "", "Up 2 minutes", 0);
    // The exit status is 0 here, yet the flag alone must make the answer count as Docker being
    // silent.
    const CommandResult timedOut{0, "", "", true};
    // In each snapshot the first flag is the machine and the second is Docker; an answer from
    // Docker proves both, so no machine status is kept. Sizes in the status are bytes and come
    // back in units of 2^30: 8589934592 gives 8.0 and 64424509440 gives 60.0.
    const Case cases[] = {
        {"listed", FakeRunner::ok("27.3.1\n"), twoServices, std::nullopt,
         {{true, true, {core, worker}}, std::nullopt}},
        // The listing is read whatever its status; a failed or silent one lists nothing.
        {"listing failed", FakeRunner::ok("27.3.1\n"), FakeRunner::fail(1, "boom"), std::nullopt,
         {{true, true, {}}, std::nullopt}},
        {"listing silent", FakeRunner::ok("27.3.1\n"), FakeRunner::ok(""), std::nullopt,
         {{true, true, {}}, std::nullopt}},
        {"failed listing with services", FakeRunner::ok(), CommandResult{1, twoServices.output, "", false},
         std::nullopt, {{true, true, {core, worker}}, std::nullopt}},
        {"docker down, machine up", FakeRunner::fail(1, "Cannot connect"), std::nullopt,
         FakeRunner::ok(R"({"cpu": 4, "memory": 8589934592, "disk": 64424509440})"),
         {{true, false, {}}, Machine::Status{true, 4, 8.0, 60.0, std::nullopt}}},
        {"docker timed out, machine down", timedOut, std::nullopt, FakeRunner::fail(1, "not running"),
         {{false, false, {}}, Machine::Status{}}},
        {"neither can be asked", FakeRunner::fail(127), std::nullopt, FakeRunner::fail(127),
         {{false, false, {}}, Machine::Status{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runner for each case keeps earlier answers and recorded commands out of this
        // one.
        FakeRunner scripted;
        scripted.when(test::isDockerInfo, c.info);
        if (c.ps) {
            scripted.when([](const Command& command) { return test::isCompose(command, "ps"); },
                          *c.ps);
        }
        if (c.status) {
            scripted.when([](const Command& command) { return test::isColima(command, "status"); },
                          *c.status);
        }
        const Supervisor looking(home.paths(), scripted, logged.log());
        EXPECT_EQ(looking.look(), c.look);
        EXPECT_EQ(looking.observe(), c.look.snapshot);
        // Docker's question, then the listing or the machine's status, never both.
        const Command second = c.ps ? stack.ps() : machine.status();
        // Four commands are expected because look() and observe() each ask the same two questions;
        // observe() gives just the snapshot part and reuses nothing from the first call.
        EXPECT_EQ(scripted.commands(),
                  (std::vector<Command>{stack.dockerReachable(), second, stack.dockerReachable(),
                                        second}));
    }
    // Looking stays silent in every case, even when the commands failed or timed out.
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(SupervisorTest, StepLogsTheCommandAndItsOutcome) {
    // Only the last 800 characters may be logged, so all 200 leading a's must disappear and
    // exactly the b's remain.
    const std::string thousand = std::string(200, 'a') + std::string(800, 'b');
    std::string letters; // 801 two-byte letters
    for (int i = 0; i < 801; ++i) {
        letters += "\u00e9";
    }
    struct Case {
        const char* name;
        CommandResult result;
        std::string last;
    };
    // A timeout wins over the exit status, whether that is 0 or 137. Otherwise the error text is
    // preferred and the output is used only when the error is completely empty; the chosen text is
    // trimmed before it is logged.
    const Case cases[] = {
        {"done", FakeRunner::ok("whatever\n"), "T: done"},
        {"output when the error is empty", {1, "word\n", "", false}, "T: failed (exit 1) word"},
        {"error before output", {2, "output", "  the error\n", false}, "T: failed (exit 2) the error"},
        // An error of blanks is still the program's word: the tail is empty, the blank stays.
        {"blank error", {3, "output", " \n\t", false}, "T: failed (exit 3) "},
        {"nothing said", {4, "", "", false}, "T: failed (exit 4) "},
        {"timed out, status 0", {0, "", "stuck", true}, "T: failed (took too long) stuck"},
        {"timed out, killed", {137, "", "", true}, "T: failed (took too long) "},
        {"not started", {127, "", "Could not start docker", false},
         "T: failed (exit 127) Could not start docker"},
        {"last 800 characters", {1, "", thousand, false}, "T: failed (exit 1) " + std::string(800, 'b')},
        // Characters, not bytes.
        {"characters", {1, "", letters, false}, "T: failed (exit 1) " + letters.substr(2)},
    };
    const Command command = stack.restart("worker");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner scripted;
        scripted.when([](const Command&) { return true; }, c.result);
        const Supervisor stepping(home.paths(), scripted, logged.log());
        EXPECT_EQ(stepping.step("T", command), c.result);
        // take() empties the collected lines, so each case sees its own two: the command before it
        // runs, then the outcome.
        EXPECT_EQ(logged.take(), (Lines{"T: " + command.description(), c.last}));
        EXPECT_EQ(scripted.commands(), std::vector<Command>{command});
    }
}

// The first action fails on purpose: the later ones must still run, in the order given.
TEST_F(SupervisorTest, PerformCarriesOutEveryActionInOrderWhateverFails) {
    runner.when([](const Command& c) { return test::isCompose(c, "restart"); },
                FakeRunner::fail(1, "no such service"));
    runner.when([](const Command& c) { return test::isColima(c, "start"); }, FakeRunner::ok());
    runner.when([](const Command& c) { return test::isCompose(c, "up"); }, FakeRunner::ok());
    supervisor.perform({WatchdogAction::restart("worker"), WatchdogAction::gaveUp("core"),
                        WatchdogAction::startMachine(), WatchdogAction::startStack()});
    // Four actions give three commands, since giving up on core only writes a log line.
    EXPECT_EQ(runner.commands(),
              (std::vector<Command>{stack.restart("worker"), machine.start(), stack.up()}));
    const Lines lines = logged.lines();
    // Three commands with two lines each plus the single give-up line make seven. The assertion
    // stops the test before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Restarting worker, which failed its health check: " +
                            stack.restart("worker").description());
    EXPECT_EQ(lines[1], "Restarting worker, which failed its health check: failed (exit 1) no "
                        "such service");
    EXPECT_EQ(lines[2], "core keeps failing its health check; not restarting it again for an "
                        "hour. Its log says why.");
    EXPECT_EQ(lines[3], "Starting the Linux machine: colima start --activate=false --profile vesk");
    EXPECT_EQ(lines[4], "Starting the Linux machine: done");
    EXPECT_EQ(lines[5], "Starting Vesk's containers: " + stack.up().description());
    EXPECT_EQ(lines[6], "Starting Vesk's containers: done");
}

TEST(Supervisor, RetryDelayDoublesFromTwentyUpToNineHundred) {
    // The delay is 20 * 2^(failures - 1), capped at 900: six failures give 640, and seven would
    // give 1280 but give 900. Counts below one are treated as one, and the two integer extremes
    // check that the calculation does not overflow.
    const std::pair<int, double> cases[] = {{INT_MIN, 20}, {-1, 20}, {0, 20}, {1, 20},  {2, 40},
                                            {3, 80},       {4, 160}, {5, 320}, {6, 640}, {7, 900},
                                            {8, 900},      {100, 900}, {INT_MAX, 900}};
    for (const auto& [failures, delay] : cases) {
        EXPECT_EQ(Supervisor::retryDelay(failures), delay) << failures;
    }
}

TEST(Supervisor, SummaryLine) {
    const ServiceState core("core", "", "running", "healthy", "", 0);
    const ServiceState worker("worker", "", "running", "", "", 0);
    const ServiceState perms("worker-perms", "", "exited", "", "", 0);
    // The machine flag is decided first, so a snapshot with Docker up and core listed still
    // reports a stopped machine. Services keep the snapshot's order, and an empty health leaves
    // out the parentheses.
    const std::pair<Snapshot, std::string> cases[] = {
        {{false, false, {}}, "The Linux machine is not running"},
        {{false, true, {core}}, "The Linux machine is not running"},
        {{true, false, {}}, "The Linux machine is running; Docker inside it is not answering yet"},
        {{true, true, {}}, "Running: no containers"},
        {{true, true, {core, worker}}, "Running: core running (healthy), worker running"},
        {{true, true, {worker, perms, core}},
         "Running: worker running, worker-perms exited, core running (healthy)"},
    };
    for (const auto& [seen, line] : cases) {
        EXPECT_EQ(Supervisor::summary(seen), line);
    }
}

TEST(Supervisor, TimestampIsUtcWithoutFractions) {
    // The .75 is cut off, since rounding would give 09:15:01. Values that cannot be shown as a
    // date, such as NaN or 1e300, fall back to the epoch.
    EXPECT_EQ(Supervisor::timestamp(1738314900.75), "2025-01-31T09:15:00Z");
    EXPECT_EQ(Supervisor::timestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(Supervisor::timestamp(std::nan("")), "1970-01-01T00:00:00Z");
    EXPECT_EQ(Supervisor::timestamp(1e300), "1970-01-01T00:00:00Z");
    // Without an argument there is no fixed value to compare with, so only the shape is checked.
    EXPECT_TRUE(std::regex_match(Supervisor::timestamp(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST_F(SupervisorTest, UpdaterIsNewOnEveryUseWithTheBuiltInTrust) {
    const StackUpdater one = supervisor.updater();
    const StackUpdater two = supervisor.updater();
    EXPECT_EQ(one.paths, home.paths());
    // Addresses are compared because the updater must use this very runner, not a copy.
    EXPECT_EQ(&one.runner, &runner);
    EXPECT_EQ(one.store.paths, home.paths());
    EXPECT_EQ(one.store.keys, ReleaseCheck::trustedKeys());
    EXPECT_EQ(one.store.appVersion, AppInfo::version);
    EXPECT_EQ(one.store.registries, ReleaseCheck::registries());
    const auto* source = dynamic_cast<const HTTPReleaseSource*>(one.source.get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->url, std::nullopt);
    // Both updaters are still alive, so different pointers prove that each call made its own
    // source.
    EXPECT_NE(one.source, two.source);
    EXPECT_EQ(one.healthTimeout, 600);
    EXPECT_EQ(one.lookEvery, 10);
    EXPECT_EQ(one.checkTimeout, 1800);
    EXPECT_EQ(&one.clock, &SystemClock::shared());
    one.log("from the updater");
    EXPECT_EQ(logged.lines(), Lines{"from the updater"});
}

TEST_F(SupervisorTest, ExplainFailedStartAsksForTheBlamedServicesLog) {
    runner.when([](const Command& c) { return test::isCompose(c, "logs"); },
                FakeRunner::ok("vesk-code-init-1  | 2025-01-31T09:15:00.5Z git: not found\n"));
    // Compose's error names the service itself, so no container listing is needed. The container
    // prefix and the timestamp are removed from the log line before it is quoted as the reason.
    const CommandResult up{1, " Container vesk-core-1  Created\n",
                           "service \"code-init\" didn't complete successfully: exit 1\n", false};
    const StartFailure failure = supervisor.explainFailedStart(up);
    EXPECT_EQ(failure, (StartFailure{"code-init",
                                     "The part called code-init stopped. It said: git: not found",
                                     {"git: not found"}}));
    EXPECT_EQ(runner.commands(), std::vector<Command>{stack.logs("code-init", 40)});
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(SupervisorTest, ExplainFailedStartFindsAFailedOneShotService) {
    // Only worker-perms fits: core was created but never ran, and code-install exited with 0,
    // which is a success.
    runner.when([](const Command& c) { return test::isCompose(c, "ps"); },
                FakeRunner::ok(test::psLine("core", "created", "") +
                               test::psLine("code-install", "exited", "", 0) +
                               test::psLine("worker-perms", "exited", "", 2)));
    // The logs command's failure is not looked at: its output is what counts.
    runner.when([](const Command& c) { return test::isCompose(c, "logs"); },
                {1, "chown: /data: denied\n", "some error", false});
    // This error names no service, so the listing has to be asked before the log.
    const StartFailure failure = supervisor.explainFailedStart(FakeRunner::fail(1, "exit 1"));
    EXPECT_EQ(failure.service, "worker-perms");
    EXPECT_EQ(failure.reason, "The part called worker-perms stopped. It said: chown: /data: denied");
    EXPECT_EQ(runner.commands(), (std::vector<Command>{stack.ps(), stack.logs("worker-perms", 40)}));
}

TEST_F(SupervisorTest, ExplainFailedStartFallsBackOnComposesLastLine) {
    // An exited core with status 1 is not blamed the way worker-perms is, so no service is found.
    runner.when([](const Command& c) { return test::isCompose(c, "ps"); },
                FakeRunner::ok(test::psLine("core", "exited", "", 1)));
    // The reason is the last line of the error that is not blank; the trailing empty line and the
    // ordinary output are passed over.
    const StartFailure failure = supervisor.explainFailedStart(
        {1, "pulling\n", "Error response from daemon: no space left on device\n\n", false});
    EXPECT_EQ(failure, (StartFailure{std::nullopt,
                                     "Docker said: Error response from daemon: no space left on "
                                     "device",
                                     {}}));
    // With no service to blame, no log is requested after the listing.
    EXPECT_EQ(runner.commands(), std::vector<Command>{stack.ps()});
}

} // namespace
} // namespace vesk
