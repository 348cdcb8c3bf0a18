// `vesk-hostd wipe-linux` run as a program on the stand-in Mac with its real PostgreSQL, in a home
// that holds everything a person's Mac may hold beside Vesk: what a wipe prints, removes and
// leaves; a keep that fails; a machine that will not stop; a second wipe; and a copy kept by a wipe
// brought back into the new machine.
#include "tests/hostd/ReleaseFixture.h"

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Clock.h"
#include "core/foundation/Json.h"
#include "core/supervision/DesiredState.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/PostgresServer.h"

#include <gmock/gmock.h>

#include <regex>
#include <sys/stat.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace wipe_command_slow_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::Tree;
using test::tree;

const std::string password = "5b0e7c2a9d41f6e38c7a2b1d0e9f4a6c";
const std::string support = "~/Library/Application Support/Vesk/";
const std::int64_t releaseVersion = 20250131091500;

// The report's texts as the person reads them.
const std::string held = "Vesk stays stopped until you press Start Vesk.";
const std::string appFilesRemoved = "Removed " + support + "stack-own, " + support +
                                    "stack-own-good, " + support + "stack/applied.json, " +
                                    support + "held.json.";
const std::string notCompletely = "Vesk's Linux is not wiped completely";
const std::string pressAgain = "Something of it is still there. Press Wipe again; if it still "
                               "cannot, restart the Mac and press Wipe again.";
const std::string stillRunning = "Could not remove: the Linux machine is still running and would "
                                 "not stop. Restart the Mac, then press Wipe again.";

// What no failed or stopped wipe may have run.
const std::regex destructive("compose .* down|^docker rm --force --volumes|^docker volume rm|"
                             "^docker system prune|^colima (stop|delete)");
const std::regex startsVesk("compose .*--project-name vesk up --detach --remove-orphans$");

// One line of a wipe's report: the part's raw value and title, and the outcome's words.
struct ReportLine {
    std::string part;
    std::string title;
    std::string words;
};

ReportLine holdLine() {
    return {"hold", "Stop Vesk from starting again", held};
}
ReportLine keepLine(const std::string& words) {
    return {"keepData", "Save and check a copy of your Vesk's data", words};
}
ReportLine containersLine(const std::string& words) {
    return {"containers", "Vesk's containers, images, volumes and networks", words};
}
ReportLine machineLine(const std::string& words) {
    return {"machine", "Vesk's Linux machine and its disks", words};
}
ReportLine foldersLine(const std::string& words) {
    return {"folders", "Colima's and Lima's folders for it", words};
}
ReportLine appFilesLine(const std::string& words) {
    return {"appFiles", "What this app read from that Vesk", words};
}

// The result lines the program prints for a report: headline, one line per part, summary.
Words printed(const std::string& headline, const std::vector<ReportLine>& lines,
              const std::string& summary) {
    Words all{headline};
    for (const auto& line : lines) {
        all.push_back(line.title + ": " + line.words);
    }
    all.push_back(summary);
    return all;
}

// The log line that closes a wipe which got to its end.
std::string closingLogLine(const std::vector<ReportLine>& lines, const std::string& summary) {
    std::string text = "Wipe: " + summary + " ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : " | ") + lines[i].part + ": " + lines[i].words;
    }
    return text;
}

class WipeCommandOnStandIn : public test::ReleaseFixture {
protected:
    const Paths paths = home.paths();
    const LinuxWipe wipe{paths};
    const KeptData kept{paths};
    const test::PostgresServer& server = test::PostgresServer::shared();
    const fs::path earlier = kept.root() / "20240101-000000";
    Words people;
    // The home without what a wipe may change, and state.json's bytes, before the wipe.
    Tree others;
    std::string stateBefore;

    void SetUp() override {
        ReleaseFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // A running Vesk with data in its database and volumes.
        test::runningVesk(home, mac, server, password);
        people = server.rows("vesk", "people");

        // The app files of this Vesk, and things beside them that are not.
        test::writeAppFiles(home);
        home.write(paths.support() / "stack-own-older/compose.yml", "keep me");
        home.write(paths.support() / "held.json.bak", "keep me");
        // Another Colima machine, canaries beside Vesk's machine folders, backups in Documents and
        // in the support folder, and a copy kept earlier.
        test::writeBesideVesk(home, "work");
        home.write(".colima/vesk2/colima.yaml", "keep me");
        home.write(".colima/_lima/colima-vesk.old/keep", "keep me");
        test::keepEarlierCopy(home, earlier);
        ::chmod(kept.root().c_str(), 0700);

        wants(DesiredState::Want::running);
    }

