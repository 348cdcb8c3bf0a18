#include "core/supervision/WatchLoop.h"

#include "core/supervision/DesiredState.h"
#include "core/supervision/FileLock.h"
#include "tests/core/supervision/SupervisorFakes.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace watch_loop_test {
namespace {

using Lines = std::vector<std::string>;
using Want = DesiredState::Want;

// A Mac as the loop sees it through its commands: whether the machine and Docker are up, what the
// container listing shows, and what each start of the containers gives. Records every command as
// a short text ("docker info", "compose up", "compose restart worker", "colima start").
class MacRunner final : public ProcessRunner {
public:
    explicit MacRunner(test::FakeClock& clock) : clock_(clock) {}

    bool machineUp = true;
    bool dockerUp = true;
    std::string listing;
    // Answers of `compose up` in turn; once used up, every start succeeds.
    std::deque<CommandResult> starts;
    // Fake seconds a start of the containers takes.
    double startTakes = 0;
    std::string serviceLog = "vesk-code-init-1  | 2025-01-31T09:15:00Z boom\n";

    CommandResult run(const Command& command) override {
        const std::string said = shortText(command);
        ran.push_back(said);
        if (said == "docker info") {
            return dockerUp ? test::FakeRunner::ok("27.3.1\n") : test::FakeRunner::fail(1);
        }
        if (said == "colima status") {
            return machineUp ? test::FakeRunner::ok("{}") : test::FakeRunner::fail(1);
        }
        if (said == "compose ps") {
            return test::FakeRunner::ok(listing);
        }
        if (said == "compose up") {
            clock_.advance(startTakes);
            if (starts.empty()) {
                return test::FakeRunner::ok();
            }
            CommandResult answer = starts.front();
            starts.pop_front();
            return answer;
        }
        if (said.starts_with("compose logs")) {
            return test::FakeRunner::ok(serviceLog);
        }
        return test::FakeRunner::ok();
    }

    // The commands since the last call.
    Lines take() { return std::exchange(ran, {}); }

    Lines ran;

private:
    static std::string shortText(const Command& command) {
        const std::string program = command.executable.filename().string();
        const auto& a = command.arguments;
        if (program == "colima") {
            return "colima " + a.at(0);
        }
        if (!a.empty() && a[0] == "compose") {
            // The verb after the project's name, and the service of a restart.
            const auto project = std::find(a.begin(), a.end(), "--project-name");
            const auto verb = project + 2;
            std::string text = "compose " + *verb;
            if (*verb == "restart" && verb + 1 != a.end()) {
                text += " " + *(verb + 1);
            }
            return text;
        }
        return program + " " + (a.empty() ? "" : a[0]);
    }

