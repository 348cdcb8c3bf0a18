/*
 * Checks how a FileLock behaves against a second one on the same path, inside one process and
 * across two. The tests keep the lock file under a temporary home, take it with one object and
 * probe it with another, where a time-out of 0 gives an immediate answer. Waiting runs on a fake
 * clock handed to the constructor, so sleeps can be counted and the holder can let go in the
 * middle of one. The last test forks a real child, because a killed process releases its lock
 * through the kernel and not through a destructor.
 */
#include "core/supervision/FileLock.h"

#include "core/foundation/Error.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::TempHome;

// Time counted in whole milliseconds, moving only when slept through; each sleep can run an action
// (such as the holder letting go), so waits are tested without waiting.
struct FakeTiming {
    // A whole number, so five sleeps of 0.2 add up to exactly 1000, without floating-point drift
    // near the deadline.
    long long millis = 0;
    std::vector<double> sleeps;
    std::function<void(size_t)> onSleep;

    // Both functions capture this, so the FakeTiming has to outlive the locks it is given to; the
    // tests declare it before them.
    FileLock::Timing timing() {
        return {[this] { return static_cast<double>(millis) / 1000.0; },
                [this](double seconds) {
                    sleeps.push_back(seconds);
                    // Adding 0.5 rounds to the nearest millisecond; the cast alone would cut
                    // 199.99 down to 199.
                    millis += static_cast<long long>(seconds * 1000.0 + 0.5);
                    if (onSleep) {
                        onSleep(sleeps.size());
                    }
                }};
    }
};

TEST(FileLock, MakesItsFolderAndAnEmptyOwnerOnlyFileThatNoChildInherits) {
    TempHome home;
    const fs::path file = home.paths().lockFile();
    ASSERT_FALSE(fs::exists(file.parent_path()));
    FileLock lock(file);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_TRUE(::fcntl(lock.fd(), F_GETFD) & FD_CLOEXEC);

    ASSERT_TRUE(lock.lock(0));
    lock.unlock();
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(FileLock, ExistingFileKeepsItsMode) {
    TempHome home;
    home.write(home.paths().lockFile(), "", 0640);
    FileLock lock(home.paths().lockFile());
    EXPECT_EQ(modeOf(home.paths().lockFile()), 0640u);
}

TEST(FileLock, UnopenableFileThrows) {
    TempHome home;
    fs::create_directories(home.paths().lockFile());
    EXPECT_THROW(FileLock{home.paths().lockFile()}, Error);
    TempHome blocked;
    blocked.write("Library/Application Support/Vesk", "a file where the folder belongs");
    EXPECT_THROW(FileLock{blocked.paths().lockFile()}, Error);
}

// The lock belongs to the object, not to the process: a POSIX record lock taken with fcntl would
// let the second one in here.
TEST(FileLock, TwoLocksInOneProcessExcludeEachOther) {
    TempHome home;
    FakeTiming timing;
    FileLock first(home.paths().lockFile(), timing.timing());
    FileLock second(home.paths().lockFile(), timing.timing());

    ASSERT_TRUE(first.lock(0));
    // The holder takes it again at once.
    EXPECT_TRUE(first.lock(0));
    // A time-out of 0 is exactly one try, without sleeping.
    EXPECT_FALSE(second.lock(0));
    EXPECT_TRUE(timing.sleeps.empty());

    first.unlock();
    EXPECT_TRUE(second.lock(0));
    EXPECT_FALSE(first.lock(0));
    second.unlock();
    // Giving up a lock that is not held does nothing.
    second.unlock();
    EXPECT_TRUE(first.lock(0));
}

TEST(FileLock, WaitTriesEveryFifthOfASecondUntilTheDeadline) {
    TempHome home;
    FakeTiming timing;
    FileLock holder(home.paths().lockFile());
    FileLock waiter(home.paths().lockFile(), timing.timing());
    ASSERT_TRUE(holder.lock(0));

    // Tries at 0, 0.2, 0.4, 0.6, 0.8 and 1.0 seconds.
    EXPECT_FALSE(waiter.lock(1));
    EXPECT_EQ(timing.sleeps, std::vector<double>(5, 0.2));
    EXPECT_EQ(timing.millis, 1000);

    // The holder lets go during the second sleep: the next try takes it.
    timing.sleeps.clear();
    // Clearing sleeps restarts the count at 1, while millis stays at 1000, so the deadline has to
    // run from the start of the new call.
    timing.onSleep = [&](size_t count) {
        if (count == 2) {
            holder.unlock();
        }
    };
    EXPECT_TRUE(waiter.lock(1));
    EXPECT_EQ(timing.sleeps.size(), 2u);
    EXPECT_FALSE(holder.lock(0));
}

TEST(FileLock, ClosingTheObjectGivesTheLockUp) {
    TempHome home;
    FileLock waiter(home.paths().lockFile());
    {
        FileLock holder(home.paths().lockFile());
        ASSERT_TRUE(holder.lock(0));
        EXPECT_FALSE(waiter.lock(0));
    }
    EXPECT_TRUE(waiter.lock(0));
}

TEST(FileLock, GuardHoldsForItsScopeOnlyWhenTaken) {
    TempHome home;
    FileLock one(home.paths().lockFile());
    FileLock other(home.paths().lockFile());
    {
        FileLock::Guard guard(one, 0);
        ASSERT_TRUE(guard);
        EXPECT_FALSE(other.lock(0));
        {
            FileLock::Guard refused(other, 0);
            EXPECT_FALSE(refused.held());
        }
        // The refused guard gave nothing up.
        EXPECT_FALSE(other.lock(0));
    }
    EXPECT_TRUE(other.lock(0));
}

TEST(FileLock, KilledHolderFreesTheLock) {
    TempHome home;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        FileLock holder(home.paths().lockFile());
        const char held = holder.lock(0) ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        // The child must not return into the test runner; it sleeps until SIGKILL, which runs no
        // destructor.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');

    FileLock waiter(home.paths().lockFile());
    EXPECT_FALSE(waiter.lock(0));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child's end is awaited before the next try: kill can return before the process is gone,
    // and a single try could then still find the lock held.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(waiter.lock(0));
}

} // namespace
} // namespace vesk
