/*
 * Checks what KeptData puts together without starting a container: the image reference it reads
 * from release.env, the docker and compose arguments, the shell scripts, and the numbers it takes
 * from output and from the disk. Expected arguments are written out in full and the scripts are
 * compared with fixture files, so a changed word in a command shows up here. The database and
 * volume commands are also put to LinuxWipe, which has to agree to run them.
 */
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/ProcessRunner.h"
#include "core/releases/ReleaseCheck.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/statvfs.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// VESK_FIXTURES has to be defined by the build as the folder of the test data. The text is
// compared whole, so a changed blank or line end in a fixture counts as a difference.
std::string fixture(const std::string& name) {
    return test::readText(fs::path(VESK_FIXTURES) / "data" / "helper" / name);
}

class KeptHelper : public ::testing::Test {
protected:
    test::TempHome home;
    const KeptData kept{home.paths()};
    // Has the shape of a reference pinned by digest: sha256 and 64 hexadecimal digits. In these
    // tests it is just text in a command or in release.env.
    const std::string image =
        ReleaseCheck::registries().front() + "vesk-base@sha256:" + std::string(64, 'a');

    // The options before the subcommand are spelled out here instead of being taken from Stack, so
    // a change to them there fails these tests.
    Words compose(Words arguments) const {
        Words all{"compose",
                  "--file",
                  home.paths().stackFile().string(),
                  "--env-file",
                  home.paths().stackEnv().string(),
                  "--project-name",
                  "vesk"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    // The same kept object serves every case, so releaseImage has to read the file anew at each
    // call. A value remembered from an earlier case would fail the next one.
    std::optional<std::string> imageFrom(const std::string& releaseEnv) const {
        home.write(home.paths().releaseEnv(), releaseEnv);
        return kept.releaseImage("VESK_BASE_IMAGE");
    }
};

TEST_F(KeptHelper, TheBaseImageIsTheFirstValueAndOnlyAPlainReferenceUnderOurRegistries) {
    const std::string other = "docker.io/library/alpine:3";
    const std::string earlier = ReleaseCheck::keptRegistries().back() + "vesk-base:1";
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> image;
    };
    // Blank values are passed over, and the first value left decides, even if it is then refused:
    // `other` followed by `image` gives nothing. Blanks and a carriage return are trimmed at the
    // ends but refused inside, so " --privileged" after the image voids the whole value instead of
    // being cut off. The key has to start the line and be followed directly by the equals sign.
    const std::vector<Case> cases = {
        {"empty first, then blanks around the reference",
         "VESK_BASE_IMAGE=\nVESK_OTHER=x\nVESK_BASE_IMAGE= \t" + image + " \t\n", image},
        {"the first non-empty value counts",
         "VESK_BASE_IMAGE=" + image + "\nVESK_BASE_IMAGE=" + image + "x\n", image},
        {"without a line feed at the end", "VESK_BASE_IMAGE=" + image, image},
        {"a longer key", "VESK_BASE_IMAGE_OLD=" + image + "\n", std::nullopt},
        {"after export", "export VESK_BASE_IMAGE=" + image + "\n", std::nullopt},
        {"blank before the key", " VESK_BASE_IMAGE=" + image + "\n", std::nullopt},
        {"no such line", "VESK_CORE_IMAGE=" + image + "\n", std::nullopt},
        {"only empty values", "VESK_BASE_IMAGE=\nVESK_BASE_IMAGE=  \n", std::nullopt},
        {"another registry", "VESK_BASE_IMAGE=" + other + "\n", std::nullopt},
        {"an option", "VESK_BASE_IMAGE=--privileged\n", std::nullopt},
        {"a blank inside", "VESK_BASE_IMAGE=" + image + " --privileged\n", std::nullopt},
        {"a CR LF line end", "VESK_BASE_IMAGE=" + image + " \r\n", image},
        {"a carriage return inside", "VESK_BASE_IMAGE=" + image + "\rx\n", std::nullopt},
        {"the maker's earlier organisation", "VESK_BASE_IMAGE=" + earlier + "\n", earlier},
        {"a control character", "VESK_BASE_IMAGE=" + image + "\x1b[2J\n", std::nullopt},
        {"a no-break space", "VESK_BASE_IMAGE=" + image + "\xC2\xA0x\n", std::nullopt},
        {"an unsafe first value is not passed over for a later one",
         "VESK_BASE_IMAGE=" + other + "\nVESK_BASE_IMAGE=" + image + "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imageFrom(c.text), c.image) << c.what;
    }
    // Has to come after the loop, because imageFrom writes the file again for each case.
    fs::remove(home.paths().releaseEnv());
    EXPECT_FALSE(kept.releaseImage("VESK_BASE_IMAGE")) << "no release.env";
}

TEST_F(KeptHelper, TheHelperContainerHasNoNetworkRunsAsRootAndMountsTheVolumesInOrder) {
    const Command command = kept.container("vesk-keep", image, {"keys", "code"}, true, "echo hi");
    EXPECT_EQ(command.executable, home.paths().tool("docker"));
    EXPECT_EQ(command.environment, home.paths().toolEnvironment());
    EXPECT_EQ(command.timeout, 120);
    EXPECT_FALSE(command.input);
    // Docker reads its own options up to the image and hands what follows to the entrypoint, so
    // this runs sh -c "echo hi". An image value that began with a dash would be read as an option,
    // which is why releaseImage refuses one. The ":ro" on the mounts comes from the `true`
    // argument.
    EXPECT_EQ(command.arguments,
              (Words{"create", "--name", "vesk-keep", "--network", "none", "--user", "0:0",
                     "--entrypoint", "sh", "--volume", "vesk_keys:/v/keys:ro", "--volume",
                     "vesk_code:/v/code:ro", image, "-c", "echo hi"}));

    // Without volumes there is no --volume option at all, and the image follows the entrypoint
    // directly.
    EXPECT_EQ(kept.container("x", image, {}, false, "true").arguments,
              (Words{"create", "--name", "x", "--network", "none", "--user", "0:0", "--entrypoint",
                     "sh", image, "-c", "true"}));

    const Command save = kept.saveContainer(image, {"code", "keys"});
    EXPECT_EQ(save, kept.container("vesk-keep", image, {"code", "keys"}, true,
                                   KeptData::saveScript({"code", "keys"})));
    const Command restore = kept.restoreContainer(image, {"code", "keys"});
    EXPECT_EQ(restore, kept.container("vesk-restore", image, {"code", "keys"}, false,
                                      KeptData::restoreScript({"code", "keys"})));
    // Index 10 is the value after the first --volume, counting "create" as 0. It carries no ":ro",
    // because the restore has to write into the volume.
    EXPECT_EQ(restore.arguments[10], "vesk_code:/v/code");
}

TEST_F(KeptHelper, TheScriptsAreWordForWordAndValidShell) {
    const std::string save = KeptData::saveScript({"code", "keys"});
    const std::string restore = KeptData::restoreScript({"code", "keys"});
    EXPECT_EQ(save, fixture("save-code-keys.sh"));
    EXPECT_EQ(restore, fixture("restore-code-keys.sh"));

    SystemRunner runner;
    // With -n the shell parses the script without running it, so this can be done outside a
    // container. The full list of volumes and an empty one are tried as well, since the script's
    // text depends on the names.
    for (const auto& script :
         {save, restore, KeptData::saveScript(KeptData::volumes()), KeptData::restoreScript({})}) {
        const auto checked = runner.run(Command("/bin/sh", {"-n", "-c", script}, {}, 10));
        EXPECT_TRUE(checked.ok()) << checked.error << script;
    }
}

TEST_F(KeptHelper, OnlyVesksOwnVolumeNamesGoIntoAScriptOrAMount) {
    // Names must match exactly, with neither trimming nor a change of case. "code:/etc" would
    // otherwise give the mount vesk_code:/etc:/v/code, with another target, and a line break or
    // semicolon would start a new command in the script. "vesk_code" is refused because the prefix
    // is added later by volumeName.
    const Words refused = {"",        "other",     "code; rm -rf /", "$(reboot)", "code\nkeys",
                           "../code", "code:/etc", "Code",           " code",     "vesk_code"};
    for (const auto& name : refused) {
        // The bad name comes second, so checking just the first name of the list would not be
        // enough.
        const Words names{"code", name};
        EXPECT_THROW(KeptData::saveScript(names), Error) << name;
        EXPECT_THROW(KeptData::restoreScript(names), Error) << name;
        EXPECT_THROW(kept.saveContainer(image, names), Error) << name;
        EXPECT_THROW(kept.restoreContainer(image, names), Error) << name;
        EXPECT_THROW(kept.container("vesk-keep", image, names, true, "true"), Error) << name;
    }
    try {
        KeptData::saveScript({"code; rm -rf /"});
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     "\"code; rm -rf /\" is not one of Vesk's volumes, so no helper container is "
                     "made for it.");
    }
}

TEST_F(KeptHelper, VolumeAndDatabaseCommands) {
    EXPECT_EQ(KeptData::volumeName("workspace"), "vesk_workspace");
    const Command volume = kept.createVolume("core-data");
    // The labels are those Compose puts on volumes of its own, so the volume counts as part of the
    // project. The label takes the short name core-data, the volume itself the prefixed
    // vesk_core-data.
    EXPECT_EQ(volume.arguments,
              (Words{"volume", "create", "--label", "com.docker.compose.project=vesk", "--label",
                     "com.docker.compose.volume=core-data", "vesk_core-data"}));
    EXPECT_EQ(volume.timeout, 60);

    // Leaves out the schemas PostgreSQL fills itself, so an empty database counts 0.
    const std::string count = "select count(*) from pg_tables where schemaname not in "
                              "('pg_catalog','information_schema')";
    EXPECT_EQ(KeptData::tableCount, count);
    struct Case {
        const char* what;
        Command command;
        Words arguments;
        double timeout;
    };
    // psql's -tA prints the bare value without heading or frame, which is the form lastNumber
    // reads. ON_ERROR_STOP makes a failed query show in the exit status. The query gets 120
    // seconds, while the three commands that work through the whole dump get 7200.
    const std::vector<Case> cases = {
        {"query", kept.postgres(count, "vesk"),
         compose({"exec", "-T", "postgres", "psql", "-U", "vesk", "-d", "vesk", "-v",
                  "ON_ERROR_STOP=1", "-tAc", count}),
         120},
        {"dump", kept.dump(),
         compose({"exec", "-T", "postgres", "pg_dump", "-U", "vesk", "-d", "vesk", "-Fc", "-f",
                  "/tmp/vesk-keep.dump"}),
         7200},
        {"check", kept.checkDump(),
         compose({"exec", "-T", "postgres", "sh", "-c", fixture("check-dump.txt")}), 7200},
        {"restore", kept.restoreDump(),
         compose({"exec", "-T", "postgres", "sh", "-c", fixture("restore-dump.txt")}), 7200},
    };
    const LinuxWipe guard(home.paths());
    for (const auto& c : cases) {
        EXPECT_EQ(c.command.arguments, c.arguments) << c.what;
        EXPECT_EQ(c.command.timeout, c.timeout) << c.what;
        EXPECT_FALSE(c.command.input) << c.what;
        // LinuxWipe judges commands by its own rules, so a change to a command in KeptData must
        // still pass there.
        EXPECT_TRUE(guard.mayRun(c.command)) << c.what;
    }
    for (const Command& command : {volume, kept.saveContainer(image, KeptData::volumes()),
                                   kept.restoreContainer(image, KeptData::volumes())}) {
        EXPECT_TRUE(guard.mayRun(command)) << command.description();
    }
}

TEST(KeptHelperNumbers, LastNumberIsTheLastLineThatIsAWholeNumber) {
    struct Case {
        const char* what;
        std::string output;
        std::optional<std::int64_t> number;
    };
    // A line counts when it is a whole number apart from blanks around it, and the last such line
    // wins. In "5\n9223372036854775808\n" the last line is one above the 64-bit maximum, so it is
    // passed over and 5 is the answer. Without such a line the result is nullopt and not 0, which
    // keeps an error message apart from a count of no tables.
    const std::vector<Case> cases = {
        {"a count", "42\n", 42},
        {"blanks and tabs around it", " \t7 \t", 7},
        {"a notice after the count", "3\nNOTICE:  something else\n", 3},
        {"the last of several", "1\n2\r\n\n", 2},
        {"signed", "-12\n+5\n", 5},
        {"negative", "x\n-12\n", -12},
        {"the largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"the smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"too large for 64 bits, the line before counts", "5\n9223372036854775808\n", 5},
        {"after another line break", "11\xE2\x80\xA8", 11},
        {"an error without digits", "psql: error: connection refused\n", std::nullopt},
        {"digits inside other text", "count: 42\n", std::nullopt},
        {"signs alone or doubled", "+\n-\n+-3\n--3\n", std::nullopt},
        {"a decimal point", "4.0\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeptData::lastNumber(c.output), c.number) << c.what;
    }
}

TEST(KeptHelperNumbers, FreeBytesIsTheHomeDisksSpaceAndTheLargestNumberWhenUnreadable) {
    test::TempHome home;
    // The word struct is needed, because a function of the same name hides the type.
    struct statvfs info {};
    ASSERT_EQ(::statvfs(home.path().c_str(), &info), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000,000 blocks of
    // 4096 bytes are 4,096,000,000 bytes. Using f_bfree would include space reserved for root.
    const auto expected = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
    const std::int64_t free = KeptData(home.paths()).freeBytes();
    EXPECT_GT(free, 0);
    // Other programs write to the same disk meanwhile.
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(expected), 1e9);

    // A folder that does not exist makes the reading fail. The largest number then stands for
    // "unknown", so a comparison of needed space with free space does not refuse on that account.
    EXPECT_EQ(KeptData(Paths(home.path() / "nowhere")).freeBytes(),
              std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace vesk