    test::FakeClock& clock_;
};

const Lines fourServices{"core", "keyproxy", "postgres", "worker"};

std::string listing(const std::map<std::string, std::pair<std::string, std::string>>& changed = {}) {
    std::string text;
    for (const std::string& service : fourServices) {
        const auto it = changed.find(service);
        text += it == changed.end() ? test::psLine(service)
                                    : test::psLine(service, it->second.first, it->second.second);
    }
    return text;
}

const CommandResult failedStart{
    1, "", "service \"code-init\" didn't complete successfully: exit 1\n", false};
const std::string failedReason = "The part called code-init stopped. It said: boom";

std::string failureLine(int seconds) {
    return "Vesk's containers did not start (" + failedReason + "); trying again in " +
           std::to_string(seconds) + " seconds";
}

struct WatchLoopTest : ::testing::Test {
    test::TempHome home;
    test::FakeClock clock{1'738'314'900.0};
    MacRunner mac{clock};
    test::LogLines logged;

    // The updater's answers and what was asked of it, in order.
    Lines asked;
    std::deque<bool> heals;
    std::optional<std::string> ownSays;
    UpdateStatus status;

    WatchLoop::Updater updater() {
        return {
            .healStackWithoutInstallCode =
                [this] {
                    asked.push_back("heal");
                    if (heals.empty()) {
                        return false;
                    }
                    const bool healed = heals.front();
                    heals.pop_front();
                    return healed;
                },
            .checkAndApply = [this](bool running) { asked.push_back(running ? "check" : "check?"); },
            .applyOwnIfChanged =
                [this](bool force) {
                    asked.push_back(force ? "own!" : "own");
                    return ownSays;
                },
            .status = [this] { return status; },
            // Each expected service's first entry runs and is healthy.
            .allHealthy =
                [](const std::vector<ServiceState>& services, const Lines& expected) {
                    for (const std::string& name : expected) {
                        const auto it = std::find_if(services.begin(), services.end(),
                                                     [&](const auto& s) { return s.service == name; });
                        if (it == services.end() || it->state != "running" || it->health != "healthy") {
                            return false;
                        }
                    }
                    return true;
                },
        };
    }

    FileLock::Timing lockTiming() {
        return {[this] { return clock.now(); }, [this](double seconds) { clock.sleep(seconds); }};
    }

    std::unique_ptr<WatchLoop> loop(bool withUpdater = true, double every = 20) {
        auto made = std::make_unique<WatchLoop>(
            Supervisor(home.paths(), mac, logged.log()), every,
            withUpdater ? std::optional(updater()) : std::nullopt, clock, lockTiming());
        made->start();
        return made;
    }

    void want(Want wish, bool setupDone = true) {
        DesiredState state;
        state.want = wish;
        state.setupDone = setupDone;
        state.save(home.paths());
    }

    // Whether another holder could take the change lock now.
    bool lockIsFree() {
        FileLock other(home.paths().lockFile(), lockTiming());
        return other.lock(0);
    }
};

TEST_F(WatchLoopTest, WithoutAStateFileNothingIsLookedAtLockedOrLogged) {
    home.write(home.paths().heldFile().lexically_relative(home.path()), "{}");
    mac.listing = listing();
    auto watch = loop();
    EXPECT_FALSE(std::filesystem::exists(home.paths().heldFile()));
    for (int i = 0; i < 3; ++i) {
        watch->pass();
        EXPECT_TRUE(lockIsFree());
    }
    EXPECT_EQ(logged.lines(), Lines{"Vesk for Mac's watcher started"});
    EXPECT_TRUE(mac.ran.empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{20, 20, 20}));
}

TEST_F(WatchLoopTest, SummaryIsLoggedWhenItChangesAndSurvivesAStop) {
    want(Want::running);
    mac.listing = listing();
    auto watch = loop(false);
    const std::string healthy = "Running: core running (healthy), keyproxy running (healthy), "
                                "postgres running (healthy), worker running (healthy)";
    watch->pass();
    watch->pass();
    EXPECT_EQ(logged.take(), (Lines{"Vesk for Mac's watcher started", healthy}));
    EXPECT_EQ(mac.take(), (Lines{"docker info", "compose ps", "docker info", "compose ps"}));
    EXPECT_TRUE(lockIsFree());

    // A stopped wish looks at nothing; the same line after it is not logged again.
    want(Want::stopped);
    watch->pass();
    want(Want::running);
    watch->pass();
    EXPECT_EQ(mac.take(), (Lines{"docker info", "compose ps"}));
    EXPECT_TRUE(logged.take().empty());

    mac.dockerUp = false;
    watch->pass();
    EXPECT_EQ(logged.take(),
              Lines{"The Linux machine is running; Docker inside it is not answering yet"});
}

TEST_F(WatchLoopTest, AStoppedWishStartsTheLooksInARowAfresh) {
    want(Want::running);
    mac.listing = listing({{"worker", {"running", "unhealthy"}}});
    auto watch = loop(false);
    watch->pass();
    watch->pass();
    want(Want::stopped);
    watch->pass();
    want(Want::running);
    watch->pass();
    watch->pass();
    EXPECT_EQ(std::count(mac.ran.begin(), mac.ran.end(), "compose restart worker"), 0);
    watch->pass();
    EXPECT_EQ(mac.ran.back(), "compose restart worker");

    // Machine down once, a stop, down once more: no start of the machine.
    mac.take();
    mac.dockerUp = false;
    mac.machineUp = false;
    watch->pass();
    want(Want::stopped);
    watch->pass();
    want(Want::running);
    watch->pass();
    EXPECT_EQ(mac.take(), (Lines{"docker info", "colima status", "docker info", "colima status"}));
    watch->pass();
    EXPECT_EQ(mac.take(), (Lines{"docker info", "colima status", "colima start"}));
}

TEST_F(WatchLoopTest, APassWaitsOneSecondForTheLockAndThenLeavesItSilently) {
    want(Want::running);
    mac.listing = listing();
    auto watch = loop();
    FileLock app(home.paths().lockFile(), lockTiming());
    ASSERT_TRUE(app.lock(0));
    watch->pass();
    EXPECT_TRUE(mac.ran.empty());
    EXPECT_EQ(logged.lines(), Lines{"Vesk for Mac's watcher started"});
    // Five waits of 0.2 s for the lock (six tries), then the pause.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.2, 0.2, 0.2, 0.2, 0.2, 20}));

    app.unlock();
    watch->pass();
    EXPECT_EQ(mac.take(), (Lines{"docker info", "compose ps"}));
}

TEST_F(WatchLoopTest, WithoutTheLockItOnlyLooksAndSaysSoOnce) {
    std::filesystem::create_directories(home.paths().lockFile());
    want(Want::running);
    mac.listing = listing({{"worker", {"running", "unhealthy"}}, {"postgres", {"exited", ""}}});
    auto watch = loop();
    for (int i = 0; i < 4; ++i) {
        watch->pass();
    }
    mac.dockerUp = false;
    mac.machineUp = false;
    for (int i = 0; i < 3; ++i) {
        watch->pass();
    }
    const Lines lines = logged.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Vesk for Mac's watcher started");
    EXPECT_EQ(lines[1], "Vesk could not open its change lock " + home.paths().lockFile().string() +
                            ": Is a directory. Without it this watcher only looks: it starts, "
                            "restarts and updates nothing.");
    EXPECT_EQ(lines[2], "Running: core running (healthy), keyproxy running (healthy), postgres "
                        "exited, worker running (unhealthy)");
    EXPECT_EQ(lines[3], "The Linux machine is not running");
    for (const std::string& ran : mac.ran) {
        EXPECT_TRUE(ran == "docker info" || ran == "compose ps" || ran == "colima status") << ran;
    }
    EXPECT_TRUE(asked.empty());
}

TEST_F(WatchLoopTest, FailedStartsWaitLongerEachTimeWhileRestartsGoOn) {
    want(Want::running);
    // postgres exited asks for a start on every look; worker unhealthy for a restart on every
    // third.
    mac.listing = listing({{"worker", {"running", "unhealthy"}}, {"postgres", {"exited", ""}}});
    mac.starts.assign(9, failedStart);
    auto watch = loop(false);
    const double begin = clock.now();
    std::vector<double> startedAt;
    std::vector<int> restartedOnLook;
    for (int look = 1; look <= 160; ++look) {
        const double at = clock.now() - begin;
        watch->pass();
        for (const std::string& ran : mac.take()) {
            if (ran == "compose up") {
                startedAt.push_back(at);
            }
            if (ran == "compose restart worker") {
                restartedOnLook.push_back(look);
            }
        }
    }
    // Every start the watchdog asks for is held back until the retry time.
    EXPECT_EQ(startedAt, (std::vector<double>{0, 20, 60, 140, 300, 620, 1260, 2160, 2160 + 900}));
    // Restarts go on while the start is held back (five within the hour, then a give-up).
    EXPECT_EQ(restartedOnLook, (std::vector<int>{3, 6, 9, 12, 15}));
    Lines failures;
    for (const std::string& line : logged.lines()) {
        if (line.starts_with("Vesk's containers did not start")) {
            failures.push_back(line);
        }
    }
    EXPECT_EQ(failures, (Lines{failureLine(20), failureLine(40), failureLine(80), failureLine(160),
                               failureLine(320), failureLine(640), failureLine(900),
                               failureLine(900), failureLine(900)}));
}

TEST_F(WatchLoopTest, ASuccessfulStartOrAHealResetsTheDelay) {
    want(Want::running);
    mac.listing = listing({{"postgres", {"exited", ""}}});
    mac.starts = {failedStart, failedStart, failedStart, test::FakeRunner::ok(), failedStart,
                  failedStart, failedStart};
    heals = {false, false, false, false, false, false, true};
    auto watch = loop();
    Lines startLines;
    for (int i = 0; i < 40 && !mac.starts.empty(); ++i) {
        watch->pass();
    }
    for (const std::string& line : logged.lines()) {
        if (line.starts_with("Vesk's containers did not start")) {
            startLines.push_back(line.substr(line.find("again in")));
        }
    }
    // Three failures, a start that worked, two failures, then a heal before the last start.
    EXPECT_EQ(startLines, (Lines{"again in 20 seconds", "again in 40 seconds", "again in 80 seconds",
                                 "again in 20 seconds", "again in 40 seconds",
                                 "again in 20 seconds"}));
    // The heal comes before every start, and only before a start.
    EXPECT_EQ(asked, Lines(7, "heal"));
}

TEST_F(WatchLoopTest, AWallClockSetBackHoldsNoWaitOfTheLoopBack) {
    want(Want::running);
    mac.listing = listing({{"postgres", {"exited", ""}}});
    mac.starts = {failedStart, test::FakeRunner::ok()};
    auto watch = loop(false);
    const auto starts = [&] {
        const Lines ran = mac.take();
        return std::count(ran.begin(), ran.end(), "compose up");
    };
    watch->pass();
    ASSERT_EQ(starts(), 1);
    // The Mac booted with its clock three hours ahead and a time service has just corrected it:
    // the retry still comes after the 20 seconds of the first failure.
    clock.shiftWall(-3 * 3600);
    watch->pass();
    EXPECT_EQ(starts(), 1);

    // While all is healthy, the own stack file is looked at every ten minutes, set-back or not.
    mac.listing = listing();
    ownSays = "Your own stack file is in use again.";
    status.checkedAt = clock.now();
    auto healthy = loop(true, 300);
    int looks = 0;
    for (int pass = 0; pass < 6; ++pass) {
        healthy->pass();
        looks += static_cast<int>(std::count(asked.begin(), asked.end(), "own"));
        asked.clear();
        if (pass == 0) {
            clock.shiftWall(-3 * 3600);
        }
    }
    EXPECT_EQ(looks, 3);
}

TEST_F(WatchLoopTest, UpdateCheckAndOwnStackWhileAllIsHealthy) {
    want(Want::running);
    mac.listing = listing();
    ownSays = "Your own stack file is in use again.";
    auto watch = loop(true, 200);
    const double begin = clock.now();
    std::vector<std::pair<double, std::string>> calls;
    // A day and an hour of passes 200 s apart. The update status is never written (as when its
    // file cannot be saved): the loop's own memory keeps the checks six hours apart.
    for (int i = 0; i < 450; ++i) {
        const double at = clock.now() - begin;
        watch->pass();
        for (const std::string& call : std::exchange(asked, {})) {
            calls.emplace_back(at, call);
        }
    }
    std::vector<double> checks;
    std::vector<double> owns;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].second == "check") {
            checks.push_back(calls[i].first);
            // The update check first, the own stack file in the same pass after it.
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1], std::make_pair(calls[i].first, std::string("own")));
        } else {
            EXPECT_EQ(calls[i].second, "own");
            owns.push_back(calls[i].first);
        }
    }
    EXPECT_EQ(checks, (std::vector<double>{0, 21600, 43200, 64800, 86400}));
    ASSERT_EQ(owns.size(), 150u);
    for (size_t i = 0; i < owns.size(); ++i) {
        EXPECT_EQ(owns[i], 600.0 * i);
    }
    const Lines lines = logged.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), *ownSays), 150);

    // A recent check in the status holds the next one back however long the loop waited.
    clock.advance(30 * 86400);
    status.checkedAt = clock.now() - 60;
    watch->pass();
    EXPECT_EQ(asked, Lines{"own"});
}

