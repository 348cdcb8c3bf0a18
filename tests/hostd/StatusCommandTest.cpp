// `vesk-hostd status` run as a program against the stand-in Mac.
#include "tests/hostd/HostdProgram.h"

#include "core/foundation/Json.h"
#include "core/supervision/DesiredState.h"
#include "hostd/StatusCommand.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace status_command_test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Only postgres and core have a health check. code-init has none and is not restarted, so the
// running-stack test expects it exited, with an empty health.
const std::string composeFile = R"({"services": {
  "postgres": {"image": "postgres:16.4", "restart": "unless-stopped",
               "healthcheck": {"test": ["CMD-SHELL", "pg_isready -U vesk"]}},
  "core": {"image": "ghcr.io/vesk-maker/core:2.4.1", "restart": "unless-stopped",
           "healthcheck": {"test": ["CMD", "true"]}},
  "code-init": {"image": "ghcr.io/vesk-maker/base:2.4.1", "restart": "no"}
}}
)";

struct StatusCommand : ::testing::Test {
    test::TempHome home;
    test::StandInMac mac{home};

    // The output as the status JSON it must be: the exact text of its record and one line end.
    nlohmann::json printed(const CommandResult& run) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error, "");
        const auto parsed = parseJson(run.output);
        if (!parsed) {
            ADD_FAILURE() << "not JSON: " << run.output;
            return {};
        }
        // A key missing from the output falls back to a default here but does not slip through:
        // statusJson writes all four keys even at their defaults, so the text comparison below
        // fails.
        hostd::Out out{.machineRunning = parsed->value("machineRunning", false),
                       .dockerReachable = parsed->value("dockerReachable", false),
                       .want = parsed->value("want", "")};
        for (const auto& entry : parsed->value("services", nlohmann::json::array())) {
            out.services.push_back(ServiceState::fromJson(entry).value());
        }
        // The record read from the output is written again by statusJson, so a difference in key
        // order, blanks or the final line end fails even when the JSON means the same.
        EXPECT_EQ(run.output, hostd::statusJson(out) + "\n");
        // Catches a fifth key that statusJson itself might add: both sides of the comparison above
        // would then hold it and still agree.
        EXPECT_EQ(parsed->size(), 4u);
        return *parsed;
    }
};

TEST_F(StatusCommand, NoMachineAndNoDesiredState) {
    const auto run = test::runHostd(home, {"status"});
    const auto json = printed(run);
    EXPECT_EQ(json["machineRunning"], false);
    EXPECT_EQ(json["dockerReachable"], false);
    EXPECT_EQ(json["services"], nlohmann::json::array());
    EXPECT_EQ(json["want"], "stopped");
    // ElementsAre fixes the order as well as the calls: Docker is asked first, and Colima only
    // after Docker has not answered.
    EXPECT_THAT(mac.callLines(), ElementsAre("docker info --format {{.ServerVersion}}",
                                             "colima status --json --profile vesk"));
    // A look changes nothing: no state, no lock file.
    EXPECT_FALSE(std::filesystem::exists(home.paths().stateFile()));
    EXPECT_FALSE(std::filesystem::exists(home.paths().lockFile()));
}

TEST_F(StatusCommand, StoppedMachineWithVeskWantedRunning) {
    mac.makeMachine({4, 8, 80}, false);
    DesiredState wish;
    wish.want = DesiredState::Want::running;
    wish.save(home.paths());
    // The extra word after status is accepted: printed still demands exit status 0 and an empty
    // error output.
    const auto json = printed(test::runHostd(home, {"status", "now"}));
    EXPECT_EQ(json["machineRunning"], false);
    EXPECT_EQ(json["dockerReachable"], false);
    EXPECT_EQ(json["services"], nlohmann::json::array());
    // The wish comes from the saved state, not from the machine, so it reads running while the
    // machine is stopped.
    EXPECT_EQ(json["want"], "running");
}

TEST_F(StatusCommand, RunningStackListsItsServices) {
    mac.makeMachine();
    mac.writeStack(composeFile, "VESK_INSTALL_CODE=free\n");
    mac.startStack();
    mac.setService("core", test::ServiceLook::unhealthy());
    home.write("Library/Application Support/Vesk/state.json", "not json");
    // Forgets the calls recorded while the stack was set up, so that the list checked at the end
    // holds only those of status.
    mac.clearCalls();

    const auto json = printed(test::runHostd(home, {"status"}));
    EXPECT_EQ(json["machineRunning"], true);
    EXPECT_EQ(json["dockerReachable"], true);
    EXPECT_EQ(json["want"], "stopped"); // an unreadable state reads as stopped
    std::vector<std::string> seen;
    for (const auto& service : json["services"]) {
        seen.push_back(service["service"].get<std::string>() + " " +
                       service["state"].get<std::string>() + " " +
                       service["health"].get<std::string>() + " " +
                       std::to_string(service["exitCode"].get<int>()));
    }
    // The services come by name, not in the compose file's order, which starts with postgres. The
    // two blanks after "code-init exited" surround its empty health.
    EXPECT_THAT(seen, ElementsAre("code-init exited  0", "core running unhealthy 0",
                                  "postgres running healthy 0"));
    // Docker answered, which already shows that the machine runs, so colima status is not called
    // and the containers are listed straight away.
    EXPECT_THAT(mac.callLines(),
                ElementsAre("docker info --format {{.ServerVersion}}",
                            MatchesRegex("docker compose .* ps --all --format json")));
}

} // namespace
} // namespace status_command_test
} // namespace vesk
