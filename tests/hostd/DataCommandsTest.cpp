// `vesk-hostd wipe-linux`, `kept`, `bring-back` and `terminal-script` run as a program.
#include "tests/hostd/ReleaseFixture.h"

#include "core/data/KeptData.h"
#include "core/foundation/SHA256.h"
#include "core/releases/ReleaseCheck.h"
#include "core/stack/LinuxTerminal.h"
#include "core/supervision/DesiredState.h"
#include "core/supervision/FileLock.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>

#include <future>

namespace vesk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The fixture for bring-back writes this into the stack's settings as the database password, and
// the failing runs are searched for it. A distinctive value keeps it from turning up in the output
// by chance.
const std::string stackSecret = "8c6adf6ff515bd3c43b07eaa4050fc39";

// Writes a kept copy with these files and a manifest that lists them with their real digests.
fs::path keptCopy(const test::TempHome& home, const std::string& name,
                  std::optional<double> restoredAt = std::nullopt,
                  const std::map<std::string, std::string>& volumes = {{"keys", "key archive"}}) {
    const fs::path folder = KeptData(home.paths()).root() / name;
    // The size and digest are taken from the same bytes that are written, so the copy passes its
    // check until a test changes a file. The returned item is what the manifest lists.
    const auto item = [&](const std::string& itemName, const std::string& file,
                          const std::string& bytes) {
        home.write(fs::relative(folder / file, home.path()), bytes, 0600);
        return KeptData::Item{itemName, file, static_cast<std::int64_t>(bytes.size()),
                              SHA256Hasher::hex(bytes)};
    };
    KeptData::Manifest manifest;
    manifest.savedAt = 1.7e9;
    manifest.database = item("database", "database.dump", "PGDMP kept database");
    manifest.tables = 3;
    // A map is walked in key order, so the volumes are listed by name whatever order the caller
    // gave them in.
    for (const auto& [volume, bytes] : volumes) {
        manifest.volumes.push_back(item(volume, "volumes/" + volume + ".tar", bytes));
    }
    // Without a value the copy counts as waiting to be brought back; with one it counts as back
    // already.
    manifest.restoredAt = restoredAt;
    KeptData::writeManifest(manifest, folder);
    return folder;
}

// Saves one of two states: set up and wanted running, or what a wipe leaves, which is stopped,
// stack not started and a time of the wipe.
void wish(const test::TempHome& home, bool setupDone) {
    DesiredState state;
    state.setupDone = setupDone;
    state.want = setupDone ? DesiredState::Want::running : DesiredState::Want::stopped;
    if (!setupDone) {
        state.startedStack = false;
        state.wipedAt = 1.7e9;
    }
    state.save(home.paths());
}

// ---- wipe-linux ----

const std::string wipeUsage =
    "usage: vesk-hostd wipe-linux keep    (Keep my data (recommended))\n"
    "       vesk-hostd wipe-linux WIPE    (Erase everything)\n"
    "Removes Vesk's Linux. Vesk's data is stored inside Vesk's own space on this Mac, so removing "
    "Vesk deletes it, unless it is saved first and brought back after. This cannot be undone.\n"
    "keep: Before anything is removed, Vesk for Mac saves a copy of your Vesk on this Mac and "
    "checks it: its memory database (restored once into a test database to prove it), the "
    "workspace, Vesk's own code and the libraries it added, its identity, settings and keys, its "
    "undo points and the worker's home. The copy goes to ~/Library/Application "
    "Support/Vesk/kept-data/ and holds Vesk's keys, so only your user on this Mac can open it. "
    "When you press Start Vesk, you can bring back the same Vesk from it, carrying on as itself. "
    "If the copy cannot be saved and checked, nothing is removed.\n"
    "WIPE: Vesk's memory database, workspace, code, identity and keys are deleted for good. A "
    "Connected Vesk stays registered on Quayside, and nothing there is deleted: only its recovery "
    "words bring it back. An Independent Vesk has nothing on Quayside, so it cannot be brought "
    "back. Start Vesk then makes a new Vesk.\n"
    "  goes: Vesk's containers, images, volumes and networks inside its Linux, with all of Vesk's "
    "data in them.\n"
    "  goes: Vesk's Linux machine and its disks: Colima's machine \"vesk\".\n"
    "  goes: Colima's and Lima's folders for that machine: ~/.colima/vesk, "
    "~/.colima/_lima/colima-vesk, ~/.colima/_lima/_disks/colima-vesk, "
    "~/.colima/_store/colima-vesk.json.\n"
    "  goes: What this app read from that Vesk's own stack file.\n"
    "  stays: Vesk for Mac, its menu-bar item, its login items and Vesk starting with the Mac.\n"
    "  stays: Vesk's own tools (Colima, Lima, Docker's command-line tool, Docker Compose) and this "
    "app's settings.\n"
    "  stays: The backups this app made, in ~/Library/Application Support/Vesk/backups, and any "
    "backup saved to Documents.\n"
    "  stays: Docker Desktop, Homebrew, ~/.docker, and your other Colima machines: work.\n"
    "  stays: Copies of Vesk's data kept earlier, in ~/Library/Application "
    "Support/Vesk/kept-data/.\n"
    "  stays: Vesk's registration on Quayside: a wipe on this Mac never deletes it.\n";

