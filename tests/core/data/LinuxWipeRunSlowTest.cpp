// The wipe on the stand-in Mac, with its real PostgreSQL: a wipe that keeps the data, what it
// removes and what it leaves; a failed command at each step of the keep; and a kill at each
// command of the wipe, after which running it again finishes the job.

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Json.h"
#include "core/stack/Stack.h"
#include "core/supervision/DesiredState.h"
#include "tests/support/CrashHelper.h"
#include "tests/support/FakeClock.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sys/stat.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::Tree;
using test::tree;
using Part = LinuxWipe::Part;
using Outcome = LinuxWipe::Outcome;
using Line = LinuxWipe::Line;

// What no wipe may change: every commands matching this is one.
const std::regex destructive(
    "compose .* down|^docker rm --force --volumes|^docker volume rm|^docker system prune|"
    "^colima (stop|delete)");
const std::regex startsVesk("compose .*--project-name vesk up --detach --remove-orphans$");

class WipeOnStandIn : public test::KeptDataHome {
protected:
    const LinuxWipe wipe{paths};
    test::FakeClock clock;
    Words logged;
    const double now = 1'717'200'000; // 20240601-000000
    const fs::path folder = kept.root() / "20240601-000000";
    const fs::path earlier = kept.root() / "20240101-000000";
    Tree others;

    void SetUp() override {
        test::runningVesk(home, mac, server, "0a1b2c3d");
        // Things in the engine that are not the stack's: a stray container and a volume.
        mac.image("busybox:1.36", {}, true);
        ASSERT_TRUE(
            mac.run(Stack(paths).docker({"create", "--name", "stray", "busybox:1.36"}, 60)).ok());
        mac.writeFile("leftover", "old.txt", "old\n");

        // The app files of this Vesk, another Colima machine, and things beside Vesk's that are
        // the person's.
        test::writeAppFiles(home);
        test::writeBesideVesk(home, "other");
        // A copy kept before, which the wipe never touches.
        test::keepEarlierCopy(home, earlier);
        ::chmod(kept.root().c_str(), 0700);

        test::saveSetUp(paths, DesiredState::Want::running);
        others = outsideVesk();
        mac.clearCalls();
    }

    // The home without Vesk's eight paths, its state and the copies kept by this wipe.
    Tree outsideVesk() const { return test::outsideVesk(home, wipe, earlier, {paths.stateFile()}); }

    LinuxWipe::Report run(bool keepData, ProcessRunner& runner, double at) {
        return wipe.run(runner, [&](const std::string& line) { logged.push_back(line); }, nullptr,
                        keepData, std::string("2.4.1"), at, {&clock, {}, {}});
    }
    LinuxWipe::Report run(bool keepData, double at) {
        SystemRunner runner;
        return run(keepData, runner, at);
    }

