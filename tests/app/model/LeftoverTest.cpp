/*
 * Checks what happens when an earlier install's volumes are found and the person either keeps them
 * or starts fresh, along with the helpers those two paths use. LeftoverWorld supplies a model that
 * already holds the question, a scripted command runner and a count of the setup runs that follow.
 * A typical test scripts the answers before make, starts a task, settles the model until it waits
 * on the clock, moves the fake clock on, and then finishes the task. The failure cases share one
 * rule: the question stays open, the reason shows in both the problem and the stack step, and no
 * setup starts.
 */
#include "app/model/AppModel.h"
#include "core/stack/Stack.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace leftover_test {
namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ModelWorld;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Distinctive enough to search for in log lines and command descriptions, where it must not turn
// up.
const std::string password = "0a4ae15e6f029f45";
const char* const keepFailedWords =
    "The earlier Vesk's database could not be opened. Press Start fresh to begin with a new Vesk, "
    "or Send this to support.";
const char* const freshFailedWords =
    "The earlier Vesk could not be removed. Press Start fresh again, or Send this to support.";

// Matches a command when its description contains the piece. An empty piece is found in any
// string, so has("") matches every command and belongs last, as the catch-all behind the specific
// rules.
FakeRunner::Match has(std::string piece) {
    return [piece](const Command& command) {
        return command.description().find(piece) != std::string::npos;
    };
}

// Counts the commands whose description holds the piece, not how often it occurs, so a command
// that names it twice still adds one.
std::size_t count(const FakeRunner& runner, const std::string& piece) {
    std::size_t n = 0;
    for (const std::string& line : runner.descriptions()) {
        n += line.find(piece) != std::string::npos ? 1 : 0;
    }
    return n;
}

// A model that found an earlier install's volumes, on a scripted runner. The setup run that a
// successful answer starts is counted at its check step, which then stops it.
struct LeftoverWorld {
    ModelWorld world;
    AppModel* model = nullptr;
    int setupRuns = 0;
    // Kept as a member so that tests can check that a failed attempt leaves the model holding this
    // very value.
    const Leftover::Found found = Leftover::Found::volumes({"vesk_pgdata"});

    // Writes stack.env before any model exists. The default holds a usable password; a test passes
    // other contents to make the password missing or unusable.
    explicit LeftoverWorld(const std::string& stackEnv = "POSTGRES_PASSWORD=" + password + "\n") {
        world.home.write(fs::relative(world.paths().stackEnv(), world.home.path()), stackEnv);
    }

    AppModel& make() {
        model = &world.make();
        AppModelAccess access(*model);
        access.leftover(found);
        access.standIn(SetupStep::check, [this]() -> QCoro::Task<> {
            ++setupRuns;
            co_return;
        });
        return *model;
    }
    FakeRunner& runner() { return *world.fakeRunner; }
};