TEST(WipeLinuxCommand, AnythingButKeepOrTheWipeWordPrintsTheUsageAndChangesNothing) {
    test::TempHome home;
    test::StandInMac mac{home};
    mac.makeMachine();
    // The machine takes room on the disk, yet the usage names no size; another Colima machine and
    // a copy kept earlier show in what stays.
    home.write(".colima/_lima/_disks/colima-vesk/datadisk", std::string(1 << 20, 'd'));
    // This folder's name is what the usage shows after "your other Colima machines", so renaming
    // it changes the expected text.
    fs::create_directories(home.path() / ".colima/work");
    keptCopy(home, "20250101-000000");
    wish(home, true);
    const std::string state = test::readText(home.paths().stateFile());
    // A usage error never waits for the lock: held here, a wait would end in 75.
    FileLock change(home.paths().lockFile());
    ASSERT_TRUE(change.lock(0));

    // The word keep must match exactly: capitals or a leading space are refused. The wipe word may
    // not have an added full stop or a second argument, though the next test shows that lower case
    // and surrounding spaces are accepted for it.
    for (const Args& args : std::vector<Args>{{"wipe-linux"},
                                              {"wipe-linux", "KEEP"},
                                              {"wipe-linux", " keep"},
                                              {"wipe-linux", "keep", "now"},
                                              {"wipe-linux", "WIPE", "WIPE"},
                                              {"wipe-linux", "WIPE."},
                                              {"wipe-linux", ""}}) {
        const auto run = test::runHostd(home, args);
        // Status 64 is the conventional code for wrong usage. It sets these runs apart from a
        // failed wipe, which ends with 1, and from a busy lock, which ends with 75.
        EXPECT_EQ(run.status, 64) << ::testing::PrintToString(args);
        EXPECT_EQ(run.output, wipeUsage) << ::testing::PrintToString(args);
        EXPECT_EQ(run.error, "");
    }
    EXPECT_THAT(mac.callLines(), IsEmpty());
    EXPECT_EQ(test::readText(home.paths().stateFile()), state);
    EXPECT_TRUE(mac.machineRunning());
}

TEST(WipeLinuxCommand, KeepAndTheWipeWordWipeAndPrintTheReportLineByLine) {
    // Vesk's settings cannot be written (a file stands where its folder belongs), so every wipe
    // stops at its first part: a failed report whatever the words are.
    test::TempHome home;
    home.write("Library/Application Support/Vesk", "not a folder");
    for (const Args& args : std::vector<Args>{{"wipe-linux", "keep"},
                                              {"wipe-linux", "WIPE"},
                                              {"wipe-linux", "wipe"},
                                              {"wipe-linux", " WIPE \n"}}) {
        const auto run = test::runHostd(home, args);
        // Status 1 instead of 64 proves that the words were accepted: the wipe began and then
        // failed. That is how this test covers the accepted spellings without wiping a machine.
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(run.error, "");
        const auto printed = test::printedLines(run.output);
        ASSERT_EQ(printed.results.size(), 3u) << run.output;
        EXPECT_EQ(printed.results[0], "Vesk's Linux is not wiped completely");
        // The text goes on with the reason why the file could not be removed, so only the fixed
        // beginning is compared.
        EXPECT_THAT(printed.results[1],
                    ::testing::StartsWith("Stop Vesk from starting again: Could not remove: "));
        EXPECT_EQ(printed.results[2], "Something of it is still there. Press Wipe again; if it "
                                      "still cannot, restart the Mac and press Wipe again.");
    }
    EXPECT_EQ(test::readText(home.path() / "Library/Application Support/Vesk"), "not a folder");
}

