// `vesk-hostd watch` run as a program: refused as root, and its loop against the stand-in Mac as
// an unprivileged user.
#include "tests/hostd/HostdProgram.h"

#include "core/stack/Stack.h"
#include "core/supervision/DesiredState.h"
#include "hostd/WatchCommand.h"
#include "tests/hostd/ReleaseFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>

#include <atomic>
#include <sys/stat.h>

namespace vesk {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WatchCommand, RefusedAsRootWithOneLogLine) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "runs only as root";
    }
    test::TempHome home;
    test::StandInMac mac{home};
    DesiredState wish;
    wish.want = DesiredState::Want::running;
    wish.save(home.paths());

    const auto run = test::runHostd(home, {"watch"}, {{"VESK_HOSTD_INTERVAL", "0"}});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.error, "");
    const auto lines = test::linesOf(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(test::logMessage(lines[0]), hostd::refusedAsRoot);
    EXPECT_EQ(run.output.back(), '\n');
    // Nothing was looked at or changed.
    EXPECT_THAT(mac.callLines(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(home.paths().lockFile()));

    // Only watch makes the test: status runs as root.
    EXPECT_EQ(test::runHostd(home, {"status"}).status, 0);
}

// Everything of the test's home and stand-in belongs to the user the program runs as.
void giveAway(const std::filesystem::path& folder, uid_t user) {
    if (::geteuid() != 0) {
        return;
    }
    ::chown(folder.c_str(), user, user);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        ::lchown(entry.path().c_str(), user, user);
    }
}

using WatchRun = test::ReleaseFixture;

TEST_F(WatchRun, StartsTheMachineAndTheContainersThenLooksForUpdatesAndKeepsLooking) {
    // Set up and wanted running, on a release whose line the release service offers unchanged;
    // the machine is stopped.
    const auto current = release(20250131091500, "2.1.3");
    makeCurrent(current);
    mac.makeMachine({4, 8, 80}, false);
    mac.writeStack(current["compose"].get<std::string>(), "VESK_INSTALL_CODE=free\n");
    DesiredState wish;
    wish.want = DesiredState::Want::running;
    wish.setupDone = true;
    wish.save(home.paths());
    test::LoopbackServer service;
    std::atomic<int> asked{0};
    service.server().Get("/mac/release/2.1.json",
                         [&](const httplib::Request&, httplib::Response& answer) {
                             ++asked;
                             answer.set_content(document(current), "application/json");
                         });
    service.start();
    const auto root = home.path().parent_path();
    giveAway(root, test::RunningHostd::user);

    const auto output = root / "watch.out";
    auto environment = test::hostdEnvironment(home);
    environment["VESK_HOSTD_INTERVAL"] = "0.05";
    environment["VESK_RELEASE_SERVICE"] = service.base();
    test::RunningHostd watch({"watch"}, environment, output);

    // Everything comes up, the update check finds nothing newer, and a few quiet passes follow.
    const std::string allUp = "Running: core running (healthy), keyproxy running (healthy), "
                              "postgres running (healthy), worker running (healthy)";
    const auto infoCalls = [&] { return mac.callsMatching("^docker info").size(); };
    ASSERT_TRUE(test::eventually([&] {
        return store.status().note == "Up to date." || !watch.running();
    })) << test::readText(output);
    const size_t looksWhenChecked = infoCalls();
    ASSERT_TRUE(test::eventually([&] { return infoCalls() >= looksWhenChecked + 3; }));
    ASSERT_TRUE(watch.running()) << test::readText(output);
    const int ended = watch.stop();
    EXPECT_TRUE(WIFSIGNALED(ended)) << "the loop ended by itself";

    std::vector<std::string> messages;
    for (const auto& line : test::linesOf(test::readText(output))) {
        messages.push_back(test::logMessage(line));
    }
    const std::string up = Stack(home.paths()).up().description();
    EXPECT_THAT(
        messages,
        ElementsAre("Vesk for Mac's watcher started", "The Linux machine is not running",
                    "Starting the Linux machine: colima start --activate=false --profile vesk",
                    "Starting the Linux machine: done", "Starting Vesk's containers: " + up,
                    "Starting Vesk's containers: done", "Running: no containers", allUp));
    EXPECT_TRUE(mac.machineRunning());
    EXPECT_EQ(mac.callsMatching("^colima start").size(), 1u);
    EXPECT_EQ(mac.callsMatching("compose .* up --detach --remove-orphans$").size(), 1u);
    // One check for the whole run: the next is six hours away.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(store.current()->version, 20250131091500);
    // The loop ran as the unprivileged user: the change lock it made is that user's.
    if (::geteuid() == 0) {
        struct stat lock {};
        ASSERT_EQ(::stat(home.paths().lockFile().c_str(), &lock), 0);
        EXPECT_EQ(lock.st_uid, test::RunningHostd::user);
    }
    // The stand-ins were run with the tools' environment of the person's home.
    EXPECT_EQ(mac.calls().back().environment.at("HOME"), home.path().string());
}

} // namespace
} // namespace vesk
