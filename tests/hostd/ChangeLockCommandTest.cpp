// The change lock as the commands of the built program meet it, while this test holds it.
#include "tests/hostd/HostdProgram.h"

#include "core/supervision/FileLock.h"
#include "tests/support/StandInMac.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ChangeLockCommands, ReadingCommandsRunWhileAChangeHoldsTheLock) {
    test::TempHome home;
    test::StandInMac mac{home};
    FileLock other(home.paths().lockFile());
    ASSERT_TRUE(other.lock(0));

    // Were they to wait for the lock, they would end with 75 after two minutes.
    const auto release = test::runHostd(home, {"release"});
    EXPECT_EQ(release.status, 0);
    EXPECT_EQ(release.output, "running: no release yet\n");
    const auto status = test::runHostd(home, {"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.output.substr(0, 2), "{\n");
}

TEST(ChangeLockCommands, AFolderWhereTheLockFileBelongsLetsAChangeGoOnWithoutTheLock) {
    test::TempHome home;
    test::StandInMac mac{home};
    std::filesystem::create_directories(home.paths().lockFile());
    const auto run = test::runHostd(home, {"back"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "refused(\"There is no earlier Vesk to go back to.\")\n\n");
    EXPECT_TRUE(std::filesystem::is_directory(home.paths().lockFile()));
}

} // namespace
} // namespace vesk