TEST(LeftoverTest, KeepingThatFailsKeepsTheQuestionAndRunsNoSetup) {
    struct Case {
        const char* name;
        std::string stackEnv;
        bool ready;
        CommandResult passwordAnswer;
        std::size_t passwordRuns;
    };
    // The first three rows end before psql is run: the database is not ready, there is no password
    // to set, or the password holds a quote. Only the last row reaches the command, which then
    // fails, hence its single run.
    const Case cases[] = {
        {"the database never answers", "POSTGRES_PASSWORD=" + password + "\n", false,
         FakeRunner::ok(), 0},
        {"no password in stack.env", "VESK_PORT=8420\n", true, FakeRunner::ok(), 0},
        {"a password the command cannot carry", "POSTGRES_PASSWORD=it's\n", true, FakeRunner::ok(),
         0},
        {"the password change fails", "POSTGRES_PASSWORD=" + password + "\n", true,
         FakeRunner::fail(2, "psql: error"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeftoverWorld w(c.stackEnv);
        // Earlier rules win over later ones, so the catch-all comes last; it answers the download
        // and the start of the database, which succeed in every row.
        w.runner()
            .when(has("pg_isready"), c.ready ? FakeRunner::ok() : FakeRunner::fail(2))
            .when(has("psql"), c.passwordAnswer)
            .when(has(""), FakeRunner::ok());
        AppModel& model = w.make();

        // The task is held and not finished at once, because in the first row it cannot end until
        // the clock is moved.
        auto task = model.keepLeftover();
        test::settle(model);
        if (!c.ready) {
            // 24 checks, five seconds apart: two minutes of the model's clock.
            w.world.clock->advance(119);
            // The first check comes at 0 seconds and the 24th at 115. The wait after that last one
            // still runs at 119, so the task ends only at 120.
            EXPECT_FALSE(task.isReady());
            w.world.clock->advance(1);
            EXPECT_EQ(count(w.runner(), "pg_isready"), 24u);
        }
        test::finish(model, std::move(task));

        EXPECT_EQ(model.leftoverProblem(), keepFailedWords);
        EXPECT_EQ(model.steps().at(SetupStep::stack), StepState::failed(keepFailedWords));
        EXPECT_EQ(model.leftover(), w.found);
        EXPECT_EQ(w.setupRuns, 0);
        EXPECT_FALSE(model.settingUp());
        // Read back from disk, so it shows that the failure did not record the stack as started.
        EXPECT_FALSE(DesiredState::load(w.world.paths()).startedStack.has_value());
        EXPECT_EQ(count(w.runner(), "psql"), c.passwordRuns);
        const auto log = w.world.appLog();
        EXPECT_THAT(log, Contains("Keep my Vesk: the earlier database could not be opened"));
        // The download line appears in every row, including those that fail on the password, so
        // the download comes before that step.
        EXPECT_THAT(log, Contains(HasSubstr("Downloading the database: docker compose")));
        for (const std::string& line : log) {
            EXPECT_THAT(line, Not(HasSubstr(password)));
        }
    }
}

TEST(LeftoverTest, KeepingCarriesOnWhenTheDatabaseImageCannotBeDownloaded) {
    LeftoverWorld w;
    // The download is the only command that fails. An image that is already on the computer may be
    // enough, so the failure must not end the attempt.
    w.runner()
        .when(has("pull --quiet postgres"), FakeRunner::fail(1, "no network"))
        .when(has(""), FakeRunner::ok());
    AppModel& model = w.make();
    test::finish(model, model.keepLeftover());

    EXPECT_FALSE(model.leftover().has_value());
    EXPECT_FALSE(model.leftoverProblem().has_value());
    // Success is recorded on disk as well as in the model, and setup then runs exactly once.
    EXPECT_EQ(DesiredState::load(w.world.paths()).startedStack, true);
    EXPECT_EQ(w.setupRuns, 1);
    EXPECT_THAT(w.world.appLog(),
                Contains("Keep my Vesk: the earlier database now takes this install's password"));
    // The password went on the command's input, never into its arguments.
    const auto psql = w.runner().commands();
    // A runner rule is a plain predicate over commands, so the same helper serves as the search
    // condition here.
    auto it = std::find_if(psql.begin(), psql.end(), has("psql"));
    ASSERT_NE(it, psql.end());
    EXPECT_THAT(it->description(), Not(HasSubstr(password)));
    EXPECT_THAT(it->input.value_or(""), HasSubstr(password));
}

TEST(LeftoverTest, StartingFreshFailsWhenTheVolumesCannotBeSeenGone) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, CommandResult>> answers;
    };
    // The listing after the removal decides the outcome, and a listing that fails counts as not
    // gone. In the first row the volume that stays is not the one found at the start, yet it is
    // still enough to fail.
    const Case cases[] = {
        {"a volume stays", {{"volume ls", FakeRunner::ok("vesk_keys\n")}}},
        {"the second listing fails",
         {{"volume ls", FakeRunner::ok("vesk_keys\n")},
          {"volume ls", FakeRunner::fail(1, "Cannot connect to the Docker daemon")}}},
        {"both listings fail",
         {{"volume ls", FakeRunner::fail(1, "Cannot connect to the Docker daemon")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeftoverWorld w;
        for (const auto& [piece, answer] : c.answers) {
            // With several answers each is used once, in order: the second row gives a volume list
            // first and an error next. A single answer has no limit and repeats for every listing.
            w.runner().when(has(piece), answer, c.answers.size() > 1 ? std::optional<int>(1)
                                                                     : std::nullopt);
        }
        w.runner().when(has("pg_isready"), FakeRunner::fail(2)).when(has(""), FakeRunner::ok());
        AppModel& model = w.make();
        auto task = model.startFresh();
        test::settle(model);
        // Starting fresh first waits for the old database so that it can be backed up. It never
        // answers here, so the full two minutes must pass before the removal goes on.
        w.world.clock->advance(120);
        test::finish(model, std::move(task));

        EXPECT_EQ(model.leftoverProblem(), freshFailedWords);
        EXPECT_EQ(model.steps().at(SetupStep::stack), StepState::failed(freshFailedWords));
        EXPECT_EQ(model.leftover(), w.found);
        EXPECT_FALSE(DesiredState::load(w.world.paths()).startedStack.has_value());
        EXPECT_EQ(w.setupRuns, 0);
        // The database never answered: no backup was tried.
        EXPECT_EQ(count(w.runner(), "pg_dump"), 0u);
        // The removal itself ran once and succeeded through the catch-all, so the failure comes
        // from the listings alone.
        EXPECT_EQ(count(w.runner(), "down --volumes"), 1u);
    }
}

TEST(LeftoverTest, ASecondPressWhileEitherRunsReturnsAtOnce) {
    LeftoverWorld w;
    // A database that is never ready keeps the first press waiting on the clock, which leaves the
    // model busy while the other presses arrive.
    w.runner().when(has("pg_isready"), FakeRunner::fail(2)).when(has(""), FakeRunner::ok());
    AppModel& model = w.make();
    auto first = model.keepLeftover();
    test::settle(model);
    EXPECT_TRUE(model.settingUp());
    // Both presses finish without the clock moving. Had either started work of its own, it would
    // show up as a removal or as a second start of the database in the counts below.
    test::finish(model, model.startFresh());
    test::finish(model, model.keepLeftover());
    EXPECT_EQ(count(w.runner(), "down --volumes"), 0u);
    EXPECT_EQ(count(w.runner(), "up --detach postgres"), 1u);
    // Lets the first attempt run out of checks, so that its task ends before the world goes away.
    w.world.clock->advance(120);
    test::finish(model, std::move(first));
    EXPECT_FALSE(model.settingUp());
}

TEST(LeftoverTest, StartingTheDatabase) {
    struct Case {
        const char* name;
        CommandResult start;
        int failedChecks;
        bool ready;
        std::size_t checks;
        double seconds;
    };
    // The seconds are five for each failed check: 2 failures give 10 and 24 give 120. A start that
    // fails is not followed by any check.
    const Case cases[] = {
        {"a failed start", FakeRunner::fail(1, "no such image"), 0, false, 0, 0},
        {"ready at once", FakeRunner::ok(), 0, true, 1, 0},
        {"ready at the third check", FakeRunner::ok(), 2, true, 3, 10},
        {"never ready", FakeRunner::ok(), 24, false, 24, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeftoverWorld w;
        // The failing rule is used failedChecks times and then gives way to the one after it, so a
        // limit of 2 makes the third check the first to succeed. A limit of 0 means the failing
        // rule is never used.
        w.runner()
            .when(has("up --detach postgres"), c.start)
            .when(has("pg_isready"), FakeRunner::fail(2), c.failedChecks)
            .when(has("pg_isready"), FakeRunner::ok());
        AppModel& model = w.make();
        const double before = w.world.clock->now();
        auto task = AppModelAccess(model).startDatabase();
        test::settle(model);
        // Jumps from one wake to the next, so the time that passes is exactly what the task asked
        // to wait. The loop also ends when nothing is waiting any more.
        while (!task.isReady() && w.world.clock->nextWake()) {
            w.world.clock->advance(*w.world.clock->nextWake() - w.world.clock->now());
        }
        EXPECT_EQ(test::finish(model, std::move(task)), c.ready);
        EXPECT_EQ(count(w.runner(), "pg_isready"), c.checks);
        EXPECT_EQ(w.world.clock->now() - before, c.seconds);
        EXPECT_THAT(w.world.appLog(), Contains(HasSubstr("Starting the database: docker compose")));
    }
}

TEST(LeftoverTest, ThePullRunnerTitlesItsSteps) {
    LeftoverWorld w;
    w.runner().when(has(""), FakeRunner::ok());
    AppModel& model = w.make();
    // The runner is called directly with two different commands, to show that it picks the title
    // from the command it is given.
    Stack::Run run = AppModelAccess(model).pullRunner();
    const Stack stack(w.world.paths());
    run(stack.pull());
    run(stack.registryLogout());
    const auto log = w.world.appLog();
    EXPECT_THAT(log, Contains("Downloading Vesk's containers: " + stack.pull().description()));
    EXPECT_THAT(log, Contains("Signing out of GitHub's registry: " +
                              stack.registryLogout().description()));
}

TEST(LeftoverTest, TheProbeAsksTheRegistryAnonymously) {
    for (bool open : {true, false}) {
        SCOPED_TRACE(open);
        std::vector<std::string> asked;
        // Plays the registry: a token request gets a token, and anything else gets 200 or 401
        // depending on the case. It holds asked and open by reference, so the probe has to be
        // called within this pass of the loop.
        RegistryAccess::Get get = [&](const HttpRequest& request) {
            asked.push_back(request.url);
            if (request.url.find("/token") != std::string::npos) {
                return std::optional<RegistryAccess::Answer>(
                    RegistryAccess::Answer{200, R"({"token":"anonymous"})"});
            }
            return std::optional<RegistryAccess::Answer>(
                RegistryAccess::Answer{open ? 200L : 401L, R"({"tags":["latest"]})"});
        };
        EXPECT_EQ(AppModelAccess::publicImagesProbe(get)(), open);
        // Stops the test here if nothing was asked, since front() on an empty vector is undefined.
        ASSERT_FALSE(asked.empty());
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means the address begins with the registry's host.
        EXPECT_EQ(asked.front().rfind("https://" + Stack::registry() + "/", 0), 0u)
            << asked.front();
    }
}

TEST(LeftoverTest, AFailedStartIsLoggedAndExplained) {
    for (bool withService : {true, false}) {
        SCOPED_TRACE(withService);
        LeftoverWorld w;
        AppModel& model = w.make();
        StartFailure failure;
        // One failure is explained from a service's own log and the other from the error text of
        // the command, with no service named.
        if (withService) {
            failure = StartFailure::explain("", std::string("core"),
                                            "vesk-core-1  | core: the code volume is empty\n");
        } else {
            failure = StartFailure::explain("Error response from daemon: no space left", std::nullopt,
                                            "");
        }
        SetupError error = AppModelAccess(model).startFailed(failure);
        EXPECT_EQ(error.description(), failure.message());
        EXPECT_THAT(error.description(), HasSubstr(failure.reason));
        // The log gets only the short reason, while the returned error carries the whole message,
        // which contains that reason.
        EXPECT_THAT(w.world.appLog(), Contains("Vesk's containers did not start: " + failure.reason));
    }
}

TEST(LeftoverTest, BringBackProgressFromAWorkerShowsInTheStackStep) {
    LeftoverWorld w;
    AppModel& model = w.make();
    Log progress = AppModelAccess(model).bringBackProgress();
    // QThread::create hands the thread to its caller, hence the unique_ptr. The callback is copied
    // into the lambda and called off the model's thread.
    std::unique_ptr<QThread> worker(QThread::create([progress] { progress("Copying the code."); }));
    worker->start();
    worker->wait();
    // By now the worker has ended; settling gives the model's thread its turn to take in the
    // words.
    test::settle(model);
    EXPECT_EQ(model.steps().at(SetupStep::stack),
              StepState::running("Bringing back your Vesk. Copying the code."));

    // Words that arrive once the model is gone change nothing and reach nothing.
    w.world.drop();
    // The model reference is dangling from here on, so only the copied callback may be used.
    std::unique_ptr<QThread> late(QThread::create([progress] { progress("Done."); }));
    late->start();
    late->wait();
    // Runs whatever the late call may have queued, so that a delivery to the destroyed model would
    // happen inside this test and not go unnoticed.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace leftover_test
} // namespace vesk