    // Vesk set up and wanted in this state; then what may not change is taken down.
    void wants(DesiredState::Want want) {
        test::saveSetUp(paths, want);
        snapshot();
    }

    void snapshot() {
        others = outsideVesk();
        stateBefore = test::readText(paths.stateFile());
        mac.clearCalls();
    }

    // The home without Vesk's eight paths, state.json, the change lock's file and the copies
    // kept by this test's wipes.
    Tree outsideVesk() const {
        return test::outsideVesk(home, wipe, earlier, {paths.stateFile(), paths.lockFile()});
    }

    // The whole home but the change lock's file, which a command makes when it takes the lock.
    Tree wholeHome() const {
        Tree all = tree(home.path());
        all.erase(fs::relative(paths.lockFile(), home.path()).string());
        return all;
    }

    // Runs the program; whatever it does, no secret of the stack is printed.
    CommandResult hostd(const Words& args) const {
        const auto run = test::runHostd(args, test::hostdEnvironment(home), 600);
        EXPECT_EQ(run.error, "");
        EXPECT_THAT(run.output, Not(HasSubstr(password)));
        return run;
    }

    Words callsMatching(const std::regex& pattern) const {
        Words found;
        for (const auto& line : mac.callLines()) {
            if (std::regex_search(line, pattern)) {
                found.push_back(line);
            }
        }
        return found;
    }

    void expectEveryFolderThere() const {
        for (const auto& list : {wipe.colimaFolders(), wipe.appFiles()}) {
            for (const auto& entry : list) {
                EXPECT_TRUE(fs::exists(entry)) << entry;
            }
        }
    }

    // The state a wipe holds: stopped, not set up, the time of the wipe; the size stays.
    double expectHeldState(double before, double after) const {
        auto state = parseJson(test::readText(paths.stateFile()));
        if (!state || !(*state)["wipedAt"].is_number()) {
            ADD_FAILURE() << "state.json holds no time of the wipe";
            return 0;
        }
        const double wipedAt = (*state)["wipedAt"].get<double>();
        EXPECT_GE(wipedAt, before - 1);
        EXPECT_LE(wipedAt, after + 1);
        state->erase("wipedAt");
        EXPECT_EQ(*state, (json{{"want", "stopped"},
                                {"setupDone", false},
                                {"startedStack", false},
                                {"size", {{"cpus", 4}, {"memoryGiB", 8}, {"diskGiB", 80}}}}));
        return wipedAt;
    }

    // The copy this test's wipe kept: the newest, and not the one kept earlier.
    std::optional<KeptData::Copy> keptNow() const {
        const auto copies = kept.copies();
        if (copies.empty() || copies.front().folder == earlier) {
            return std::nullopt;
        }
        return copies.front();
    }
};

// ---- a whole wipe, then another ----

struct FullWipe {
    std::string name;
    std::string word;
    std::string headline;
    std::string containers;
    std::string summary;
};

void PrintTo(const FullWipe& wipe, std::ostream* out) {
    *out << wipe.name;
}

class WipeLinuxRuns : public WipeCommandOnStandIn,
                      public ::testing::WithParamInterface<FullWipe> {};

