#include "core/host/Machine.h"

#include "core/foundation/ProcessRunner.h"
#include "tests/support/TempHome.h"

#include <cmath>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

namespace vesk {

void PrintTo(const Machine::Status& status, std::ostream* out) {
    auto field = [out](const char* name, const auto& value) {
        *out << " " << name << "=";
        if (value) {
            *out << *value;
        } else {
            *out << "absent";
        }
    };
    *out << "{running=" << status.running;
    field("cpus", status.cpus);
    field("memoryGiB", status.memoryGiB);
    field("diskGiB", status.diskGiB);
    field("socket", status.socket);
    *out << "}";
}

namespace {

using Strings = std::vector<std::string>;

const Paths ann("/Users/ann");

std::string sample(const std::string& name) {
    return test::readText(std::filesystem::path(VESK_FIXTURES) / "machine" / name);
}

CommandResult succeeded(std::string output) {
    return {0, std::move(output), "", false};
}

TEST(MachineTest, EveryCommandHasItsArgumentsTimeOutAndTheToolEnvironment) {
    const Machine silicon(ann, MacChip::appleSilicon);
    const Machine intel(ann, MacChip::intel);
    const MachineSize size{4, 8, 80};
    struct Case {
        const char* what;
        Command command;
        Strings arguments;
        double timeout;
    };
    const Case cases[] = {
        {"status", silicon.status(), {"status", "--json", "--profile", "vesk"}, 30},
        {"start", silicon.start(), {"start", "--activate=false", "--profile", "vesk"}, 900},
        {"stop", silicon.stop(), {"stop", "--profile", "vesk"}, 300},
        {"create on Apple silicon",
         silicon.create(size),
         {"start",
          "--vm-type",
          "vz",
          "--arch",
          "aarch64",
          "--runtime",
          "docker",
          "--cpu",
          "4",
          "--memory",
          "8",
          "--disk",
          "80",
          "--mount",
          "none",
          "--ssh-config=false",
          "--activate=false",
          "--save-config",
          "--profile",
          "vesk"},
         1800},
        {"create on Intel",
         intel.create({2, 4, 120}),
         {"start",
          "--vm-type",
          "vz",
          "--arch",
          "x86_64",
          "--runtime",
          "docker",
          "--cpu",
          "2",
          "--memory",
          "4",
          "--disk",
          "120",
          "--mount",
          "none",
          "--ssh-config=false",
          "--activate=false",
          "--save-config",
          "--profile",
          "vesk"},
         1800},
        {"resize",
         silicon.resize(size),
         {"start", "--cpu", "4", "--memory", "8", "--disk", "80", "--activate=false",
          "--save-config", "--profile", "vesk"},
         900},
        {"listsMacFolders",
         silicon.listsMacFolders(),
         {"ssh", "--profile", "vesk", "--", "ls", "/Users"},
         60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.command.executable,
                  "/Users/ann/Library/Application Support/Vesk/tools/bin/colima");
        EXPECT_EQ(c.command.arguments, c.arguments);
        EXPECT_EQ(c.command.timeout, c.timeout);
        EXPECT_EQ(c.command.environment, ann.toolEnvironment());
        EXPECT_FALSE(c.command.input.has_value());
    }
    EXPECT_EQ(silicon.create(size).arguments.size(), 20u);
    EXPECT_EQ(silicon.resize(size).arguments.size(), 11u);
}

TEST(MachineTest, AStandInColimaGetsOnlyTheToolEnvironmentAndItsStatusIsRead) {
    test::TempHome home;
    const Machine machine(home.paths(), MacChip::appleSilicon);
    // Prints the status only when the environment is the tools' own and nothing of the caller's.
    home.script(machine.paths.tool("colima").lexically_relative(home.path()),
                "[ \"$HOME\" = '" + home.path().string() +
                    "' ] || exit 3\n"
                    "[ -z \"${VESK_CALLER_ONLY:-}\" ] || exit 4\n"
                    "[ \"$*\" = 'status --json --profile vesk' ] || exit 5\n"
                    "printf '{\"cpu\":2,\"memory\":4294967296,\"disk\":64424509440,"
                    "\"docker_socket\":\"%s\"}\\n' \"$DOCKER_HOST\"\n");
    ::setenv("VESK_CALLER_ONLY", "1", 1);
    const auto result = SystemRunner::runBlocking(machine.status());
    ::unsetenv("VESK_CALLER_ONLY");
    ASSERT_TRUE(result.ok()) << result.status << " " << result.error;
    const auto status = Machine::parseStatus(result);
    EXPECT_EQ(status, (Machine::Status{true, 2, 4.0, 60.0,
                                       "unix://" + home.paths().dockerSocket().string()}));
}

TEST(MachineTest, StatusOfRealColimaOutput) {
    struct Case {
        const char* file;
        Machine::Status expected;
    };
    const Case cases[] = {
        {"status-vz.json", {true, 4, 8.0, 80.0, "unix:///Users/ann/.colima/vesk/docker.sock"}},
        {"status-qemu-kubernetes.json",
         {true, 2, 2.0, 100.0, "unix:///Users/me/.colima/default/docker.sock"}},
        {"status-without-sizes.json",
         {true, std::nullopt, std::nullopt, std::nullopt,
          "unix:///Users/me/.colima/default/docker.sock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Machine::parseStatus(succeeded(sample(c.file))), c.expected);
    }
    const CommandResult stopped{1, "", sample("status-stopped.stderr.txt"), false};
    EXPECT_EQ(Machine::parseStatus(stopped), Machine::Status{});
}

TEST(MachineTest, StatusThatCannotBeReadIsNotRunning) {
    const std::string full = sample("status-vz.json");
    struct Case {
        const char* what;
        CommandResult result;
    };
    const Case cases[] = {
        {"stopped with output", {1, full, "", false}},
        {"timed out with a whole object", {0, full, "", true}},
        {"cut off half way", succeeded(full.substr(0, full.size() / 2))},
        {"an array", succeeded("[{\"cpu\":4}]")},
        {"a JSON string", succeeded("\"running\"")},
        {"not JSON", succeeded("colima [profile=vesk] is running")},
        {"nothing", succeeded("")},
        {"two objects", succeeded(full + full)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Machine::parseStatus(c.result), Machine::Status{});
    }
}

TEST(MachineTest, StatusFieldsAreReadEachOnItsOwn) {
    const double byteOver = 1025.0 / (1024.0 * 1024.0 * 1024.0);
    struct Case {
        const char* output;
        Machine::Status expected;
    };
    const Case cases[] = {
        {"{}", {true}},
        {"{\"memory\":8589934592}", {true, std::nullopt, 8.0}},
        {"{\"memory\":8}", {true, std::nullopt, 8.0}},
        {"{\"memory\":1024}", {true, std::nullopt, 1024.0}},
        {"{\"memory\":1025}", {true, std::nullopt, byteOver}},
        {"{\"memory\":1.5,\"disk\":1024.5}",
         {true, std::nullopt, 1.5, 1024.5 / (1024.0 * 1024.0 * 1024.0)}},
        {"{\"cpu\":4.7}", {true, 4}},
        {"{\"cpu\":-0.5}", {true, 0}},
        {"{\"cpu\":\"4\",\"memory\":\"8\",\"disk\":true,\"docker_socket\":5}", {true}},
        {"{\"cpu\":null,\"memory\":null,\"docker_socket\":null}", {true}},
        {"{\"cpu\":1e300}", {true}},
        {"{\"cpu\":9223372036854775808}", {true}},
        {"{\"cpu\":9223372036854775807}", {true, INT64_MAX}},
        {"{\"docker_socket\":\" unix:///x y \\n\"}",
         {true, std::nullopt, std::nullopt, std::nullopt, " unix:///x y \n"}},
        {"  {\"cpu\":3}\n\n", {true, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(Machine::parseStatus(succeeded(c.output)), c.expected);
    }
}

TEST(MachineTest, SharedFoldersStopSetupOnlyWhenTheListingShowsSomething) {
    struct Case {
        const char* what;
        CommandResult result;
        bool stops;
    };
    const Case cases[] = {
        {"one folder", succeeded("ann\n"), true},
        {"folders among blanks", succeeded("\n  Shared  ann \n"), true},
        {"blanks and line ends", succeeded(" \n\t\r\n  "), false},
        {"no output", succeeded(""), false},
        {"ls found nothing",
         {2, "", "ls: cannot access '/Users': No such file or directory", false},
         false},
        {"ls had a problem", {1, "ann\n", "", false}, false},
        {"timed out", {0, "ann\n", "", true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = Machine::sharedFolders(c.result);
        if (c.stops) {
            EXPECT_EQ(answer,
                      "Vesk's Linux machine can see this Mac's own folders (/Users), and it must "
                      "not: Vesk's workers run other people's code there. Setup stopped, and "
                      "nothing of Vesk's was started on it. Press Logs and send what it shows to "
                      "whoever helps you with Vesk.");
        } else {
            EXPECT_EQ(answer, std::nullopt);
        }
    }
}

TEST(MachineTest, ExistsWhenColimaHasTheInstanceFolder) {
    test::TempHome home;
    const Machine machine(home.paths(), MacChip::intel);
    EXPECT_FALSE(machine.exists());
    std::filesystem::create_directories(home.path() / ".colima" / "_lima" / "colima-default");
    EXPECT_FALSE(machine.exists());
    home.write(".colima/_lima/colima-vesk", "");
    EXPECT_TRUE(machine.exists());
    std::filesystem::remove(home.path() / ".colima" / "_lima" / "colima-vesk");
    std::filesystem::create_directories(home.path() / ".colima" / "_lima" / "colima-vesk");
    EXPECT_TRUE(machine.exists());
}

} // namespace
} // namespace vesk
