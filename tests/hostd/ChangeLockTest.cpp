/*
 * Runs ChangeLock against a lock file in a temporary home, with a second FileLock playing another
 * process that wants the same file. The first two tests hand in simulated time, so a two-minute
 * wait ends without real sleeping.
 */
#include "hostd/ChangeLock.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk::hostd {
namespace {

// A wait on made-up time: each sleep moves the clock on at once.
struct FakeTiming {
    double now = 0;
    // Both functions keep a pointer to this object, so it has to stay in place and outlive the
    // locks that use them.
    FileLock::Timing timing() {
        return {[this] { return now; }, [this](double seconds) { now += seconds; }};
    }
};

TEST(ChangeLock, BusyFor120SecondsLogsTheBusyLineAndGivesUp) {
    test::TempHome home;
    FileLock other(home.paths().lockFile());
    ASSERT_TRUE(other.lock(0));

    FakeTiming time;
    std::vector<std::string> lines;
    ChangeLock lock(home.paths(), time.timing());
    EXPECT_FALSE(lock.take([&](const std::string& line) { lines.push_back(line); }));
    EXPECT_EQ(lines, std::vector<std::string>{ChangeLock::busyLine});
    // The clock starts at 0 and moves only by sleeping, so its reading is the total wait: the full
    // 120 seconds, with the last sleep overshooting by less than half a second.
    EXPECT_GE(time.now, 120);
    EXPECT_LT(time.now, 120.5);
}

TEST(ChangeLock, HeldUntilReleasedThenFreeForOthers) {
    test::TempHome home;
    FakeTiming time;
    std::vector<std::string> lines;
    const Log log = [&](const std::string& line) { lines.push_back(line); };

    ChangeLock lock(home.paths(), time.timing());
    ASSERT_TRUE(lock.take(log));
    FileLock other(home.paths().lockFile(), time.timing());
    EXPECT_FALSE(other.lock(0));
    lock.release();
    EXPECT_TRUE(other.lock(0));
    EXPECT_TRUE(lines.empty());
}

TEST(ChangeLock, NoLockFileMeansGoingOnWithoutTheLockSilently) {
    test::TempHome home;
    std::filesystem::create_directories(home.paths().lockFile()); // a folder where the file goes
    std::vector<std::string> lines;
    ChangeLock lock(home.paths());
    EXPECT_TRUE(lock.take([&](const std::string& line) { lines.push_back(line); }));
    lock.release();
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace vesk::hostd
