#include "core/platform/HostProbe.h"
#include "core/foundation/ProcessRunner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk {
namespace {

// The kernel's own count of memory, read independently of sysconf.
std::optional<std::uint64_t> memTotal() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit) {
        if (key == "MemTotal:") {
            return kib * 1024;
        }
    }
    return std::nullopt;
}

TEST(HostProbeTest, TellsThisComputerAndProcessAsTheSystemSeesThem) {
    auto memory = HostProbe::physicalMemory();
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(memTotal().has_value());
    EXPECT_EQ(*memory, *memTotal());

    auto processors = HostProbe::processorCount();
    ASSERT_TRUE(processors.has_value());
    EXPECT_GE(*processors, 1);

    auto program = HostProbe::executablePath();
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->filename(), "test_platform");

    // A Mac-only fact stays absent here rather than being made up.
    EXPECT_FALSE(HostProbe::macOSVersion().has_value());
}

TEST(HostProbeTest, UserNameIsTheEffectiveUsersLoginName) {
    auto name = HostProbe::userName();
    ASSERT_TRUE(name.has_value());
    CommandResult id = SystemRunner::runBlocking(Command("/usr/bin/id", {"-un"}, {}, 10));
    ASSERT_TRUE(id.ok()) << id.error;
    EXPECT_EQ(*name + "\n", id.output);
}

TEST(HostProbeTest, FreeDiskOfAFolderAndNoneForAMissingOne) {
    test::TempHome home;
    auto free = HostProbe::freeDisk(home.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(HostProbe::freeDisk(home.path() / "missing" / "folder").has_value());
}

} // namespace
} // namespace vesk
