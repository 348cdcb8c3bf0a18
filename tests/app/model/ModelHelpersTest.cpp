#include "app/model/AppModel.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace vesk {
namespace {

using test::ModelWorld;

TEST(ModelHelpersTest, AppendMakesAnOwnerOnlyLogAndKeepsEveryLineWhole) {
    test::TempHome home;
    const auto file = home.path() / "Library" / "Logs" / "Vesk" / "app.log";
    AppModel::append("first", file);
    EXPECT_EQ(test::modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(test::modeOf(file), 0600u);
    const std::string text = test::readText(file);
    // The line is 20 characters of prefix, a blank, the word and a newline: 21 + 6 = 27 bytes. The
    // thread check below relies on the same 21 when it cuts the prefix off.
    ASSERT_EQ(text.size(), 21u + 6u);
    EXPECT_EQ(text.substr(20), " first\n");

    // Lines appended from many threads at once stay whole.
    const std::string line(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                AppModel::append(line, file);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream lines(test::readText(file));
    std::string read;
    int count = 0;
    while (std::getline(lines, read)) {
        // Skips the line "first" written above. The count still includes it, which makes 1 + 8 *
        // 50 = 401.
        if (count++ > 0) {
            EXPECT_EQ(read.substr(21), line);
        }
    }
    EXPECT_EQ(count, 401);

    // A folder that cannot be made loses the line quietly.
    home.write("blocked", "x");
    // A plain file stands where the folder would have to be, so it cannot be created. There is
    // nothing to compare; the check is that the call returns without throwing.
    AppModel::append("lost", home.path() / "blocked" / "app.log");
}

TEST(ModelHelpersTest, TheLockWaitGivesUpOrGoesAheadAsAsked) {
    ModelWorld world;
    AppModel& model = world.make();
    const auto lockFile = world.paths().lockFile();

    auto free = test::finish(model, model.takeLockOrNil(lockFile, 1));
    ASSERT_TRUE(free);
    // Gives the lock back. Without this the next holder could not take it with a wait of 0.
    free.reset();

    // Held from another descriptor for the whole wait (on the model's clock, not in real time).
    FileLock other(lockFile);
    ASSERT_TRUE(other.lock(0));
    const double before = world.clock->now();
    EXPECT_EQ(test::finish(model, model.takeLockOrNil(lockFile, 120)), nullptr);
    EXPECT_GE(world.clock->now() - before, 120);
    // The two calls differ only at the time-out: takeLockOrNil gives null, while takeLock gives an
    // object so that the caller goes ahead without the lock.
    auto anyway = test::finish(model, model.takeLock(lockFile, 60));
    ASSERT_TRUE(anyway);
    // It holds nothing: the other holder still has the lock.
    int probe = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);

    // A lock file that cannot be opened gives nothing, both ways.
    world.home.write("blocked", "x");
    const auto impossible = world.home.path() / "blocked" / "lock";
    EXPECT_EQ(test::finish(model, model.takeLock(impossible, 1)), nullptr);
    EXPECT_EQ(test::finish(model, model.takeLockOrNil(impossible, 1)), nullptr);
}

TEST(ModelHelpersTest, AdministratorScriptsSayWhyNothingChanged) {
    struct Case {
        AdminOutcome answer;
        std::optional<std::string> sentence;
    };
    // Only a refusal with no words of its own gets the general sentence; a refusal with words
    // passes them on unchanged.
    const Case cases[] = {
        {AdminOutcome::ok(), std::nullopt},
        {AdminOutcome::cancelled(), "No password was given, so nothing was changed."},
        {AdminOutcome::refused("The authentication agent refused."),
         "The authentication agent refused."},
        {AdminOutcome::refused(""), "The change was refused."},
    };
    ModelWorld world;
    AppModel& model = world.make();
    for (const Case& c : cases) {
        world.admin->answer = c.answer;
        // Starts empty for each case and is filled only by the exception, so no value means that
        // the script was accepted.
        std::optional<std::string> said;
        try {
            test::finish(model, model.runAsAdmin("true", "Vesk for Mac needs your password."));
        } catch (const SetupError& error) {
            said = error.description();
        }
        EXPECT_EQ(said, c.sentence);
    }
    EXPECT_EQ(world.admin->runs().back().script, "true");
    EXPECT_EQ(world.admin->runs().back().prompt, "Vesk for Mac needs your password.");
}

TEST(ModelHelpersTest, StepWordsForTheSupportReport) {
    EXPECT_EQ(AppModel::words(StepState::running("Pulling")), "running: Pulling");
    EXPECT_EQ(AppModel::words(StepState::done("Ready")), "done: Ready");
    EXPECT_EQ(AppModel::words(StepState::warning("Off")), "done, with a warning: Off");
    EXPECT_EQ(AppModel::words(StepState::failed("No")), "FAILED: No");
    EXPECT_EQ(AppModel::words(StepState::yourTurn("Type")), "waiting for you: Type");
    EXPECT_EQ(AppModel::words(StepState::waiting()), "waiting");
    EXPECT_EQ(setupStepFromRaw("signIn"), SetupStep::signIn);
    // The match is exact in upper and lower case, and an unknown name gives no value rather than a
    // default.
    EXPECT_EQ(setupStepFromRaw("SignIn"), std::nullopt);
}

} // namespace
} // namespace vesk
