#include "tests/standin/StandInFixture.h"

#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "tests/support/CrashHelper.h"

#include <gmock/gmock.h>

#include <stdexcept>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// An operation of three steps, each a file written and then a command run.
void threeSteps(const Paths& paths, ProcessRunner& runner) {
    const Stack stack(paths);
    for (int step = 1; step <= 3; ++step) {
        // The file comes before the command, so a crash at command 2 leaves step-2 behind whether
        // or not volume-2 was made.
        Files::writeAtomically(paths.support() / ("step-" + std::to_string(step)), "done");
        runner.run(stack.docker({"volume", "create", "volume-" + std::to_string(step)}, 30));
    }
}

using Crash = StandInFixture;

TEST_F(Crash, LeavesTheFilesAsTheyWereAtTheStep) {
    struct Case {
        CrashWhen when;
        std::vector<std::string> files;
        std::vector<std::string> volumes;
    };
    const std::vector<Case> cases{
        {CrashWhen::beforeCommand, {"step-1", "step-2"}, {"volume-1"}},
        {CrashWhen::afterCommand, {"step-1", "step-2"}, {"volume-1", "volume-2"}},
    };
    for (const auto& c : cases) {
        // A new home and Mac for each case, so that nothing from the first crash is counted in the
        // second.
        TempHome other;
        StandInMac stage(other);
        stage.makeMachine();
        const Paths where = other.paths();
        const CrashResult crash =
            runCrashing([&](ProcessRunner& runner) { threeSteps(where, runner); }, 2, c.when);
        EXPECT_TRUE(crash.crashed);
        // 137 is 128 + 9, the usual status for a process ended by SIGKILL.
        EXPECT_EQ(crash.status, 137);
        // The command it stopped at is listed even when it was not carried out, as with
        // beforeCommand.
        EXPECT_EQ(crash.commands.size(), 2u);
        EXPECT_EQ(crash.commands.back(), "docker volume create volume-2");
        std::vector<std::string> files;
        for (const auto& name : {"step-1", "step-2", "step-3"}) {
            if (fs::exists(where.support() / name)) {
                files.push_back(name);
            }
        }
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(stage.volumes(), c.volumes);

        // The test can run the operation again, to the end.
        SystemRunner runner;
        threeSteps(where, runner);
        EXPECT_THAT(stage.volumes(), ElementsAre("volume-1", "volume-2", "volume-3"));
    }
}

TEST_F(Crash, SaysWhenTheOperationEndedBeforeTheStep) {
    // The operation has three commands, so a ninth is never reached and it ends normally.
    const CrashResult finished =
        runCrashing([&](ProcessRunner& runner) { threeSteps(paths, runner); }, 9);
    EXPECT_FALSE(finished.crashed);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.commands.size(), 3u);
    EXPECT_EQ(mac.volumes().size(), 3u);

    const CrashResult threw = runCrashing(
        [&](ProcessRunner&) { throw std::runtime_error("the flow gave up"); }, 1);
    EXPECT_FALSE(threw.crashed);
    // An exception is told apart from a crash by its own status, and its message is carried over
    // in thrown.
    EXPECT_EQ(threw.status, 3);
    EXPECT_EQ(threw.thrown, "the flow gave up");
}

} // namespace
} // namespace vesk::test