TEST_F(WatchLoopTest, NoUpdateWorkUnlessSetUpQuietAndHealthy) {
    struct Case {
        const char* name;
        bool setupDone;
        std::string listing;
        Lines asked; // checks and own-stack looks of five passes 300 s apart
    };
    const Case cases[] = {
        {"set up, quiet and healthy", true, listing(), {"check", "own", "own", "own"}},
        {"setup not done", false, listing(), {}},
        // A service outside the expected ones is restarted on the third look: that pass has an
        // action, so its own-stack look waits for the next pass.
        {"an action", true, listing() + test::psLine("extra", "running", "unhealthy"),
         {"check", "own", "own"}},
        {"not all healthy", true, listing({{"worker", {"running", "starting"}}}), {}},
        {"a start held back", true, listing({{"postgres", {"exited", ""}}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        want(Want::running, c.setupDone);
        mac.listing = c.listing;
        mac.starts.assign(5, failedStart);
        auto watch = loop(true, 300);
        for (int i = 0; i < 5; ++i) {
            watch->pass();
        }
        std::erase(asked, "heal");
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(WatchLoopTest, WithoutAnUpdaterNothingIsHealedCheckedOrApplied) {
    want(Want::running);
    mac.listing = listing({{"postgres", {"exited", ""}}});
    mac.starts = {failedStart};
    auto watch = loop(false);
    watch->pass();
    watch->pass();
    mac.listing = listing();
    watch->pass();
    EXPECT_EQ(mac.take(), (Lines{"docker info", "compose ps", "compose up", "compose logs",
                                 "docker info", "compose ps", "compose up", "docker info",
                                 "compose ps"}));
    EXPECT_TRUE(asked.empty());
}

TEST_F(WatchLoopTest, IntervalsThatCannotBeWaitedGiveTheDefault) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {
        {nan, 20},  {inf, 20},   {-inf, 20}, {-1, 20},   {-0.0, 0},  {0, 0},
        {0.5, 0.5}, {20, 20},    {3600, 3600}, {1.8e10, 1.8e10}, {1.9e10, 20},
    };
    for (const auto& [every, used] : cases) {
        EXPECT_EQ(WatchLoop::usableInterval(every), used) << every;
    }
}

TEST_F(WatchLoopTest, NoIntervalMeansAtMostOnePassASecond) {
    want(Want::running);
    mac.listing = listing({{"postgres", {"exited", ""}}});
    mac.startTakes = 90;
    auto watch = loop(false, 0);
    watch->pass(); // a start that takes 90 s: the next pass follows at once
    mac.listing = listing();
    watch->pass(); // nothing to do: the rest of the second
    want(Want::stopped);
    watch->pass();
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1, 1}));
}

TEST_F(WatchLoopTest, APassThatFailsGivesTheLockBackAndTheLoopGoesOn) {
    want(Want::running);
    mac.listing = listing();
    auto watch = std::make_unique<WatchLoop>(
        Supervisor(home.paths(), mac, logged.log()), 20,
        WatchLoop::Updater{.healStackWithoutInstallCode = [] { return false; },
                           .checkAndApply = [](bool) {},
                           .applyOwnIfChanged = [](bool) { return std::nullopt; },
                           .status = []() -> UpdateStatus {
                               throw std::runtime_error("the release store is gone");
                           },
                           .allHealthy = [](const auto&, const auto&) { return true; }},
        clock, lockTiming());
    watch->start();
    watch->pass();
    EXPECT_TRUE(lockIsFree());
    EXPECT_EQ(logged.lines().back(), "The watcher's pass stopped: the release store is gone");
    EXPECT_EQ(clock.sleeps(), std::vector<double>{20});
    watch->pass();
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{20, 20}));
}

} // namespace
} // namespace watch_loop_test
} // namespace vesk