    std::vector<std::string> destructiveCalls() const {
        Words found;
        for (const auto& line : mac.callLines()) {
            if (std::regex_search(line, destructive)) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Vesk's Linux is gone; everything else is as it was, the copies kept too.
    void expectWiped() const {
        test::expectLinuxGone(mac, wipe);
        EXPECT_EQ(outsideVesk(), others);
        expectCopiesIntact();
    }

    // Every listed copy checks out, and the one kept before is among them.
    void expectCopiesIntact() const {
        const auto copies = kept.copies();
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(copies.back().folder, earlier);
        for (const auto& copy : copies) {
            EXPECT_FALSE(kept.problem(copy)) << copy.folder;
        }
    }
};

TEST_F(WipeOnStandIn, KeepingTheDataRemovesVesksLinuxAndNothingElse) {
    const auto report = run(true, now);

    ASSERT_EQ(report.kept, folder);
    const auto manifest = KeptData::readManifest(folder);
    ASSERT_TRUE(manifest);
    const std::string support = "~/Library/Application Support/Vesk/";
    const std::vector<Line> lines{
        Line(Part::hold, Outcome::removed("Vesk stays stopped until you press Start Vesk.")),
        Line(Part::keepData,
             Outcome::removed("Saved and checked in " + support + "kept-data/20240601-000000 (" +
                              LinuxWipe::size(manifest->bytes()) +
                              "): the database (2 tables, restored once into a test database), "
                              "the workspace (your tasks, notes and pages), Vesk's own code, "
                              "Vesk's keys. It holds Vesk's keys.")),
        Line(Part::containers, Outcome::removed("Removed 3 containers, 4 images and 5 volumes, "
                                                "with their networks.")),
        Line(Part::machine, Outcome::removed("Colima deleted the machine \"vesk\" and its disks.")),
        Line(Part::folders, Outcome::alreadyGone()),
        Line(Part::appFiles,
             Outcome::removed("Removed " + support + "stack-own, " + support + "stack-own-good, " +
                              support + "stack/applied.json, " + support + "held.json."))};
    EXPECT_EQ(report, (LinuxWipe::Report{lines, folder, true}));
    EXPECT_EQ(report.headline(), "Vesk's Linux is removed, and your data is kept");
    EXPECT_EQ(logged.back(),
              "Wipe: Nothing of Vesk's Linux is left on this Mac, and a checked copy of your "
              "Vesk's data is. hold: " +
                  lines[0].outcome.words() + " | keepData: " + lines[1].outcome.words() +
                  " | containers: " + lines[2].outcome.words() +
                  " | machine: " + lines[3].outcome.words() +
                  " | folders: Already gone. | "
                  "appFiles: " +
                  lines[5].outcome.words());

    expectWiped();
    EXPECT_EQ(kept.copies().front().folder, folder);
    EXPECT_EQ(parseJson(test::readText(paths.stateFile())),
              (json{{"want", "stopped"},
                    {"setupDone", false},
                    {"startedStack", false},
                    {"wipedAt", now},
                    {"size", {{"cpus", 4}, {"memoryGiB", 8}, {"diskGiB", 80}}}}));
    // The engine was emptied before the machine went: down, the stray container and volume, prune.
    Words removals;
    for (const auto& line : mac.callLines()) {
        if (std::regex_search(line, destructive)) {
            removals.push_back(line.substr(0, line.find(" --")));
        }
    }
    EXPECT_EQ(removals, (Words{"docker compose", "docker rm", "docker volume rm",
                               "docker system prune", "colima stop", "colima delete"}));
}

TEST_F(WipeOnStandIn, AFailedDeleteLeavesTheFoldersToTheWipeAndTheOtherMachineAlone) {
    mac.fault(test::Fault::fails("^colima delete", 1, "FATA[0001] error deleting vm"));
    const auto report = run(false, now);
    ASSERT_EQ(report.lines.size(), 5u);
    EXPECT_EQ(report.lines[2].outcome,
              Outcome::removed("The machine is stopped; its folders are removed next."));
    EXPECT_EQ(report.lines[3].outcome,
              Outcome::removed("Removed ~/.colima/vesk, ~/.colima/_lima/colima-vesk, "
                               "~/.colima/_lima/_disks/colima-vesk, "
                               "~/.colima/_store/colima-vesk.json."));
    EXPECT_TRUE(report.ok());
    EXPECT_FALSE(wipe.anythingLeft());
    EXPECT_EQ(outsideVesk(), others);
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "Wipe: Deleting the Linux machine and its data: failed (exit 1) FATA[0001] "
                        "error deleting vm"),
              logged.end());
}

// Runs the machine's status after the first with a time-out of a second, so that the hang after
// the stop ends quickly while the first status, which must answer, is not cut short on a busy
// machine.
class ShortStatus final : public ProcessRunner {
public:
    CommandResult run(const Command& command) override {
        Command shortened = command;
        if (command.arguments.at(0) == "status" && statuses_.fetch_add(1) > 0) {
            shortened.timeout = 1;
        }
        return system_.run(shortened);
    }

private:
    std::atomic<int> statuses_{0};
    SystemRunner system_;
};

TEST_F(WipeOnStandIn, AStatusThatHangsAfterTheStopKeepsEveryFolder) {
    mac.fault(test::Fault::hangs("^colima status", 2).every());
    ShortStatus runner;
    const auto report = run(false, runner, now);
    ASSERT_EQ(report.lines.size(), 3u);
    EXPECT_TRUE(report.lines[2].outcome.failed());
    EXPECT_TRUE(mac.callsMatching("^colima delete").empty());
    for (const auto& entry : wipe.colimaFolders()) {
        EXPECT_TRUE(fs::exists(entry)) << entry;
    }
    for (const auto& entry : wipe.appFiles()) {
        EXPECT_TRUE(fs::exists(entry)) << entry;
    }
}

// A failed command at each step of the keep.
struct KeepStep {
    std::string name;
    std::string pattern;
    bool wantRunning;
};

void PrintTo(const KeepStep& step, std::ostream* out) {
    *out << step.name;
}

