// A changing command of the built program while another process holds the change lock for longer
// than the command waits (shortened for the test from two minutes).
#include "tests/hostd/ReleaseFixture.h"

#include "core/supervision/FileLock.h"
#include "hostd/ChangeLock.h"

#include <gmock/gmock.h>

#include <chrono>

namespace vesk {
namespace {

using ChangeLockBusy = test::ReleaseFixture;

TEST_F(ChangeLockBusy, AChangeGivesUpAfterTheWaitWithTheBusyLineAndExits75) {
    const auto before = release(20250105230000, "2.1.3"), now = release(20250131091500, "2.1.4");
    makeCurrent(before);
    makeCurrent(now);
    running(now);
    const auto releases = [&] { return std::make_pair(store.currentData(), store.previousData()); };
    const auto stored = releases();

    // The app holds the lock (here, this test, in another process than the command).
    FileLock app(home.paths().lockFile());
    ASSERT_TRUE(app.lock(0));
    const auto began = std::chrono::steady_clock::now();
    auto environment = test::hostdEnvironment(home);
    environment["VESK_TEST_LOCK_WAIT"] = test::lockWait;
    const auto run = test::runHostd({"back"}, environment, 60);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.error, "");
    const auto lines = test::linesOf(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(test::logMessage(lines[0]), hostd::ChangeLock::busyLine);
    EXPECT_GE(waited, std::stod(test::lockWait));
    // Nothing ran and nothing changed.
    EXPECT_THAT(mac.callLines(), ::testing::IsEmpty());
    EXPECT_EQ(releases(), stored);
    EXPECT_EQ(store.status(), UpdateStatus{});
}

} // namespace
} // namespace vesk
