/*
 * Pins down what the wipe of the Linux machine may run and remove, and how it words and measures
 * what it finds. The guard tests use a fixed home path and only judge commands and paths: a
 * command needs the right program, arguments and environment, and a path must be one of a short
 * fixed list. The word tests cover sizes, shortened paths and listing output. The disk tests build
 * real files, folders and links in a temporary home, because their results depend on what the file
 * system reports.
 */
#include "core/data/LinuxWipe.h"
#include "core/host/Machine.h"
#include "core/stack/LinuxTerminal.h"
#include "core/stack/Stack.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// These constants are initialised from top to bottom and the later ones read paths, so it must
// stay first. The fixed home lets the tests spell out expected paths in full.
const Paths paths("/Users/me");
const LinuxWipe wipe(paths);
const std::string colima = paths.tool("colima").string();
const std::string docker = paths.tool("docker").string();

// Gives each command the expected environment and the same timeout, so in the table below only the
// program and its arguments can change the verdict.
Command tool(const std::string& program, Words arguments) {
    return Command(program, std::move(arguments), paths.toolEnvironment(), 60);
}

TEST(LinuxWipeGuards, MayRunJudgesTheProgramAndItsArguments) {
    struct Case {
        const char* what;
        Command command;
        bool mayRun;
    };
    // For colima, "--profile vesk" must appear exactly once and before any "--"; even repeating
    // the same profile is refused. Short flags are read letter by letter, so "-fpother" counts as
    // -f plus -p with the value "other". After "--" only ssh may have further words, which belong
    // to the command run inside the machine. For docker, the subcommand must come first, and
    // compose must name vesk once and no other project. The program path is compared as written,
    // so "/../bin/docker" fails although it leads to the same file.
    const Case cases[] = {
        // colima
        {"delete with force and data",
         tool(colima, {"delete", "--profile", "vesk", "--force", "--data"}), true},
        {"stop with force", tool(colima, {"stop", "--profile", "vesk", "--force"}), true},
        {"status as JSON", tool(colima, {"status", "--json", "--profile", "vesk"}), true},
        {"a flag's value", tool(colima, {"start", "--profile", "vesk", "--cpu", "4"}), false},
        {"another profile", tool(colima, {"delete", "--profile", "other"}), false},
        {"a second profile as -p", tool(colima, {"delete", "--profile", "vesk", "-p", "other"}),
         false},
        {"a second profile with =",
         tool(colima, {"delete", "--profile", "vesk", "--profile=other"}), false},
        {"a second profile again",
         tool(colima, {"delete", "--profile", "vesk", "--profile", "vesk"}), false},
        {"a profile glued into a flag cluster",
         tool(colima, {"stop", "--profile", "vesk", "-fpother"}), false},
        {"no profile", tool(colima, {"delete"}), false},
        {"no subcommand", tool(colima, {}), false},
        {"another subcommand", tool(colima, {"prune", "--profile", "vesk"}), false},
        {"ssh runs anything after --",
         tool(colima, {"ssh", "--profile", "vesk", "--", "rm", "-rf", "/x"}), true},
        {"ssh with the profile after --", tool(colima, {"ssh", "--", "--profile", "vesk", "ls"}),
         false},
        {"a positional profile after -- outside ssh",
         tool(colima, {"delete", "--profile", "vesk", "--", "-x"}), false},
        // docker
        {"ps", tool(docker, {"ps"}), true},
        {"an option ahead of the subcommand", tool(docker, {"--host", "unix:///other", "ps"}),
         false},
        {"another context", tool(docker, {"ps", "--context", "x"}), false},
        {"another host with =", tool(docker, {"ps", "--host=unix:///x"}), false},
        {"no arguments", tool(docker, {}), false},
        {"compose without a project", tool(docker, {"compose", "--file", "f", "up"}), false},
        {"compose of vesk",
         tool(docker, {"compose", "--project-name", "vesk", "--file", "f", "down"}), true},
        {"compose of another project", tool(docker, {"compose", "--project-name", "other", "up"}),
         false},
        {"compose with the project name last", tool(docker, {"compose", "up", "--project-name"}),
         false},
        {"compose with -p",
         tool(docker, {"compose", "--project-name", "vesk", "-p", "other", "up"}), false},
        {"compose with -pX", tool(docker, {"compose", "--project-name", "vesk", "-pother", "up"}),
         false},
        {"compose with --project-name=X",
         tool(docker, {"compose", "--project-name", "vesk", "--project-name=other", "up"}), false},
        {"compose with a second --project-name",
         tool(docker, {"compose", "--project-name", "vesk", "up", "--project-name", "other"}),
         false},
        {"compose with p in a flag cluster",
         tool(docker, {"compose", "--project-name", "vesk", "up", "-dp", "other"}), false},
        // other programs
        {"docker elsewhere", tool("/usr/local/bin/docker", {"ps"}), false},
        {"docker by another spelling of its path",
         tool(paths.toolsBin().string() + "/../bin/docker", {"ps"}), false},
        {"a shell", tool("/bin/sh", {"-c", "true"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wipe.mayRun(c.command), c.mayRun) << c.what;
    }
}

// Ties the guard to the real command builders: a change to their arguments that the guard does not
// know fails here instead of during a wipe.
TEST(LinuxWipeGuards, MayRunAcceptsTheDataFlowsOwnCommandsAndRefusesMakingAMachine) {
    const Stack stack(paths);
    const Machine machine(paths, MacChip::appleSilicon);
    EXPECT_TRUE(wipe.mayRun(stack.up()));
    EXPECT_TRUE(wipe.mayRun(stack.dockerReachable()));
    EXPECT_TRUE(wipe.mayRun(stack.compose({"exec", "-T", "postgres", "psql", "-U", "vesk", "-d",
                                           "vesk", "-v", "ON_ERROR_STOP=1", "-tAc", "select 1"},
                                          std::nullopt, 120)));
    EXPECT_TRUE(wipe.mayRun(stack.compose({"exec", "-T", "postgres", "pg_dump", "-U", "vesk", "-d",
                                           "vesk", "-Fc", "-f", "/tmp/vesk-keep.dump"},
                                          std::nullopt, 7200)));
    EXPECT_TRUE(wipe.mayRun(machine.status()));
    EXPECT_TRUE(wipe.mayRun(machine.start()));
    // Starting the existing machine is allowed but creating one is not. This agrees with the table
    // above, where a colima start that carries "--cpu 4" is refused.
    EXPECT_FALSE(wipe.mayRun(machine.create({4, 8, 80})));
}

TEST(LinuxWipeGuards, MayRunRequiresTheToolEnvironment) {
    const Command right = tool(docker, {"ps"});
    // The cases below change one thing in this command, so their refusals mean something only if
    // the unchanged command passes.
    ASSERT_TRUE(wipe.mayRun(right));

    // Works on a copy, so each change starts again from the correct environment and none carries
    // over into the next check.
    auto with = [&](auto change) {
        Command command = right;
        change(command.environment);
        return wipe.mayRun(command);
    };
    using Environment = std::map<std::string, std::string>;
    EXPECT_FALSE(with([](Environment& e) { e.clear(); }));
    EXPECT_FALSE(with([](Environment& e) { e.erase("HOME"); }));
    // HOME is compared as text: a trailing slash is enough for a refusal, although it names the
    // same folder.
    EXPECT_FALSE(with([](Environment& e) { e["HOME"] = "/Users/me/"; }));
    EXPECT_FALSE(with([](Environment& e) { e["DOCKER_HOST"] = "unix:///var/run/docker.sock"; }));
    EXPECT_FALSE(with([](Environment& e) { e.erase("DOCKER_CONFIG"); }));
    // An empty value is refused too, so clearing one of these variables is no substitute for
    // leaving it out.
    for (const auto& name : LinuxTerminal::redirecting()) {
        EXPECT_FALSE(with([&](Environment& e) { e[name] = ""; })) << name;
    }
    // Compose's own settings may name only this system's project, and choose no file, profile
    // or folder.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"COMPOSE_PROJECT_NAME", "other"},
             {"COMPOSE_PROJECT_NAME", ""},
             {"COMPOSE_FILE", "/Users/me/other/compose.yml"},
             {"COMPOSE_PROFILES", "all"},
             {"COMPOSE_PATH_SEPARATOR", ";"},
             {"COMPOSE_ENV_FILES", "/Users/me/other.env"},
             {"COMPOSE_PROJECT_DIRECTORY", "/Users/me/other"}}) {
        EXPECT_FALSE(with([&](Environment& e) { e[name] = value; })) << name << "=" << value;
    }
    // The project name may be absent, since the arguments already have to name the project, but
    // when present it must be right: the empty value above is refused.
    EXPECT_TRUE(with([](Environment& e) { e.erase("COMPOSE_PROJECT_NAME"); }));
    EXPECT_TRUE(with([](Environment& e) { e["PATH"] = "/elsewhere"; }))
        << "names beyond the guarded ones are not looked at";
}

