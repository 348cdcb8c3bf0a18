// The watch loop against the stand-in Mac: real colima and docker programs (stand-ins), run by the
// system's own runner, with the loop's pauses on a fake clock.
#include "core/supervision/WatchLoop.h"

#include "core/supervision/DesiredState.h"
#include "tests/core/supervision/SupervisorFakes.h"
#include "tests/support/FakeClock.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gmock/gmock.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace watch_loop_stand_in_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The compose file in its JSON form, so that the expected services are read from it: core and
// postgres, which have health checks, and the one-shot code-init that core waits for.
const std::string composeFile = R"({"services": {
  "postgres": {"image": "postgres:16.4", "restart": "unless-stopped",
               "healthcheck": {"test": ["CMD-SHELL", "pg_isready -U vesk"]}},
  "core": {"image": "ghcr.io/vesk-maker/core:2.4.1", "restart": "unless-stopped",
           "healthcheck": {"test": ["CMD", "true"]},
           "depends_on": {"postgres": {"condition": "service_healthy"},
                          "code-init": {"condition": "service_completed_successfully"}}},
  "code-init": {"image": "ghcr.io/vesk-maker/base:2.4.1", "restart": "no"}
}}
)";

const std::string allUp = "Running: code-init exited, core running (healthy), postgres running (healthy)";

class WatchLoopStandIn : public ::testing::Test {
protected:
    test::TempHome home;
    test::StandInMac mac{home};
    SystemRunner runner;
    test::FakeClock clock;
    test::LogLines logged;

    void SetUp() override {
        DesiredState wish;
        wish.want = DesiredState::Want::running;
        wish.save(home.paths());
        mac.writeStack(composeFile, "VESK_INSTALL_CODE=free\n");
    }

    WatchLoop loop() {
        return WatchLoop(Supervisor(home.paths(), runner, logged.log()), 20, std::nullopt, clock);
    }

    std::size_t callsOf(const std::string& pattern) const {
        return mac.callsMatching(pattern).size();
    }
};

TEST_F(WatchLoopStandIn, AStoppedMachineIsStartedOnTheSecondLookAndThenTheContainers) {
    mac.makeMachine({4, 8, 80}, false);
    WatchLoop watch = loop();
    watch.start();
    watch.pass();
    EXPECT_FALSE(mac.machineRunning());
    watch.pass();
    EXPECT_TRUE(mac.machineRunning());
    watch.pass();
    watch.pass();
    EXPECT_EQ(mac.serviceContainer("core")->state, "running");
    EXPECT_EQ(mac.serviceContainer("postgres")->health, "healthy");
    EXPECT_EQ(callsOf("^colima start"), 1u);
    EXPECT_EQ(callsOf("compose .* up --detach --remove-orphans$"), 1u);
    EXPECT_THAT(logged.lines(),
                ElementsAre("Vesk for Mac's watcher started", "The Linux machine is not running",
                            "Starting the Linux machine: colima start --activate=false --profile vesk",
                            "Starting the Linux machine: done",
                            "Starting Vesk's containers: " + Stack(home.paths()).up().description(),
                            "Starting Vesk's containers: done", "Running: no containers", allUp));
}

TEST_F(WatchLoopStandIn, AnUnhealthyServiceIsRestartedOnItsThirdLook) {
    mac.makeMachine();
    mac.startStack();
    mac.setService("core", test::ServiceLook::unhealthy());
    mac.clearCalls();
    WatchLoop watch = loop();
    watch.start();
    watch.pass();
    watch.pass();
    EXPECT_EQ(callsOf("restart"), 0u);
    watch.pass();
    EXPECT_EQ(callsOf("compose .* restart core$"), 1u);
    watch.pass();
    EXPECT_EQ(callsOf("restart"), 1u);
    const auto lines = logged.lines();
    EXPECT_THAT(lines, Contains("Restarting core, which failed its health check: done"));
    // After the restart the service is healthy again.
    EXPECT_EQ(lines.back(), allUp);
}

TEST_F(WatchLoopStandIn, AFailedStartIsExplainedInTheLog) {
    mac.makeMachine();
    mac.onUp("code-init", {"exited", "", 1, std::nullopt, {"git: not found"}});
    WatchLoop watch = loop();
    watch.start();
    watch.pass();
    EXPECT_THAT(logged.lines(),
                Contains("Vesk's containers did not start (The part called code-init stopped. It "
                         "said: git: not found); trying again in 20 seconds"));
    EXPECT_EQ(callsOf("compose .* logs --no-color --timestamps --tail 40 code-init$"), 1u);
    // Tried again at the retry time, 20 s on, and then held back for 40 s. The service printed
    // its line once more.
    watch.pass();
    watch.pass();
    EXPECT_EQ(callsOf("up --detach"), 2u);
    EXPECT_THAT(logged.lines(), Contains("Vesk's containers did not start (The part called "
                                         "code-init stopped. It said: git: not found (2 "
                                         "times)); trying again in 40 seconds"));
}

} // namespace
} // namespace watch_loop_stand_in_test
} // namespace vesk
