// `vesk-hostd bring-back` of a real kept copy into a new machine of the stand-in Mac with its real
// PostgreSQL, and the data commands against a change lock that stays busy for two minutes.
#include "tests/hostd/ReleaseFixture.h"

#include "core/data/KeptData.h"
#include "core/supervision/DesiredState.h"
#include "core/supervision/FileLock.h"
#include "hostd/ChangeLock.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace data_commands_slow_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string password = "3d9a61c07be24f58a1c6e0b2d4f8a7c5";

struct DataCommandsOnStandIn : ::testing::Test {
    test::TempHome home;
    test::StandInMac mac{home};
    const Paths paths = home.paths();
    const KeptData kept{paths};

    // The state a wipe leaves: stopped, not set up.
    void afterAWipe() {
        DesiredState state;
        state.startedStack = false;
        state.wipedAt = 1.7e9;
        state.save(paths);
    }
};

TEST_F(DataCommandsOnStandIn, ACopyKeptBeforeAWipeComesBackIntoTheNewMachineAndIsMarked) {
    const test::PostgresServer& server = test::PostgresServer::shared();
    // A running Vesk with data in its database and volumes.
    test::runningVesk(home, mac, server, password);
    const Words people = server.rows("vesk", "people");
    SystemRunner runner;
    const auto [folder, reason] =
        kept.save(runner, nullptr, nullptr, std::string("20250131091500"), 1'717'200'000);
    ASSERT_TRUE(folder) << reason;
    const auto saved = KeptData::readManifest(*folder);
    ASSERT_TRUE(saved);

    // A new, empty machine.
    mac.deleteMachine();
    mac.makeMachine();
    mac.useDatabase(server);
    ASSERT_TRUE(server.tables("vesk").empty());
    afterAWipe();
    const std::string state = test::readText(paths.stateFile());

    const double before = SystemClock::shared().now();
    const auto run = test::runHostd(home, {"bring-back"});
    const double after = SystemClock::shared().now();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.error, "");
    const auto printed = test::printedLines(run.output);
    EXPECT_THAT(printed.results, ElementsAre("Your Vesk's data is back from " + folder->string() +
                                             ". Start Vesk's containers next."));
    ASSERT_FALSE(printed.logged.empty());
    EXPECT_EQ(printed.logged.front(), "Checking the kept copy");
    EXPECT_THAT(printed.logged, ::testing::Contains("Putting back Vesk's memory database"));
    EXPECT_EQ(printed.logged.back(),
              "Bring back your Vesk: 3 volumes and the database (2 tables) are back from " +
                  folder->string());
    EXPECT_THAT(run.output, Not(HasSubstr(password)));

    // The data is in the new machine, and the copy is marked with the time it came back.
    EXPECT_EQ(server.rows("vesk", "people"), people);
    EXPECT_EQ(server.rows("vesk", "chats").size(), 1u);
    EXPECT_EQ(test::readText(mac.volume("vesk_keys") / "identity.key"), "key\n");
    EXPECT_EQ(test::readText(mac.volume("vesk_workspace") / "notes/today.md"), "# Today\n");
    const auto marked = KeptData::readManifest(*folder);
    ASSERT_TRUE(marked && marked->restoredAt);
    EXPECT_GE(*marked->restoredAt, before - 1);
    EXPECT_LE(*marked->restoredAt, after + 1);
    auto unmarked = *marked;
    unmarked.restoredAt.reset();
    EXPECT_EQ(unmarked, *saved);
    EXPECT_EQ(test::readText(paths.stateFile()), state);

    // Nothing waits any more.
    const auto again = test::runHostd(home, {"bring-back"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, "There is no kept copy of Vesk's data waiting to be brought back.\n");
}

TEST_F(DataCommandsOnStandIn, ABusyLockEndsAWipeAndABringBackWith75AndNothingChanged) {
    mac.makeMachine();
    mac.writeStack(test::keptDataStack);
    mac.startStack();
    mac.clearCalls();
    fs::path folder = kept.root() / "20250101-000000";
    KeptData::Manifest manifest;
    manifest.database = {"database", "database.dump", 0, std::string(64, '0')};
    fs::create_directories(folder);
    KeptData::writeManifest(manifest, folder);
    afterAWipe();
    const std::string state = test::readText(paths.stateFile());
    const std::string listed = test::readText(folder / "manifest.json");

    // The app holds the lock for longer than a command waits; both commands wait at once.
    FileLock app(paths.lockFile());
    ASSERT_TRUE(app.lock(0));
    const auto began = std::chrono::steady_clock::now();
    const auto start = [&](const std::vector<std::string>& args) {
        return std::async(std::launch::async, [&, args] {
            auto environment = test::hostdEnvironment(home);
            environment["VESK_TEST_LOCK_WAIT"] = test::lockWait;
            return test::runHostd(args, environment, 60);
        });
    };
    auto wipe = start({"wipe-linux", "WIPE"});
    auto bringBack = start({"bring-back"});
    for (auto* command : {&wipe, &bringBack}) {
        const CommandResult run = command->get();
        EXPECT_EQ(run.status, 75);
        EXPECT_EQ(run.error, "");
        const auto lines = test::linesOf(run.output);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        EXPECT_EQ(test::logMessage(lines[0]), hostd::ChangeLock::busyLine);
    }
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
              std::stod(test::lockWait));
    EXPECT_THAT(mac.callLines(), IsEmpty());
    EXPECT_EQ(test::readText(paths.stateFile()), state);
    EXPECT_EQ(test::readText(folder / "manifest.json"), listed);
    EXPECT_TRUE(mac.machineRunning());
    EXPECT_TRUE(fs::exists(paths.colimaHome() / Paths::profile));
}

} // namespace
} // namespace data_commands_slow_test
} // namespace vesk