TEST(LinuxWipeGuards, MayRemoveOnlyTheEightPaths) {
    // The order matters, because the test joins colimaFolders() and appFiles() in that sequence
    // and compares the whole list. A path added to either function therefore fails here until it
    // is listed on purpose.
    const Words eight{"/Users/me/.colima/vesk",
                      "/Users/me/.colima/_lima/colima-vesk",
                      "/Users/me/.colima/_lima/_disks/colima-vesk",
                      "/Users/me/.colima/_store/colima-vesk.json",
                      "/Users/me/Library/Application Support/Vesk/stack-own",
                      "/Users/me/Library/Application Support/Vesk/stack-own-good",
                      "/Users/me/Library/Application Support/Vesk/stack/applied.json",
                      "/Users/me/Library/Application Support/Vesk/held.json"};
    Words listed;
    for (const auto& list : {wipe.colimaFolders(), wipe.appFiles()}) {
        for (const auto& entry : list) {
            listed.push_back(entry.string());
        }
    }
    EXPECT_EQ(listed, eight);
    for (const auto& entry : eight) {
        EXPECT_TRUE(wipe.mayRemove(entry)) << entry;
    }
    // Spelling differences are resolved before the comparison: a trailing slash goes, and
    // "default/../vesk/." comes down to "vesk".
    EXPECT_TRUE(wipe.mayRemove("/Users/me/.colima/vesk/"));
    EXPECT_TRUE(wipe.mayRemove("/Users/me/.colima/default/../vesk/."));
    // A match must be the whole path, so parents, children and longer names such as "vesk2" are
    // refused, as are relative and empty paths. Dots are resolved here as well: "vesk/../default"
    // ends at another profile's folder.
    for (const char* refused :
         {"/Users/me/.colima", "/Users/me/.colima/vesk/disk", "/Users/me/.colima/vesk2",
          "/Users/me", "/Users/me/Library/Application Support/Vesk",
          "/Users/me/Library/Application Support/Vesk/stack", "/Users/me2/.colima/vesk",
          ".colima/vesk", "/Users/me/.colima/vesk/../default", ""}) {
        EXPECT_FALSE(wipe.mayRemove(refused)) << refused;
    }
}