TEST_P(WipeLinuxRuns, RemovesVesksLinuxAndNothingElseThenFindsItGone) {
    const FullWipe& c = GetParam();
    const bool keep = c.word == "keep";
    makeCurrent(release(releaseVersion, "2.1.4"));
    snapshot();

    const double before = SystemClock::shared().now();
    const auto run = hostd({"wipe-linux", c.word});
    const double after = SystemClock::shared().now();

    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<ReportLine> lines{holdLine()};
    const auto copy = keptNow();
    if (keep) {
        ASSERT_TRUE(copy) << run.output;
        lines.push_back(keepLine(
            "Saved and checked in " + support + "kept-data/" + copy->folder.filename().string() +
            " (" + LinuxWipe::size(copy->manifest.bytes()) +
            "): the database (2 tables, restored once into a test database), the workspace (your "
            "tasks, notes and pages), Vesk's own code, Vesk's keys. It holds Vesk's keys."));
    } else {
        EXPECT_FALSE(copy);
    }
    lines.push_back(containersLine(c.containers));
    lines.push_back(machineLine("Colima deleted the machine \"vesk\" and its disks."));
    lines.push_back(foldersLine("Already gone."));
    lines.push_back(appFilesLine(appFilesRemoved));
    const auto shown = test::printedLines(run.output);
    EXPECT_THAT(shown.results, ElementsAreArray(printed(c.headline, lines, c.summary)));
    ASSERT_FALSE(shown.logged.empty());
    EXPECT_EQ(shown.logged.front(),
              "Telling the app and the start-at-boot watcher to leave Vesk stopped");
    EXPECT_EQ(shown.logged.back(), closingLogLine(lines, c.summary));

    // Vesk's Linux is gone; everything else is as it was, the copy kept earlier too.
    test::expectLinuxGone(mac, wipe);
    EXPECT_EQ(outsideVesk(), others);
    const double wipedAt = expectHeldState(before, after);
    EXPECT_EQ(kept.copies().size(), keep ? 2u : 1u);
    if (keep) {
        // The copy holds the data, names the release that ran, and is the one this wipe held for.
        EXPECT_EQ(kept.problem(*copy), std::nullopt);
        EXPECT_EQ(copy->manifest.tables, 2);
        EXPECT_EQ(copy->manifest.release, std::to_string(releaseVersion));
        EXPECT_EQ(copy->manifest.savedAt, wipedAt);
        EXPECT_FALSE(copy->manifest.restoredAt);
    }

    // A second wipe finds every part gone and changes nothing of the person's.
    const Tree afterFirst = outsideVesk();
    mac.clearCalls();
    const auto again = hostd({"wipe-linux", "WIPE"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_THAT(test::printedLines(again.output).results,
                ElementsAreArray(printed(
                    "Vesk's Linux and its data are wiped",
                    {holdLine(), containersLine("Already gone."), machineLine("Already gone."),
                     foldersLine("Already gone."), appFilesLine("Already gone.")},
                    "Nothing of Vesk's Linux is left on this Mac.")));
    EXPECT_THAT(callsMatching(destructive), IsEmpty());
    EXPECT_EQ(outsideVesk(), afterFirst);
}

INSTANTIATE_TEST_SUITE_P(
    KeepOrNot, WipeLinuxRuns,
    ::testing::Values(
        // The keep pulled its helper's image, one more to remove.
        FullWipe{"Keep", "keep", "Vesk's Linux is removed, and your data is kept",
                 "Removed 2 containers, 3 images and 4 volumes, with their networks.",
                 "Nothing of Vesk's Linux is left on this Mac, and a checked copy of your Vesk's "
                 "data is."},
        FullWipe{"Wipe", "WIPE", "Vesk's Linux and its data are wiped",
                 "Removed 2 containers, 2 images and 4 volumes, with their networks.",
                 "Nothing of Vesk's Linux is left on this Mac."}),
    [](const auto& info) { return info.param.name; });

// ---- a keep that fails removes nothing ----

struct KeepStep {
    std::string name;
    std::string pattern;
    bool wantRunning;
    std::string reason;
};

void PrintTo(const KeepStep& step, std::ostream* out) {
    *out << step.name;
}

class WipeLinuxKeepFails : public WipeCommandOnStandIn,
                           public ::testing::WithParamInterface<KeepStep> {};

TEST_P(WipeLinuxKeepFails, NothingIsRemovedAndTheStateIsAsBefore) {
    const KeepStep& step = GetParam();
    if (!step.wantRunning) {
        wants(DesiredState::Want::stopped);
    }
    // A member of a newer app's and a layout of its own: only the bytes as they were give back the
    // state as it was.
    auto state = parseJson(stateBefore);
    ASSERT_TRUE(state);
    (*state)["fromANewerApp"] = {{"kept", true}};
    home.write(paths.stateFile(), state->dump() + "\n", 0600);
    snapshot();
    const Tree homeBefore = wholeHome();
    const auto tables = server.tables("vesk");
    mac.fault(test::Fault::fails(step.pattern, 9, "it broke\n").every());

    const auto run = hostd({"wipe-linux", "keep"});

    EXPECT_EQ(run.status, 1);
    const std::string ending = step.wantRunning
                                   ? ". Nothing was removed, and Vesk was started again."
                                   : ". Nothing was removed.";
    const std::string summary =
        step.wantRunning ? "Your data could not be saved and checked, so nothing was removed and "
                           "Vesk was started again."
                         : "Your data could not be saved and checked, so nothing was removed.";
    EXPECT_THAT(test::printedLines(run.output).results,
                ElementsAreArray(printed("Nothing was removed",
                                         {keepLine("Could not remove: " + step.reason + ending)},
                                         summary)));
    EXPECT_EQ(test::readText(paths.stateFile()), stateBefore);
    EXPECT_EQ(wholeHome(), homeBefore);
    EXPECT_THAT(callsMatching(destructive), IsEmpty());
    EXPECT_EQ(callsMatching(startsVesk).size(), step.wantRunning ? 1u : 0u);
    EXPECT_TRUE(mac.machineRunning());
    EXPECT_EQ(server.tables("vesk"), tables);
    EXPECT_EQ(server.rows("vesk", "people"), people);
}

// A few steps of the keep, first to last; the core's own test fails each of them.
INSTANTIATE_TEST_SUITE_P(
    SomeSteps, WipeLinuxKeepFails,
    ::testing::Values(KeepStep{"StopTheStack", "project-name vesk stop$", true,
                               "Vesk could not be stopped, so its data could not be copied "
                               "unchanged: it broke"},
                      KeepStep{"Dump", "exec -T postgres pg_dump", false,
                               "pg_dump failed: it broke"},
                      KeepStep{"TestRestore", "vesk_keep_check", true,
                               "the saved database did not restore into a test database: it broke"},
                      KeepStep{"VolumesToTheMac", "^docker cp vesk-keep:", false,
                               "the volumes could not be copied to this Mac: it broke"}),
    [](const auto& info) { return info.param.name; });

// ---- a machine that may still run keeps every folder ----

struct StillRunning {
    std::string name;
    test::Fault fault;
};

void PrintTo(const StillRunning& c, std::ostream* out) {
    *out << c.name;
}

class WipeLinuxMachineStays : public WipeCommandOnStandIn,
                              public ::testing::WithParamInterface<StillRunning> {};

TEST_P(WipeLinuxMachineStays, EveryFolderStaysAndTheReportSaysWhy) {
    mac.fault(GetParam().fault);
    const double before = SystemClock::shared().now();
    const auto run = hostd({"wipe-linux", "WIPE"});
    const double after = SystemClock::shared().now();

    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(
        test::printedLines(run.output).results,
        ElementsAreArray(printed(
            notCompletely,
            {holdLine(),
             containersLine("Removed 2 containers, 2 images and 4 volumes, with their networks."),
             machineLine(stillRunning)},
            pressAgain)));
    EXPECT_THAT(mac.callsMatching("^colima delete"), IsEmpty());
    expectEveryFolderThere();
    EXPECT_EQ(outsideVesk(), others);
    expectHeldState(before, after);
}

// A status that does not answer stands for one that times out, which takes the program's full
// thirty seconds; the core's test shortens that one.
INSTANTIATE_TEST_SUITE_P(
    AfterTheStop, WipeLinuxMachineStays,
    ::testing::Values(
        StillRunning{"StopFails", test::Fault::fails("^colima stop", 1, "FATA[0000] stuck")},
        StillRunning{"StatusSilent", test::Fault::killed("^colima status", 2).every()}),
    [](const auto& info) { return info.param.name; });

// ---- the whole story ----

TEST_F(WipeCommandOnStandIn, DataKeptByAWipeComesBackIntoTheNewMachine) {
    // No release was ever installed: the copy names none.
    const auto wiped = hostd({"wipe-linux", "keep"});
    ASSERT_EQ(wiped.status, 0) << wiped.output;
    const auto copy = keptNow();
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->manifest.release);
    EXPECT_FALSE(mac.machineExists());

    // Start Vesk makes a new, empty machine.
    mac.makeMachine();
    ASSERT_TRUE(server.tables("vesk").empty());

    const auto back = hostd({"bring-back"});
    EXPECT_EQ(back.status, 0) << back.output;
    EXPECT_THAT(test::printedLines(back.output).results,
                ElementsAreArray(Words{"Your Vesk's data is back from " + copy->folder.string() +
                                       ". Start Vesk's containers next."}));
    EXPECT_EQ(server.rows("vesk", "people"), people);
    EXPECT_EQ(server.rows("vesk", "chats").size(), 1u);
    EXPECT_EQ(test::readText(mac.volume("vesk_keys") / "identity.key"), "key\n");
    EXPECT_EQ(test::readText(mac.volume("vesk_workspace") / "notes/today.md"), "# Today\n");
    EXPECT_EQ(test::readText(mac.volume("vesk_code") / "README"), "the code\n");

    const auto listed = hostd({"kept"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.output, copy->folder.string() + "  " +
                                 LinuxWipe::size(copy->manifest.bytes()) +
                                 "  2 tables brought back\n" + earlier.string() +
                                 "  1 MB  1 tables not brought back yet\n");
    EXPECT_EQ(outsideVesk(), others);
}

} // namespace
} // namespace wipe_command_slow_test
} // namespace vesk
