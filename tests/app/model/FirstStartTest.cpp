// The stack step of the setup run on a scripted runner and the model's fake clock: the download,
// the check for an earlier install's data, the guards on bringing a kept copy back, the start and
// the wait for Vesk's page look by look.
#include "app/model/AppModel.h"
#include "core/stack/Stack.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ModelWorld;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The ten minutes are 120 looks with five seconds after each, 600 seconds in all.
const char* const notAnswered =
    "Vesk's page has not answered in 10 minutes. Press Try again. If it still does not answer, "
    "press Logs and send what it shows to whoever helps you with Vesk.";
const char* const signInWords = "GitHub would not hand over Vesk's containers. Press Try again; if "
                                "it fails again, press Send this to support.";
// The registry's name comes from Stack, so the refusal names the same registry as the code under
// test.
const std::string refusal =
    "Error response from daemon: Head \"https://" + Stack::registry() + "/v2/vesk/core\": denied\n";

// Matches a command by a piece of its description. The piece is captured by copy because the match
// is kept by the runner after this call returns. An empty piece is found in every text, which is
// how make() builds its catch-all.
FakeRunner::Match has(std::string piece) {
    return [piece](const Command& command) {
        return command.description().find(piece) != std::string::npos;
    };
}

// Counts commands and not occurrences: a description that holds the piece twice still adds one.
std::size_t count(const FakeRunner& runner, const std::string& piece) {
    std::size_t n = 0;
    for (const std::string& line : runner.descriptions()) {
        n += line.find(piece) != std::string::npos ? 1 : 0;
    }
    return n;
}

// One entry of the list that compose's ps gives. For example, service("guard-init", "exited", "",
// 3) becomes Service guard-init, Name vesk-guard-init-1, State exited, an empty Health and
// ExitCode 3.
std::string service(const std::string& name, const std::string& state, const std::string& health,
                    int exitCode = 0) {
    return R"({"Service":")" + name + R"(","Name":"vesk-)" + name + R"(-1","State":")" + state +
           R"(","Health":")" + health + R"(","ExitCode":)" + std::to_string(exitCode) + "}";
}
// Core is up but its health check has not passed, while postgres is ready. The progress words
// therefore count 1 part of 4.
const std::string starting = "[" + service("core", "running", "starting") + "," +
                             service("postgres", "running", "healthy") + "]";
// Lists core alone, and the start still finishes with it: a healthy core is enough to end the
// wait.
const std::string healthy = "[" + service("core", "running", "healthy") + "]";

// A model whose look loop stays idle (no tools in place), a signed release current, and a
// runner on which everything but the looks answers ok; `ps` gives the services of each look.
struct FirstStart {
    ModelWorld world;
    // Null until make() has run. Both start() and stepWords() go through it, so a test must call
    // make() first.
    AppModel* model = nullptr;

    FirstStart() { world.installRelease(); }

    // Every look but the last answers once and the last one repeats without limit: {starting,
    // starting, failed} gives starting at looks 1 and 2 and failed from look 3 on. The list must
    // not be empty, since back() is taken from it.
    AppModel& make(const std::vector<std::string>& looks = {healthy}) {
        for (std::size_t i = 0; i + 1 < looks.size(); ++i) {
            runner().when(has(" ps --all"), FakeRunner::ok(looks[i]), 1);
        }
        runner().when(has(" ps --all"), FakeRunner::ok(looks.back()));
        runner().when(has(" info "), FakeRunner::ok("27.0.1\n"));
        // The catch-all comes after the narrower rules, and a test adds its own rules before
        // calling make(). Put in earlier, it would answer the commands that those rules are meant
        // for.
        runner().when(has(""), FakeRunner::ok());
        model = &world.make();
        return *model;
    }
    // The flag stands for the change lock being held by the caller. No lock is really taken here;
    // passing false plays the case in which it could not be had.
    QCoro::Task<> start(bool locked = true) { return AppModelAccess(*model).startStack(locked); }
    FakeRunner& runner() { return *world.fakeRunner; }
    std::string stepWords() const { return model->steps().at(SetupStep::stack).words; }
};