TEST(LinuxWipeWords, SizeInDecimalUnits) {
    // Sizes below 100,000,000 bytes are whole megabytes with a minimum of 1, which also covers
    // zero and negative input. Below 10,000,000,000 they are gigabytes with one decimal, so 9.96
    // becomes "10.0 GB", and from there on whole gigabytes. Halves round up: 12.5 gives 13, where
    // rounding to even would give 12. The largest 64-bit value shows that rounding must not
    // overflow, as adding half a unit to the integer first would.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1 MB"},
        {-5, "1 MB"},
        {1'499'999, "1 MB"},
        {1'500'000, "2 MB"},
        {99'999'999, "100 MB"},
        {100'000'000, "0.1 GB"},
        {2'500'000'000, "2.5 GB"},
        {9'960'000'000, "10.0 GB"},
        {9'999'999'999, "10.0 GB"},
        {10'000'000'000, "10 GB"},
        {12'500'000'000, "13 GB"},
        {INT64_MAX, "9223372037 GB"},
    };
    for (const auto& [bytes, words] : cases) {
        EXPECT_EQ(LinuxWipe::size(bytes), words) << bytes;
    }
}

TEST(LinuxWipeWords, TildeOnlyUnderTheHomeFolderItself) {
    const LinuxWipe home(Paths("/home/me"));
    // The path is tidied before it is shortened, and the home must end at a folder boundary, so
    // "/home/me2/x" keeps its full form. The home folder itself is not turned into a bare "~".
    EXPECT_EQ(home.tilde("/home/me/Library/x"), "~/Library/x");
    EXPECT_EQ(home.tilde("/home/me/a/../b/"), "~/b");
    EXPECT_EQ(home.tilde("/home/me"), "/home/me");
    EXPECT_EQ(home.tilde("/home/me/"), "/home/me");
    EXPECT_EQ(home.tilde("/home/me2/x"), "/home/me2/x");
    EXPECT_EQ(home.tilde("/home/mex"), "/home/mex");
    EXPECT_EQ(home.tilde("/srv/me/x"), "/srv/me/x");
}

TEST(LinuxWipeWords, NamesAreTheTrimmedNonEmptyLinesInOrder) {
    CommandResult listed;
    // Mixes line feed, carriage return, vertical tab, form feed and the Unicode line separator (E2
    // 80 A8) as line breaks, with a no-break space (C2 A0) to trim. Unlike Leftover::volumes, the
    // names keep their listed order instead of being sorted.
    listed.output = "abc\n  def \r\n\n\tghi\xE2\x80\xA8jkl\x0b mno \xC2\xA0\x0c\r";
    EXPECT_EQ(LinuxWipe::names(listed), (Words{"abc", "def", "ghi", "jkl", "mno"}));
    EXPECT_TRUE(LinuxWipe::names(CommandResult{}).empty());
}

TEST(LinuxWipeDisk, OtherProfilesAreTheOtherMachineFolders) {
    test::TempHome home;
    // Hides the file-level wipe, so that this test looks at the temporary home and not at the
    // fixed one.
    const LinuxWipe wipe(home.paths());
    EXPECT_TRUE(wipe.otherProfiles().empty()) << "no ~/.colima at all";
    // Only "work" and "default" should remain: vesk is the system's own profile, and names
    // starting with an underscore or a dot are not profiles. They are created in reverse order
    // because the result must be sorted, whatever order the folder is read in.
    for (const char* folder : {"work", "default", "vesk", "_lima", "_store", ".hidden"}) {
        fs::create_directories(home.path() / ".colima" / folder);
    }
    // A plain file beside the folders must not be taken for a profile.
    home.write(".colima/notes", "a file");
    EXPECT_EQ(wipe.otherProfiles(), (Words{"default", "work"}));
}

TEST(LinuxWipeDisk, AnythingLeftSeesFilesFoldersAndLinks) {
    test::TempHome home;
    const LinuxWipe wipe(home.paths());
    // Another profile's folder does not count as something left.
    fs::create_directories(home.path() / ".colima" / "default");
    EXPECT_FALSE(wipe.anythingLeft());

    home.write(".colima/_store/colima-vesk.json", "{}");
    EXPECT_TRUE(wipe.anythingLeft());

    // The file goes first, so that the link is the only listed entry remaining. A check that
    // follows links would report its missing target as absent, so the link itself has to be
    // examined.
    fs::remove(home.path() / ".colima/_store/colima-vesk.json");
    fs::create_symlink(home.path() / "nowhere", home.path() / ".colima/vesk");
    EXPECT_TRUE(wipe.anythingLeft()) << "a dangling link is still something to remove";
}

TEST(LinuxWipeDisk, AllocatedCountsBlocksOnDiskNotLengths) {
    test::TempHome home;
    const LinuxWipe wipe(home.paths());
    // A missing path counts as zero bytes rather than as an error, so a total can be taken when
    // only some of the folders exist.
    EXPECT_EQ(LinuxWipe::allocated(home.path() / "missing"), 0);
    EXPECT_EQ(wipe.bytesOnDisk(), 0);

    // A sparse disk image of 1 GiB holding one written MiB.
    const fs::path disk = home.path() / ".colima/_lima/_disks/colima-vesk/datadisk";
    fs::create_directories(disk.parent_path());
    {
        const int fd = ::open(disk.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string mebibyte(1 << 20, 'x');
        ASSERT_EQ(::write(fd, mebibyte.data(), mebibyte.size()),
                  static_cast<ssize_t>(mebibyte.size()));
        // Extends the file to 1 GiB without writing, which leaves a hole that takes up no blocks
        // where the file system supports sparse files.
        ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
        ::close(fd);
    }
    const std::int64_t diskBytes = LinuxWipe::allocated(disk);
    // The bounds leave room for block rounding and bookkeeping, yet stay far below the 1 GiB that
    // the file's length would give.
    EXPECT_GE(diskBytes, 1 << 20);
    EXPECT_LT(diskBytes, 4 << 20);

    home.write(".colima/vesk/colima.yaml", std::string(100'000, 'y'));
    // A link into a big folder counts as the link alone.
    fs::create_directories(home.path() / "big");
    // The linked file holds 2 MiB, above the 1 MiB limit checked below, so following the link
    // would fail the test.
    home.write("big/file", std::string(2 << 20, 'z'));
    fs::create_symlink(home.path() / "big", home.path() / ".colima/vesk/big");

    const std::int64_t folder = LinuxWipe::allocated(home.path() / ".colima/vesk");
    EXPECT_GE(folder, 100'000);
    EXPECT_LT(folder, 1 << 20);
    // The disk's parent folder is measured, not just the image, because a folder can occupy blocks
    // of its own. The total is the sum of the two places, and nothing in "big" is added.
    EXPECT_EQ(wipe.bytesOnDisk(), LinuxWipe::allocated(disk.parent_path()) + folder);
}

} // namespace
} // namespace vesk