class WipeKeepFails : public WipeOnStandIn, public ::testing::WithParamInterface<KeepStep> {};

TEST_P(WipeKeepFails, NothingIsRemovedAndTheStateIsAsBefore) {
    const KeepStep& step = GetParam();
    if (!step.wantRunning) {
        DesiredState stopped = DesiredState::load(paths);
        stopped.want = DesiredState::Want::stopped;
        stopped.save(paths);
    }
    const std::string stateBefore = test::readText(paths.stateFile());
    const Tree homeBefore = tree(home.path());
    const auto tables = server.tables("vesk");
    mac.fault(test::Fault::fails(step.pattern, 9, "it broke\n").every());

    const auto report = run(true, now);

    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_TRUE(report.nothingRemoved());
    EXPECT_EQ(report.headline(), "Nothing was removed");
    const std::string ending =
        step.wantRunning ? LinuxWipe::keptNothingStarted : LinuxWipe::keptNothing;
    EXPECT_TRUE(report.lines[0].outcome.text.ends_with(ending)) << report.lines[0].outcome.text;
    EXPECT_EQ(test::readText(paths.stateFile()), stateBefore);
    EXPECT_EQ(tree(home.path()), homeBefore);
    EXPECT_EQ(destructiveCalls(), Words{});
    const auto calls = mac.callLines();
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& line) { return std::regex_search(line, startsVesk); }),
        step.wantRunning ? 1 : 0);
    EXPECT_EQ(server.tables("vesk"), tables);
    if (step.wantRunning) {
        EXPECT_EQ(mac.serviceContainer("core")->state, "running");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, WipeKeepFails,
    ::testing::Values(KeepStep{"DockerSilent", "^docker info", true},
                      KeepStep{"Stop", "project-name vesk stop$", false},
                      KeepStep{"StartDatabase", "up --detach --no-deps postgres", true},
                      KeepStep{"Count", "exec -T postgres psql", false},
                      KeepStep{"Dump", "exec -T postgres pg_dump", true},
                      KeepStep{"TestRestore", "vesk_keep_check", false},
                      KeepStep{"DumpDigest", "exec -T postgres sha256sum", true},
                      KeepStep{"DumpToTheMac", "cp postgres:/tmp/vesk-keep.dump", false},
                      KeepStep{"VolumeListing", "volume ls", true},
                      KeepStep{"Helper", "^docker create", false},
                      KeepStep{"HelperRun", "start --attach vesk-keep", true},
                      KeepStep{"VolumesToTheMac", "^docker cp vesk-keep:", false}),
    [](const auto& info) { return info.param.name; });

// A kill before the k-th command of a wipe that keeps the data. Whatever it leaves, every copy
// that is listed checks out and nothing of the person's is touched; running the keeping wipe again
// removes everything of Vesk's Linux and keeps a copy of the data, never a copy of nothing.
class WipeCrash : public WipeOnStandIn, public ::testing::WithParamInterface<int> {};

TEST_P(WipeCrash, RunningTheWipeAgainFinishesIt) {
    const int step = GetParam();
    const auto crash =
        test::runCrashing([&](ProcessRunner& runner) { run(true, runner, now); }, step);
    ASSERT_TRUE(crash.crashed) << crash.status;
    ASSERT_EQ(crash.commands.size(), static_cast<size_t>(step));
    EXPECT_EQ(outsideVesk(), others);
    expectCopiesIntact();
    EXPECT_EQ(DesiredState::load(paths).want, DesiredState::Want::stopped);

    // Again with a keep: a copy the first run finished is the one kept, never a copy of what the
    // first run left in the emptied engine.
    const auto report = run(true, now + 1);
    EXPECT_TRUE(report.ok());
    for (const auto& line : report.lines) {
        EXPECT_FALSE(line.outcome.failed()) << line.outcome.words();
    }
    expectWiped();
    EXPECT_EQ(kept.copies().size(), 2u);
    const auto waiting = kept.waiting();
    ASSERT_TRUE(waiting);
    EXPECT_GT(waiting->manifest.tables, 0);
    EXPECT_EQ(report.kept, waiting->folder);
}

// The commands of a keeping wipe of this home: the keep's seventeen, then the status, docker
// info, the three lists, down, the containers' list and rm, the volumes' list and rm, prune, the
// three lists again, stop, status, delete and status.
INSTANTIATE_TEST_SUITE_P(BeforeEachCommand, WipeCrash, ::testing::Range(1, 36));

} // namespace
} // namespace vesk