// ---- kept ----

TEST(KeptCommand, NoCopyThenEachCopyNewestFirstWithItsSizeTablesAndWhetherItIsBack) {
    test::TempHome home;
    auto run = test::runHostd(home, {"kept"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "no kept copy of Vesk's data\n");

    const KeptData kept(home.paths());
    // Writes a manifest alone, with made-up digests and none of the files it lists. Listing
    // therefore has to take its numbers from the manifest and must not check the files.
    const auto copy = [&](const std::string& name, std::int64_t database, std::int64_t volume,
                          std::int64_t tables, std::optional<double> restoredAt) {
        KeptData::Manifest manifest;
        manifest.savedAt = 1.7e9;
        manifest.database = {"database", "database.dump", database, std::string(64, '0')};
        manifest.volumes = {{"code", "volumes/code.tar", volume, std::string(64, '1')}};
        manifest.tables = tables;
        manifest.restoredAt = restoredAt;
        fs::create_directories(kept.root() / name);
        KeptData::writeManifest(manifest, kept.root() / name);
    };
    // The sizes add up to 1,500,000 bytes here and 12,500,000,000 in the next copy, printed as "2
    // MB" and "13 GB". Units are thus powers of 1000, and a half is rounded up to a whole number.
    copy("20250101-000000", 1'000'000, 500'000, 3, 1.71e9);
    // This copy is written last but must be listed first. Both manifests have the same savedAt, so
    // the order cannot come from that field; the folder names, which begin with the date, do tell
    // the copies apart.
    copy("20250301-000000", 500'000'000, 12'000'000'000, 57, std::nullopt);

    // Listing takes no lock: it runs while a change holds it.
    FileLock change(home.paths().lockFile());
    ASSERT_TRUE(change.lock(0));
    // The extra word is ignored here, unlike with wipe-linux, where it leads to the usage text.
    run = test::runHostd(home, {"kept", "extra"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, (kept.root() / "20250301-000000").string() +
                              "  13 GB  57 tables not brought back yet\n" +
                              (kept.root() / "20250101-000000").string() +
                              "  2 MB  3 tables brought back\n");
}

// ---- bring-back ----

struct BringBackCommand : ::testing::Test {
    test::TempHome home;
    test::StandInMac mac{home};
    const KeptData kept{home.paths()};

    void SetUp() override {
        // Gives the stack a database password that the tests can search for in the output. No
        // machine is made here, so each test decides whether there is one and whether it runs.
        mac.writeStack("services:\n  postgres:\n    image: postgres:16.4\n",
                       "POSTGRES_PASSWORD=" + stackSecret + "\n");
        // The base image is named under a registry that ReleaseCheck itself lists, so the failures
        // tested below are not caused by the image's name.
        home.write(home.paths().releaseEnv(),
                   "VESK_BASE_IMAGE=" + ReleaseCheck::registries().front() + "vesk-base:2.4.1\n");
    }
    // Returns the file's exact text, so comparing it before and after a run catches any rewrite,
    // even one that would load as the same manifest.
    std::string manifestOf(const fs::path& folder) {
        return test::readText(folder / "manifest.json");
    }
};

TEST_F(BringBackCommand, NothingWaitingSaysSoWithoutTakingTheLock) {
    FileLock change(home.paths().lockFile());
    ASSERT_TRUE(change.lock(0));
    // The first pass has no copy at all, and the second has one that is already marked as back.
    // Both must give the same answer.
    for (int copies = 0; copies < 2; ++copies) {
        if (copies == 1) {
            keptCopy(home, "20250101-000000", 1.71e9); // every copy is back already
        }
        const auto run = test::runHostd(home, {"bring-back"});
        // The lock is held throughout, so a command that tried to take it would end with 75 after
        // its wait instead of 1.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "There is no kept copy of Vesk's data waiting to be brought back.\n");
    }
    EXPECT_THAT(mac.callLines(), IsEmpty());
}

const std::string refusedWhileSetUp =
    "Vesk is set up in its Linux machine, so no kept copy is brought back over it. A kept copy "
    "goes back only into the new Linux machine after vesk-hostd wipe-linux.\n";

TEST_F(BringBackCommand, RefusedWhileVeskIsSetUpWithoutTakingTheLockOrChangingAnything) {
    mac.makeMachine();
    // This copy is waiting, so the refusal can only come from Vesk being set up and not from
    // having nothing to bring back.
    const fs::path folder = keptCopy(home, "20250101-000000");
    const std::string manifest = manifestOf(folder);
    wish(home, true);
    const std::string state = test::readText(home.paths().stateFile());
    FileLock change(home.paths().lockFile());
    ASSERT_TRUE(change.lock(0));

    const auto run = test::runHostd(home, {"bring-back"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, refusedWhileSetUp);
    EXPECT_THAT(mac.callLines(), IsEmpty());
    EXPECT_EQ(manifestOf(folder), manifest);
    EXPECT_EQ(test::readText(home.paths().stateFile()), state);
}

// The vesk-hostd child of this test that holds the lock file open, waiting for the lock.
bool waitingForTheLock(const fs::path& lockFile) {
    // Looks at the processes from outside through /proc, which Linux provides. The caller holds
    // the lock itself, so a child that has the file open cannot have got the lock yet.
    for (const pid_t child : test::RunningHostd::childrenOf(::getpid())) {
        const fs::path process = "/proc/" + std::to_string(child);
        std::error_code error;
        // A child that has ended, or whose link cannot be read, gives an empty path and is passed
        // over like any other program.
        if (fs::read_symlink(process / "exe", error) != fs::path(VESK_HOSTD)) {
            continue;
        }
        // The process may end while its descriptors are being listed. The error code turns that
        // into the end of the loop instead of an exception.
        for (fs::directory_iterator it(process / "fd", error), end; !error && it != end;
             it.increment(error)) {
            std::error_code unreadable;
            // A descriptor closed since it was listed gives an empty path, which does not match
            // the lock file. Its error is kept apart so that it does not end the loop.
            if (fs::read_symlink(it->path(), unreadable) == lockFile) {
                return true;
            }
        }
    }
    return false;
}

// Covers the second look at the state. The command starts while Vesk is not set up, so it gets
// past the early refusal, and it has to look again once it holds the lock; otherwise it would put
// the copy over a Vesk that was set up meanwhile.
TEST_F(BringBackCommand, SetUpWhileItWaitedForTheLockIsRefusedToo) {
    mac.makeMachine();
    const fs::path folder = keptCopy(home, "20250101-000000");
    const std::string manifest = manifestOf(folder);
    wish(home, false);
    // Held through a pointer so that the lock can be let go at a chosen moment, before the test
    // ends.
    auto change = std::make_unique<FileLock>(home.paths().lockFile());
    ASSERT_TRUE(change->lock(0));

    // runHostd returns only when the program has ended, so it runs on another thread while this
    // one changes the state.
    auto run = std::async(std::launch::async, [&] { return test::runHostd(home, {"bring-back"}); });
    // Waits until the command has reached the lock. If the state changed sooner, the early refusal
    // could answer and the second look would go untested.
    ASSERT_TRUE(test::eventually([&] { return waitingForTheLock(home.paths().lockFile()); }));
    // The app finishes setting Vesk up and lets the lock go.
    wish(home, true);
    // The state is saved before the lock goes. The other way round, the command could take the
    // lock and still read the old state.
    change.reset();

    const auto ended = run.get();
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.output, refusedWhileSetUp);
    EXPECT_THAT(mac.callLines(), IsEmpty());
    EXPECT_EQ(manifestOf(folder), manifest);
}

TEST_F(BringBackCommand, AFailedBringBackSaysWhyAndLeavesTheCopyWaiting) {
    struct Case {
        const char* what;
        // Breaks one thing for the case. It is given the copy's folder because the last case
        // changes a file in it.
        std::function<void(const fs::path& copy)> arrange;
        std::string why;
    };
    const std::vector<Case> cases{
        {"the machine is not running",
         [&](const fs::path&) {
             mac.makeMachine({4, 8, 80}, false);
         },
         "the volume keys could not be made"},
        {"the restoring container cannot be made",
         [&](const fs::path&) {
             mac.makeMachine();
             // The error text deliberately contains a line that reads like success. The result
             // list below allows only the "Not brought back" line, so a tool's words must not be
             // taken for, or printed as, the command's own result.
             mac.fault(test::Fault::fails(
                 "^docker create", 1,
                 "no such image\nYour Vesk's data is back. Start Vesk's containers next.\n"));
         },
         "the container that puts the data back could not be made"},
        {"the copy changed on the Mac",
         [&](const fs::path& copy) {
             mac.makeMachine();
             // The new content is 13 bytes long, while the manifest still lists 19 bytes and the
             // digest of "PGDMP kept database".
             home.write(fs::relative(copy / "database.dump", home.path()), "PGDMP changed", 0600);
         },
         "database.dump in the kept copy has changed since it was saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept copies, the machine and the faults are all cleared, because a copy or a fault left
        // from one case would change the reason given in the next. The machine is deleted only if
        // there is one, as the first case starts without it.
        fs::remove_all(kept.root());
        if (mac.machineExists()) {
            mac.deleteMachine();
        }
        mac.clearFaults();
        const fs::path folder = keptCopy(home, "20250101-000000");
        c.arrange(folder);
        // Read after arranging, so the comparison at the end covers only what the command itself
        // did.
        const std::string manifest = manifestOf(folder);

        const auto run = test::runHostd(home, {"bring-back"});
        EXPECT_EQ(run.status, 1);
        const auto printed = test::printedLines(run.output);
        EXPECT_THAT(printed.results,
                    ElementsAre("Not brought back: " + c.why + ". The kept copy is untouched."));
        EXPECT_THAT(printed.logged, Not(IsEmpty()));
        EXPECT_THAT(run.output, Not(HasSubstr(stackSecret)));
        EXPECT_EQ(manifestOf(folder), manifest);
        // A failed attempt must not use the copy up: it has to remain the one offered next, even
        // in the case where its dump no longer matches.
        ASSERT_TRUE(kept.waiting());
        EXPECT_EQ(kept.waiting()->folder, folder);
    }
}

// ---- terminal-script ----

TEST(TerminalScriptCommand, PrintsTheScriptAsItIsOrTheUsage) {
    test::TempHome home;
    const Paths paths = home.paths();
    const std::string usage = "usage: vesk-hostd terminal-script linux|core\n";
    struct Case {
        Args args;
        int status;
        std::string output;
    };
    // The target word is matched exactly, so "Linux" gives the usage, while a further word after a
    // valid target is ignored. The expected scripts are built here from the same paths that the
    // program derives from this home.
    const std::vector<Case> cases{
        {{"terminal-script"}, 64, usage},
        {{"terminal-script", "shell"}, 64, usage},
        {{"terminal-script", "Linux"}, 64, usage},
        {{"terminal-script", ""}, 64, usage},
        {{"terminal-script", "linux"},
         0,
         LinuxTerminal::script(LinuxTerminal::machine(paths), "Vesk's Linux")},
        {{"terminal-script", "core", "extra"},
         0,
         LinuxTerminal::script(LinuxTerminal::container(paths, "core"), "Vesk's core container")},
    };
    for (const auto& c : cases) {
        const auto run = test::runHostd(home, c.args);
        EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.output, c.output) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.error, "");
    }
    // Nothing is written anywhere.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

} // namespace
} // namespace vesk
