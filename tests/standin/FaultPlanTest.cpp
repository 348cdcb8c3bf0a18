#include "tests/standin/StandInFixture.h"

#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Text.h"
#include "tests/support/CrashHelper.h"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using FaultPlan = StandInFixture;

TEST_F(FaultPlan, FailsExactlyTheNthMatchingCommand) {
    ASSERT_TRUE(docker({"volume", "create", "vesk_code"}).ok());
    // The create above would otherwise count among the four logged calls below.
    mac.clearCalls();
    mac.fault(Fault::fails("^docker volume inspect vesk_code$", 7, "boom\n", 2));

    std::vector<int> statuses;
    // vesk_extra was never created, so its 1 is docker's own answer and not the fault's 7. After
    // firing on the second match the fault is spent, and the last call gives 0 again.
    for (const auto& name : {"vesk_code", "vesk_extra", "vesk_code", "vesk_code"}) {
        statuses.push_back(docker({"volume", "inspect", name}).status);
    }
    // The extra volume's inspect does not match, so the third call is the second match.
    EXPECT_THAT(statuses, ElementsAre(0, 1, 7, 0));
    EXPECT_EQ(mac.faultsFired(), std::vector<int>{1});
    EXPECT_EQ(mac.calls().size(), 4u); // every call is logged, the faulted one too

    mac.clearFaults();
    // With every() the fault starts at the second match and stays, hence 0, 3, 3 rather than 0, 3,
    // 0.
    mac.fault(Fault::fails("volume inspect", 3, "", 2).every());
    statuses.clear();
    for (int i = 0; i < 3; ++i) {
        statuses.push_back(docker({"volume", "inspect", "vesk_code"}).status);
    }
    EXPECT_THAT(statuses, ElementsAre(0, 3, 3));
}

TEST_F(FaultPlan, EachActionDoesWhatItSays) {
    // 1000 bytes make the half copy at the end exactly 500.
    const fs::path file = home.write("dump", std::string(1000, 'x'));
    ASSERT_TRUE(docker({"create", "--name", "box", "base:1", "true"}).ok());
    SystemRunner system;
    // Long enough for a stand-in call on a busy machine; only the hanging case waits it out.
    CappedRunner quick(system, 3);

    struct Case {
        Fault fault;
        std::vector<std::string> arguments;
        int status;
        bool timedOut;
        std::string output;
        bool volumeMade; // whether "volume create" did its work
    };
    // 137 is 128 + 9, a kill signal, and 143 is 128 + 15, a termination signal. volumeMade
    // separates faults that replace the command from those that strike after it: "b" and "d" fail
    // although their volumes exist, while "a" reports success without one.
    const std::vector<Case> cases{
        {Fault::answers("volume create", "made\n"), {"volume", "create", "a"}, 0, false, "made\n", false},
        {Fault::failsAfterRunning("volume create", 2, "late"), {"volume", "create", "b"}, 2, false, "", true},
        {Fault::killed("volume create"), {"volume", "create", "c"}, 137, false, "", false},
        {Fault::killedAfterRunning("volume create"), {"volume", "create", "d"}, 137, false, "", true},
        {Fault::hangs("volume create"), {"volume", "create", "e"}, 143, true, "", false},
        {Fault::slow("volume create", 0.2), {"volume", "create", "f"}, 0, false, "f\n", true},
    };
    for (const auto& c : cases) {
        // The cases share one pattern, so a fault left from the previous case could answer in
        // place of the new one.
        mac.clearFaults();
        mac.fault(c.fault);
        // The command allows itself 1800 seconds; the runner's cap of 3 must win, or the hanging
        // case would block for half an hour.
        const CommandResult result = quick.run(stack.docker(c.arguments, 1800));
        EXPECT_EQ(result.status, c.status) << c.arguments.back();
        EXPECT_EQ(result.timedOut, c.timedOut) << c.arguments.back();
        EXPECT_EQ(result.output, c.output) << c.arguments.back();
        const auto volumes = mac.volumes();
        EXPECT_EQ(std::find(volumes.begin(), volumes.end(), c.arguments.back()) != volumes.end(),
                  c.volumeMade)
            << c.arguments.back();
    }

    // A half copy reports success and leaves half the file.
    mac.clearFaults();
    mac.fault(Fault::halfCopies("^docker cp "));
    const CommandResult copied = docker({"cp", file.string(), "box:/tmp/dump"});
    EXPECT_TRUE(copied.ok());
    EXPECT_EQ(fs::file_size(mac.fileInContainer("box", "/tmp/dump")), 500u);
}

TEST_F(FaultPlan, TheCallLogKeepsEachCallsArgumentsEnvironmentAndInput) {
    mac.clearCalls();
    ASSERT_TRUE(mac.run(machine.status()).ok());
    // The container doesn't exist and the result is ignored: a call that fails must be logged with
    // its input as well.
    Command fed = stack.docker({"exec", "-i", "nothing", "cat"}, 30);
    fed.input = "line one\nline two\n";
    mac.run(fed);

    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "colima");
    EXPECT_EQ(calls[0].arguments, machine.status().arguments);
    EXPECT_EQ(calls[0].environment, paths.toolEnvironment()); // exactly the six keys
    // A call without input is logged as having none, which differs from empty input.
    EXPECT_EQ(calls[0].input, std::nullopt);
    EXPECT_EQ(calls[1].input, "line one\nline two\n");
    EXPECT_EQ(calls[1].line(), "docker exec -i nothing cat");
    EXPECT_EQ(mac.callsMatching("^docker exec").size(), 1u);
    EXPECT_EQ(mac.callLines(), (std::vector<std::string>{calls[0].line(), calls[1].line()}));
}

} // namespace
} // namespace vesk::test