// Runs the task to its end and gives back the words of what it threw, or an empty string when it
// went through. An empty result is therefore the sign of success in the tests below. The task is
// moved in and used up.
std::string failure(AppModel& model, QCoro::Task<> task) {
    try {
        test::finish(model, std::move(task));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(FirstStartTest, HealthyAtTheFirstLookIsDoneAtOnce) {
    FirstStart w;
    AppModel& model = w.make();
    test::finish(model, w.start());

    EXPECT_EQ(model.steps().at(SetupStep::stack),
              StepState::done("Vesk's page is at http://127.0.0.1:8420/"));
    // A first look that finds core healthy leaves no reason to read the logs, so none may have
    // been asked for.
    EXPECT_EQ(count(w.runner(), " logs "), 0u);
    EXPECT_EQ(count(w.runner(), " ps --all"), 1u);
    ASSERT_TRUE(model.release().has_value());
    const DesiredState saved = DesiredState::load(w.world.paths());
    EXPECT_EQ(saved.want, DesiredState::Want::running);
    EXPECT_EQ(saved.startedStack, true);
    // A release without the protected core: its compose text is the stack file, as it stands.
    EXPECT_FALSE(fs::exists(w.world.paths().releaseEnv()));
    // Read in binary and compared as a whole, so a changed line end or an added byte would show.
    std::ifstream stackFile(w.world.paths().stackFile(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stackFile), {}), model.release()->compose);
    const auto log = w.world.appLog();
    EXPECT_THAT(log, Contains(HasSubstr("Downloading Vesk's containers: ")));
    EXPECT_THAT(log, Contains("Starting Vesk's containers: done"));
}

TEST(FirstStartTest, TheWaitLookByLook) {
    // Never healthy: 120 looks, five seconds apart, each reading the worker's log and every sixth
    // the database's.
    {
        FirstStart w;
        AppModel& model = w.make({starting});
        auto task = w.start();
        // Lets the task run up to its first pause. The first look happens without the clock having
        // moved.
        test::settle(model);
        EXPECT_EQ(count(w.runner(), " ps --all"), 1u);
        EXPECT_EQ(w.stepWords(), "Vesk is starting, about 2 minutes: 1 of 4 parts ready.");
        // Look 1 is at 0 seconds and look 120 at 119 x 5 = 595. After 599 seconds the last pause
        // is still running; one more second ends it, and the wait gives up without a look 121.
        // Reading the database's log at every sixth look makes 120 / 6 = 20 reads.
        w.world.clock->advance(599);
        EXPECT_FALSE(task.isReady());
        w.world.clock->advance(1);
        EXPECT_EQ(failure(model, std::move(task)), notAnswered);
        EXPECT_EQ(count(w.runner(), " ps --all"), 120u);
        EXPECT_EQ(count(w.runner(), "logs --no-color --timestamps --tail 30 worker"), 120u);
        EXPECT_EQ(count(w.runner(), "--tail 60 postgres"), 20u);
    }
    // A one-shot service that failed at the third look ends the wait there, with its own log.
    {
        FirstStart w;
        const std::string failed =
            "[" + service("core", "running", "starting") + "," +
            service("guard-init", "exited", "", 3) + "]";
        w.runner().when(has("--tail 40 guard-init"),
                        FakeRunner::ok("vesk-guard-init-1  | the guard's key is missing\n"));
        AppModel& model = w.make({starting, starting, failed});
        auto task = w.start();
        test::settle(model);
        // Two pauses of five seconds: the looks fall at 0, 5 and 10 seconds, and the third one
        // sees guard-init with its exit code 3.
        w.world.clock->advance(10);
        const std::string words = failure(model, std::move(task));
        EXPECT_THAT(words, HasSubstr("the guard's key is missing"));
        EXPECT_EQ(count(w.runner(), " ps --all"), 3u);
        // Two reads for three looks: the look that finds the failed service ends the wait before
        // it gets to the worker's log.
        EXPECT_EQ(count(w.runner(), "tail 30 worker"), 2u);
        EXPECT_THAT(w.world.appLog(), Contains(HasSubstr("Vesk's containers did not start: ")));
    }
    // The database's refusal is only looked for on looks 5, 11, ...: seen at the sixth look.
    {
        FirstStart w;
        w.runner().when(has("--tail 60 postgres"),
                        FakeRunner::ok("FATAL:  password authentication failed for user \"vesk\"\n"));
        AppModel& model = w.make({starting});
        auto task = w.start();
        test::settle(model);
        // Five pauses of five seconds lead to the sixth look, at 25 seconds. Counted from zero
        // that is look 5, the first one that reads the database's log.
        w.world.clock->advance(25);
        EXPECT_EQ(failure(model, std::move(task)),
                  "Vesk's database on this Mac was made by an earlier install, and it does not "
                  "take this install's password. Keep it, or start fresh.");
        EXPECT_EQ(count(w.runner(), " ps --all"), 6u);
        // The finding is kept in the model besides being thrown as words, so the choice to keep
        // the data or start fresh has something to rest on.
        EXPECT_EQ(model.leftover(), Leftover::Found::passwordRefused());
        EXPECT_THAT(w.world.appLog(),
                    Contains("Vesk's database refuses this install's password: an earlier install "
                             "made it"));
    }
    // A cancelled pause does not end the wait: the next look follows at once.
    {
        FirstStart w;
        AppModel& model = w.make({starting, healthy});
        auto task = w.start();
        test::settle(model);
        // The test does not move the clock itself. The second look comes because the pause was cut
        // short, and it finds core healthy.
        AppModelAccess(model).cancelPauses();
        test::finish(model, std::move(task));
        EXPECT_EQ(count(w.runner(), " ps --all"), 2u);
        EXPECT_EQ(model.steps().at(SetupStep::stack).which, StepState::Case::done);
    }
}

TEST(FirstStartTest, DownloadAndStartFailures) {
    // One row is one run of the stack step. The pulls are answered in the order given, once each.
    // The words stay empty when the start should succeed, and also when the containers fail to
    // start, where the text is checked in another way. The last field is how many items the app
    // updater was handed.
    struct Case {
        const char* name;
        bool signedIn;
        std::vector<CommandResult> pulls;
        CommandResult up;
        std::string words;
        bool registryNeeded;
        std::size_t handed;
    };
    // The rows separate a refusal from other errors. A refusal with a saved sign-in drops the
    // sign-in and pulls once more; a second refusal, or one without a sign-in, asks for the
    // registry. A network error keeps the sign-in, so nothing is handed over and no new sign-in is
    // asked for.
    const Case cases[] = {
        {"a stale sign-in with public images is dropped", true,
         {FakeRunner::fail(1, refusal), FakeRunner::ok()}, FakeRunner::ok(), "", false, 1},
        {"a second refusal after signing out", true,
         {FakeRunner::fail(1, refusal), FakeRunner::fail(1, refusal)}, FakeRunner::ok(),
         signInWords, true, 1},
        {"refused without a sign-in", false, {FakeRunner::fail(1, refusal)}, FakeRunner::ok(),
         signInWords, true, 0},
        {"another download failure", true, {FakeRunner::fail(1, "dial tcp: no route to host")},
         FakeRunner::ok(),
         "Vesk's containers could not be downloaded. Check that this Mac is online, then press "
         "Try again.",
         false, 0},
        {"the containers do not start", false, {FakeRunner::ok()},
         FakeRunner::fail(1, "Error response from daemon: no space left on device"), "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstStart w;
        if (c.signedIn) {
            // Stands for an earlier sign-in: an entry for the registry in Docker's config file,
            // written before the model is made.
            w.world.home.write(
                fs::relative(w.world.paths().dockerConfig() / "config.json", w.world.home.path()),
                R"({"auths":{")" + Stack::registry() + R"(":{"auth":"cGF0OnRva2Vu"}}})");
        }
        // The registry hands anyone a token, and the images out with it.
        w.world.registryGet = [](const HttpRequest& request) {
            // An address with /token in it gets a token and all others get a list of tags, in all
            // the cases alike.
            return std::optional<RegistryAccess::Answer>(RegistryAccess::Answer{
                200L, request.url.find("/token") != std::string::npos
                          ? R"({"token":"anonymous"})"
                          : R"({"tags":["latest"]})"});
        };
        for (const CommandResult& pull : c.pulls) {
            // Used once each, so a pull beyond the listed ones would fall through to the catch-all
            // and succeed. In the row with two refusals a third pull would leave the words empty,
            // and the comparison would fail. This also pins down the number of tries.
            w.runner().when(has(" pull --quiet"), pull, 1);
        }
        w.runner().when(has(" up --detach"), c.up);
        AppModel& model = w.make();
        const std::string words = failure(model, w.start());
        if (!c.up.ok()) {
            EXPECT_THAT(words, HasSubstr("no space left on device"));
            EXPECT_THAT(w.world.appLog(),
                        Contains(HasSubstr("Vesk's containers did not start: ")));
            // Saved as started even though the containers failed. On the next try the volumes then
            // count as this install's own and do not stop it as an earlier one's.
            EXPECT_EQ(DesiredState::load(w.world.paths()).startedStack, true);
        } else {
            EXPECT_EQ(words, c.words);
        }
        EXPECT_EQ(model.registryNeeded(), c.registryNeeded);
        EXPECT_EQ(w.world.appUpdater->handed().size(), c.handed);
        if (c.handed) {
            EXPECT_THAT(w.world.appLog(), Contains(HasSubstr("Signing out of GitHub's registry")));
        }
    }
}

TEST(FirstStartTest, EarlierVolumesStopTheStartOnlyOnAFirstInstall) {
    struct Case {
        const char* name;
        bool startedBefore;
        bool copyToComeBack;
        bool stops;
    };
    const Case cases[] = {
        {"a first install", false, false, true},
        {"the stack was started before", true, false, false},
        {"a kept copy is to come back", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstStart w;
        // Two volumes that a Vesk would leave, given in an order that is not alphabetical. The log
        // line expected below has them sorted, vesk_code first.
        w.runner().when(has(" volume ls"), FakeRunner::ok("vesk_pgdata\nvesk_code\n"));
        AppModel& model = w.make();
        AppModelAccess access(model);
        // Starts from the model's own state and changes one field, so the rest stays as the model
        // loaded it.
        DesiredState desired = model.desired();
        if (c.startedBefore) {
            desired.startedStack = true;
        }
        access.desired(desired);
        if (c.copyToComeBack) {
            access.restoreFrom(KeptData::Copy{KeptData(w.world.paths()).root() / "20250101-000000",
                                              KeptData::Manifest{}});
        }
        const std::string words = failure(model, w.start());
        const std::string line =
            "Found an earlier install's Vesk in the Linux machine: vesk_code, vesk_pgdata";
        if (c.stops) {
            EXPECT_EQ(words, "This Mac already has a Vesk from an earlier install, with its chats, "
                             "memory and settings. Keep it, or start fresh.");
            EXPECT_TRUE(model.leftover().has_value());
            EXPECT_THAT(w.world.appLog(), Contains(line));
            // The start has to stop ahead of the download: nothing is pulled while it is still
            // open whether the old data stays.
            EXPECT_EQ(count(w.runner(), " pull"), 0u);
        } else {
            // Only the question about an earlier install is ruled out here. The copy's folder is
            // never written in this test, so that row may still fail with words of its own.
            EXPECT_THAT(words, Not(HasSubstr("Keep it, or start fresh.")));
            EXPECT_FALSE(model.leftover().has_value());
            EXPECT_THAT(w.world.appLog(), Not(Contains(line)));
        }
    }
}

TEST(FirstStartTest, AKeptCopyComesBackOnlyUnderTheLockAndOnlyOnce) {
    // Without the change lock: the copy's words, and no helper container runs.
    {
        FirstStart w;
        AppModel& model = w.make();
        // The folder is only a name and is never created. The missing lock is reported before the
        // contents of the copy play a part, and the name turns up again in the message.
        const fs::path folder = KeptData(w.world.paths()).root() / "20250101-000000";
        AppModelAccess(model).restoreFrom(KeptData::Copy{folder, KeptData::Manifest{}});
        EXPECT_EQ(failure(model, w.start(false)),
                  "Your Vesk could not be brought back (another change to Vesk is under way; try "
                  "again in a minute). The kept copy is untouched in ~/Library/Application "
                  "Support/Vesk/kept-data/20250101-000000. Press Try again, or choose Start fresh.");
        EXPECT_EQ(count(w.runner(), KeptData::restoreName), 0u);
        EXPECT_EQ(count(w.runner(), " up --detach"), 0u);
    }
    // Once the new machine's stack has started (a bring-back that worked, or a first try without
    // the copy), a later try brings nothing back.
    {
        FirstStart w;
        AppModel& model = w.make();
        AppModelAccess access(model);
        DesiredState desired = model.desired();
        // The copy is still set on the model, but a started stack outranks it. Otherwise a second
        // try would write the old data over what the new stack has stored since.
        desired.startedStack = true;
        access.desired(desired);
        access.restoreFrom(
            KeptData::Copy{KeptData(w.world.paths()).root() / "20250101-000000", {}});
        test::finish(model, w.start());
        EXPECT_EQ(count(w.runner(), KeptData::restoreName), 0u);
        EXPECT_EQ(model.steps().at(SetupStep::stack).which, StepState::Case::done);
    }
}

TEST(FirstStartTest, ASetupRunWithoutTheLockBringsNoCopyBack) {
    FirstStart w;
    AppModel& model = w.make();
    FileLock held(w.world.paths().lockFile());
    // Takes the lock that run() needs and keeps it until the test ends, so the run has to go on
    // without it. The zero asks for it without waiting.
    ASSERT_TRUE(held.lock(0));
    AppModelAccess(model).restoreFrom(
        KeptData::Copy{KeptData(w.world.paths()).root() / "20250101-000000", {}});

    // Unlike startStack(), which throws in the tests above, run() turns the failure into a failed
    // step. The task itself ends normally, so the result is read from the step.
    test::finish(model, model.run(SetupStep::stack));

    const StepState& step = model.steps().at(SetupStep::stack);
    EXPECT_EQ(step.which, StepState::Case::failed);
    EXPECT_THAT(step.words, HasSubstr("(another change to Vesk is under way; try again in a minute)"));
    EXPECT_EQ(count(w.runner(), KeptData::restoreName), 0u);
    // No volume may be made either: the refusal comes before the first change to the Linux
    // machine.
    EXPECT_EQ(count(w.runner(), " volume create"), 0u);
}

} // namespace
} // namespace vesk
