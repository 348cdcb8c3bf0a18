/*
 * Exercises LinuxWipe::run from end to end without a real Colima or Docker: a temporary home
 * supplies the tools, folders and state.json, and a scripted runner answers the commands. A test
 * sets up the disk, scripts the answers, runs the wipe, then compares the report, the recorded
 * commands, the log lines and what is left on the disk. Scripted answers can be limited to a
 * number of uses, which is how one status or list command gives different answers over a run;
 * specific answers are scripted before the catch-all ones. Simple tests share the WipeRun fixture,
 * while most table tests build a fresh home per case so that files and used-up answers do not
 * carry over.
 */
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Json.h"
#include "core/stack/Stack.h"
#include "core/supervision/DesiredState.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Part = LinuxWipe::Part;
using Outcome = LinuxWipe::Outcome;
using Line = LinuxWipe::Line;
using test::FakeRunner;

const CommandResult running = FakeRunner::ok(R"({"display_name":"colima [profile=vesk]","cpu":4})");
// A stopped machine is reported with exit 1, the same status other errors use, so the words "is
// not running" are what set this answer apart.
const CommandResult notRunning =
    FakeRunner::fail(1, "FATA[0000] colima [profile=vesk] is not running\n");
// The fields are exit status, output, error text and whether the time ran out. With both texts
// empty, this answer says nothing about whether the machine runs.
const CommandResult tookTooLong{137, "", "", true};

// These sentences are compared whole with the report's lines, so a change of wording in LinuxWipe
// needs the same change here.
const char* const deleted = "Colima deleted the machine \"vesk\" and its disks.";
const char* const stillRunning =
    "the Linux machine is still running and would not stop. Restart the Mac, then press Wipe "
    "again.";
const char* const noImage = "this Mac has no release of Vesk's images named (release.env), so "
                            "there is nothing to save the copy with";

// Colima, and docker unless told not, among a home's tools, and Vesk's machine there: the first
// status says it runs, every later one that it does not; colima does the rest.
void machineUntilStopped(const test::TempHome& home, FakeRunner& runner, bool dockerTool = true) {
    const Paths p = home.paths();
    home.write(p.tool("colima"), "", 0755);
    if (dockerTool) {
        home.write(p.tool("docker"), "", 0755);
    }
    // One file in the first Colima folder is enough for a machine to exist on the disk. The tools
    // above are empty files, as the runner answers in their place; only their presence and mode
    // 0755 matter.
    home.write(LinuxWipe(p).colimaFolders()[0] / "colima.yaml", "x");
    const Command status = LinuxWipe(p).machineStatus();
    // The limit of one use makes this answer serve the status taken before anything is done. Later
    // statuses fall to the unlimited answer on the next line, and the catch-all comes last because
    // it fits a status command too.
    runner.on(p.tool("colima").string(), status.arguments, running, 1);
    runner.on(p.tool("colima").string(), status.arguments, notRunning);
    runner.onAny(p.tool("colima").string(), FakeRunner::ok());
}

// The scripted answers, with what colima delete does on the disk.
class Linux final : public ProcessRunner {
public:
    FakeRunner fake;
    // Called after the answer is taken and given only the command, so its effect on the disk does
    // not depend on the scripted result. Left empty, it does nothing.
    std::function<void(const Command&)> then;

    CommandResult run(const Command& command) override {
        CommandResult result = fake.run(command);
        if (then) {
            then(command);
        }
        return result;
    }
};

// The members are initialized in the order they are declared: home has to come before paths, and
// paths before wipe and stack, which are built from it.
class WipeRun : public ::testing::Test {
protected:
    test::TempHome home;
    const Paths paths = home.paths();
    const LinuxWipe wipe{paths};
    const Stack stack{paths};
    Linux linux;
    // Both records grow over a test, as run() only appends to them. A test that runs the wipe
    // twice and checks the second log clears logged in between.
    Words logged;
    std::vector<std::pair<Part, std::string>> progressed;
    // A fixed time lets wipedAt in state.json be compared exactly.
    const double now = 1'717'200'000;

    // The scripts exist so that the tools are found. Commands go to the scripted runner instead; a
    // script that was really started would exit with 99.
    void tools(bool colima = true, bool docker = true) {
        if (colima) {
            home.script(paths.tool("colima"), "exit 99\n");
        }
        if (docker) {
            home.script(paths.tool("docker"), "exit 99\n");
        }
    }
    // The machine's four folders; a successful colima delete takes them all.
    void machineOnDisk(bool instance = true) {
        // With instance false the second of the Colima folders is left out, which is the case of a
        // machine whose settings remain but whose instance folder is gone.
        for (const auto& entry : wipe.colimaFolders()) {
            if (instance || entry != wipe.colimaFolders()[1]) {
                home.write(entry / (entry.extension() == ".json" ? "" : "file"), "x");
            }
        }
        // Without this hook the folders would outlive the scripted delete, and the wipe would have
        // to remove them itself. With it, the folders step finds nothing and reports "Already
        // gone."
        linux.then = [this](const Command& command) {
            if (command.arguments.at(0) == "delete") {
                for (const auto& entry : wipe.colimaFolders()) {
                    fs::remove_all(entry);
                }
            }
        };
    }
    void appFilesOnDisk() {
        for (const auto& entry : wipe.appFiles()) {
            // An entry ending in .json is a file and is written directly. Other entries are
            // folders, which get a file inside so that they exist and are not empty.
            home.write(entry.extension() == ".json" ? entry : entry / "compose.yml", "x");
        }
    }
    // The machine's status answers, one per run, in order.
    void statuses(const std::vector<CommandResult>& answers) {
        // Each answer serves once, so the list must be as long as the number of statuses the wipe
        // takes. A further status falls through to whatever catch-all the test scripted.
        for (const auto& answer : answers) {
            linux.fake.on(paths.tool("colima").string(), wipe.machineStatus().arguments, answer, 1);
        }
    }
    // Answers one docker command once per given output, in order.
    void answers(const Command& command, const Words& outputs) {
        for (const auto& output : outputs) {
            // The command is captured by value because the runner keeps the predicate after this
            // method has returned.
            linux.fake.when([command](const Command& c) { return c == command; },
                            FakeRunner::ok(output), 1);
        }
    }
    LinuxWipe::Report run(bool keepData = false, const DataFlowSettings& settings = {}) {
        return wipe.run(
            linux, [this](const std::string& line) { logged.push_back(line); },
            [this](Part part, const std::string& words) { progressed.emplace_back(part, words); },
            keepData, std::string("2.4.1"), now, settings);
    }
    bool anyFolder() const { return wipe.anythingLeft(); }
    std::string state() const { return test::readText(paths.stateFile()); }
};

// Program, words, time limit and environment are all compared literally, so a lost "--profile
// vesk" or a changed word order fails here. That matters because the other tests build their
// expected commands with the same LinuxWipe methods and would follow such a change unnoticed.
TEST_F(WipeRun, CommandsAreTheSystemsOwnToolsOnVesksMachineAndPassTheGuard) {
    struct Case {
        Command command;
        const char* program;
        Words arguments;
        double timeout;
    };
    const fs::path compose = paths.stackFile();
    const Case cases[] = {
        {wipe.machineStatus(), "colima", {"status", "--json", "--profile", "vesk"}, 30},
        {wipe.stopMachine(), "colima", {"stop", "--force", "--profile", "vesk"}, 300},
        {wipe.deleteMachine(), "colima", {"delete", "--force", "--data", "--profile", "vesk"}, 600},
        {wipe.composeDown(),
         "docker",
         {"compose", "--file", compose.string(), "--env-file", paths.stackEnv().string(),
          "--project-name", "vesk", "down", "--volumes", "--rmi", "all", "--remove-orphans",
          "--timeout", "20"},
         900},
        {wipe.listContainers(), "docker", {"ps", "--all", "--quiet"}, 60},
        {wipe.listImages(), "docker", {"image", "ls", "--all", "--quiet"}, 60},
        {wipe.listVolumes(), "docker", {"volume", "ls", "--quiet"}, 60},
        {wipe.removeContainers({"0a1b", "2c3d"}),
         "docker",
         {"rm", "--force", "--volumes", "0a1b", "2c3d"},
         300},
        {wipe.removeVolumes({"vesk_code", "vesk_keys"}),
         "docker",
         {"volume", "rm", "--force", "vesk_code", "vesk_keys"},
         300},
        {wipe.prune(), "docker", {"system", "prune", "--all", "--force"}, 900},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command.executable, paths.tool(c.program));
        EXPECT_EQ(c.command.arguments, c.arguments);
        EXPECT_EQ(c.command.timeout, c.timeout) << c.command.description();
        EXPECT_EQ(c.command.environment, paths.toolEnvironment());
        EXPECT_FALSE(c.command.input);
        // The guard has to accept the wipe's own commands. A refused command is logged and skipped
        // while the wipe goes on, so a guard that is too strict would leave things behind without
        // stopping anything.
        EXPECT_TRUE(wipe.mayRun(c.command)) << c.command.description();
    }
}

// The full path: the machine runs and Docker answers, so the engine is emptied first, and the
// machine is stopped and deleted after that. The answers leave one container and one volume behind
// after compose down, which forces the separate removals.
TEST_F(WipeRun, ARunningMachineIsEmptiedStoppedAndDeletedInThisOrder) {
    tools();
    machineOnDisk();
    appFilesOnDisk();
    home.write(paths.stackFile(), "services: {}\n");
    // One status is taken before anything, one after the stop and one after the delete. Only the
    // first may say running, or the wipe would end at the machine step.
    statuses({running, notRunning, notRunning});
    linux.fake.when([&](const Command& c) { return c == stack.dockerReachable(); },
                    FakeRunner::ok("27.3.1"));
    // Containers are listed three times: two before anything, one still there after compose down,
    // none at the end. The second list supplies the ids for docker rm, and the first and last
    // decide the report. Volumes follow the same pattern; images are listed only before and after.
    answers(wipe.listContainers(), {"0a1b\n2c3d\n", "0a1b\n", ""});
    answers(wipe.listImages(), {"5e6f\n7a8b\n9c0d\n", ""});
    answers(wipe.listVolumes(), {"vesk_code\nvesk_keys\n", "vesk_keys\n", ""});
    // Accepts everything not scripted above, such as the removals and the stop. It has to be added
    // last, since it would also fit the lists and the statuses.
    linux.fake.when([](const Command&) { return true; }, FakeRunner::ok());

    const auto report = run();

    // The order is part of the contract: containers go before volumes, because Docker does not
    // remove a volume that a container still uses, and before the prune, which spares images in
    // use. The final lists come before the stop, as Docker cannot answer once the machine is down.
    EXPECT_EQ(
        linux.fake.commands(),
        (std::vector<Command>{
            wipe.machineStatus(), stack.dockerReachable(), wipe.listContainers(), wipe.listImages(),
            wipe.listVolumes(), wipe.composeDown(), wipe.listContainers(),
            wipe.removeContainers({"0a1b"}), wipe.listVolumes(), wipe.removeVolumes({"vesk_keys"}),
            wipe.prune(), wipe.listContainers(), wipe.listImages(), wipe.listVolumes(),
            wipe.stopMachine(), wipe.machineStatus(), wipe.deleteMachine(), wipe.machineStatus()}));
    // An assertion rather than an expectation, since the lines are read by index below.
    ASSERT_EQ(report.lines.size(), 5u);
    // The counts come from the first lists: 2 containers, although docker rm was given only one,
    // because compose down took the other. 3 images and 2 volumes are counted the same way.
    EXPECT_EQ(report.lines[1],
              Line(Part::containers, Outcome::removed("Removed 2 containers, 3 images and 2 "
                                                      "volumes, with their networks.")));
    EXPECT_EQ(report.lines[2], Line(Part::machine, Outcome::removed(deleted)));
    EXPECT_FALSE(anyFolder());
    // A part is announced once, when its step begins, and in the order of the report's lines. No
    // keepData part appears, because run() does not ask for the data to be kept by default.
    EXPECT_EQ(progressed,
              (std::vector<std::pair<Part, std::string>>{
                  {Part::hold, "Telling the app and the start-at-boot watcher to leave Vesk "
                               "stopped"},
                  {Part::containers, "Removing Vesk's containers, images, volumes and networks"},
                  {Part::machine, "Stopping and deleting Vesk's Linux machine"},
                  {Part::folders, "Removing Colima's and Lima's folders for Vesk's machine"},
                  {Part::appFiles, "Removing what this app read from that Vesk"}}));
    // Only beginnings are given, since the compose line goes on with paths inside the temporary
    // home.
    const Words logPrefixes{"Wipe: Vesk's stack down: docker compose --file",
                            "Wipe: Removing containers: docker rm --force --volumes 0a1b",
                            "Wipe: Removing volumes: docker volume rm --force vesk_keys",
                            "Wipe: Removing images and networks: docker system prune --all --force",
                            "Wipe: Stopping the Linux machine: colima stop --force --profile vesk",
                            "Wipe: Deleting the Linux machine and its data: colima delete --force "
                            "--data --profile vesk"};
    // The log is longer than this list: lines for removed files and the closing line follow. The
    // size check keeps the loop below from reading past the end.
    ASSERT_GE(logged.size(), logPrefixes.size());
    for (size_t i = 0; i < logPrefixes.size(); ++i) {
        EXPECT_EQ(logged[i].rfind(logPrefixes[i], 0), 0u) << logged[i];
    }
}

TEST_F(WipeRun, AStoppedMachineIsDeletedWithoutAStopAndTheLastLineSaysEverything) {
    tools();
    machineOnDisk();
    appFilesOnDisk();
    // Just two statuses are needed: without a stop there is none to take after it, so the second
    // one follows the delete.
    statuses({notRunning, notRunning});
    linux.fake.onAny(paths.tool("colima").string(), FakeRunner::ok());

    const auto report = run();

    EXPECT_EQ(
        linux.fake.commands(),
        (std::vector<Command>{wipe.machineStatus(), wipe.deleteMachine(), wipe.machineStatus()}));
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.headline(), "Vesk's Linux and its data are wiped");
    const std::string support = "~/Library/Application Support/Vesk/";
    // The folders line says already gone although they existed at the start: the hook took them
    // during colima delete, before the folders step looked.
    const std::vector<Line> lines{
        Line(Part::hold, Outcome::removed("Vesk stays stopped until you press Start Vesk.")),
        Line(Part::containers, Outcome::goneWithDisk()),
        Line(Part::machine, Outcome::removed(deleted)), Line(Part::folders, Outcome::alreadyGone()),
        Line(Part::appFiles,
             Outcome::removed("Removed " + support + "stack-own, " + support + "stack-own-good, " +
                              support + "stack/applied.json, " + support + "held.json."))};
    // The last two fields are the folder of a saved copy, absent here, and whether keeping the
    // data was asked for.
    EXPECT_EQ(report, (LinuxWipe::Report{lines, std::nullopt, false}));
    const fs::path full = paths.support();
    // The log names removed files by their full path, while the report and the closing line
    // shorten the home to "~". The whole log is compared, so a stop or a Docker step that slipped
    // in would show up here too.
    EXPECT_EQ(logged,
              (Words{"Wipe: Deleting the Linux machine and its data: colima delete --force --data "
                     "--profile vesk",
                     "Wipe: removed " + (full / "stack-own").string(),
                     "Wipe: removed " + (full / "stack-own-good").string(),
                     "Wipe: removed " + (full / "stack/applied.json").string(),
                     "Wipe: removed " + (full / "held.json").string(),
                     "Wipe: Nothing of Vesk's Linux is left on this Mac. hold: Vesk stays stopped "
                     "until you press Start Vesk. | containers: The Linux machine was not "
                     "running: they go with its disk. | machine: " +
                         std::string(deleted) + " | folders: Already gone. | appFiles: Removed " +
                         support + "stack-own, " + support + "stack-own-good, " + support +
                         "stack/applied.json, " + support + "held.json."}));

    // Run again: everything is already gone, and only the status is asked.
    logged.clear();
    const auto again = run();
    EXPECT_EQ(again.lines,
              (std::vector<Line>{lines[0], Line(Part::containers, Outcome::alreadyGone()),
                                 Line(Part::machine, Outcome::alreadyGone()),
                                 Line(Part::folders, Outcome::alreadyGone()),
                                 Line(Part::appFiles, Outcome::alreadyGone())}));
    // The runner keeps counting across runs: three commands from the first run plus one status
    // from the second. That status gets the catch-all's plain success, and with no folders on the
    // disk it leads to no stop or delete.
    EXPECT_EQ(linux.fake.commands().size(), 4u);
}

TEST_F(WipeRun, WithoutStateJsonTheHoldWritesOnlyWhatItMust) {
    tools(false, false);
    const auto report = run();
    EXPECT_TRUE(report.ok());
    // The file is compared as a whole, so a field the hold added on its own, such as a machine
    // size nobody chose, would fail the test.
    EXPECT_EQ(
        parseJson(state()),
        (json{
            {"want", "stopped"}, {"setupDone", false}, {"startedStack", false}, {"wipedAt", now}}));
    // Only the owner may read or write the new file.
    EXPECT_EQ(test::modeOf(paths.stateFile()), 0600u);
}

TEST_F(WipeRun, TheHoldKeepsTheMachineSizeAndDropsWhatBelongsToTheWipedInstall) {
    tools(false, false);
    home.write(paths.stateFile(),
               R"({"want": "running", "setupDone": true, "startedStack": true,
                   "size": {"cpus": 4, "memoryGiB": 8, "diskGiB": 80}, "stoppedByQuit": true,
                   "setupKind": "connected", "addressSeen": true, "wipedAt": 5})");
    const DesiredState found = DesiredState::load(paths);
    // Without this check a fixture that did not parse could load as default values, and the
    // comparison below would prove nothing about what is kept.
    ASSERT_EQ(found.want, DesiredState::Want::running) << "the fixture must be a readable state";
    run();
    // Starting from the loaded state means that whatever is not changed below, the size among it,
    // must survive the wipe. The old wipedAt of 5 is replaced by this run's time.
    DesiredState expected = found;
    expected.want = DesiredState::Want::stopped;
    expected.setupDone = false;
    expected.startedStack = false;
    expected.wipedAt = now;
    expected.setupKind.reset();
    expected.addressSeen.reset();
    EXPECT_EQ(DesiredState::load(paths), expected);
}

TEST_F(WipeRun, AStateThatCannotBeSavedStopsTheWipeBeforeAnything) {
    tools();
    machineOnDisk();
    // A folder where state.json belongs: no state can be saved there (also as root).
    home.write(paths.stateFile() / "in-the-way", "x");
    // The hold is saved before the step that keeps the data, so both kinds of wipe must fail in
    // the same place.
    for (bool keepData : {false, true}) {
        logged.clear();
        const auto report = run(keepData);
        EXPECT_EQ(report.lines.size(), 1u);
        const Line& line = report.lines.front();
        EXPECT_EQ(line.part, Part::hold);
        EXPECT_TRUE(line.outcome.failed());
        // Only the beginning and the end are checked, because the reason in the parentheses comes
        // from the failed write and may differ between systems.
        EXPECT_TRUE(line.outcome.text.starts_with("the app's settings could not be written ("));
        EXPECT_TRUE(line.outcome.text.ends_with("), so nothing was wiped.")) << line.outcome.text;
        // keptData repeats what was asked for, even though nothing was saved; kept stays empty
        // because there is no copy to point to.
        EXPECT_EQ(report.keptData, keepData);
        EXPECT_FALSE(report.kept);
        EXPECT_TRUE(linux.fake.commands().empty());
        // The failure is told through the report alone; not even a log line is written when the
        // hold fails.
        EXPECT_TRUE(logged.empty());
        EXPECT_TRUE(anyFolder());
    }
}

// A keep that fails (here: no release to save it with, before any command) puts state.json back
// byte for byte and starts Vesk again only when it was meant to run.
TEST_F(WipeRun, AFailedKeepRemovesNothingAndStartsVeskOnlyWhenItWasMeantToRun) {
    struct Case {
        const char* name;
        std::optional<std::string> stateJson;
        std::optional<CommandResult> up; // the answer to compose up, when it is meant to run
        // Makes the guard refuse compose up, so the start never reaches the runner. That case
        // therefore has no scripted answer and expects no command.
        bool refuseUp;
        bool startedAgain;
    };
    // The odd spacing, the final line break and a field this app does not know would be lost if
    // the file were parsed and written anew. Only putting back the original bytes passes.
    const std::string wanted =
        "{\"want\": \"running\", \"setupDone\": true, \"fromANewerApp\": [1, 2]}\n";
    const Case cases[] = {
        {"wanted running", wanted, FakeRunner::ok(), false, true},
        {"wanted running, the start fails", wanted, FakeRunner::fail(1, "no such image"), false,
         false},
        {"wanted running, the start is refused", wanted, std::nullopt, true, false},
        {"wanted stopped", "{\"want\":\"stopped\",\"setupDone\":true}", std::nullopt, false, false},
        {"no state.json", std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome caseHome;
        const Paths p = caseHome.paths();
        const LinuxWipe w(p);
        caseHome.write(p.tool("colima"), "", 0755);
        caseHome.write(p.tool("docker"), "", 0755);
        for (const auto& entry : w.colimaFolders()) {
            caseHome.write(entry / "file", "x");
        }
        if (c.stateJson) {
            caseHome.write(p.stateFile(), *c.stateJson, 0600);
        }
        FakeRunner runner;
        if (c.up) {
            runner.when([&](const Command& command) { return command == Stack(p).up(); }, *c.up);
        }
        DataFlowSettings settings;
        if (c.refuseUp) {
            // The lambda holds p by reference, which is fine because settings and the run both end
            // within this pass of the loop.
            settings.alsoRefuses = [&](const Command& command) { return command == Stack(p).up(); };
        }
        Words lines;
        const auto report = w.run(
            runner, [&](const std::string& line) { lines.push_back(line); }, nullptr, true,
            std::nullopt, now, settings);

        // A start that failed or was refused ends with the same words as no start at all: the
        // report claims that Vesk runs again only when compose up succeeded.
        const std::string ending = c.startedAgain ? ". Nothing was removed, and Vesk was started "
                                                    "again."
                                                  : ". Nothing was removed.";
        // The single line is the failed keep. The hold that was written and then undone is not
        // reported, and the later parts were never reached.
        EXPECT_EQ(report,
                  (LinuxWipe::Report{{Line(Part::keepData, Outcome::failed(noImage + ending))},
                                     std::nullopt,
                                     true}));
        EXPECT_EQ(report.headline(), "Nothing was removed");
        EXPECT_EQ(report.summary(),
                  c.startedAgain ? "Your data could not be saved and checked, so nothing was "
                                   "removed and Vesk was started again."
                                 : "Your data could not be saved and checked, so nothing was "
                                   "removed.");
        EXPECT_EQ(lines, (Words{"Wipe: stopped before removing anything: the data could not be "
                                "saved and checked (" +
                                std::string(noImage) + ")" + ending}));
        // The start, where there is one, is the only command: the save gave up before running
        // anything, and the machine was not even asked for its status.
        EXPECT_EQ(runner.commands(),
                  c.up ? std::vector<Command>{Stack(p).up()} : std::vector<Command>{});
        if (c.stateJson) {
            EXPECT_EQ(test::readText(p.stateFile()), *c.stateJson);
        } else {
            // With no earlier file to put back, a state.json remains that holds just the default
            // values. It has no wipedAt, so a later wipe cannot mistake this one for a wipe that
            // stopped part-way.
            EXPECT_EQ(DesiredState::load(p), DesiredState{});
            EXPECT_EQ(parseJson(test::readText(p.stateFile())),
                      (json{{"want", "stopped"}, {"setupDone", false}}));
        }
        EXPECT_TRUE(w.anythingLeft());
    }
}

// A keeping wipe that stopped part-way may already have emptied the engine: running it again
// keeps the copy it saved rather than checking and keeping a copy of nothing in front of it.
TEST_F(WipeRun, AKeepingWipeGoingOnAfterOneThatStoppedKeepsThatWipesCopy) {
    // The quarter second is exact in binary and has to survive being written to JSON and read
    // back, because the copy is matched to the wipe by comparing these times.
    const double earlier = 1'717'100'000.25;
    struct Case {
        const char* name;
        bool setupDone;
        double savedAt;
        std::optional<double> restoredAt;
        bool reused;
    };
    // A copy is used again only if three things hold: its savedAt equals the wipedAt in
    // state.json, it was not restored since, and setup was not finished since. Each later case
    // breaks exactly one of them; a savedAt one second off is already another copy.
    const Case cases[] = {
        {"the earlier wipe's copy", false, earlier, std::nullopt, true},
        {"that copy was brought back since", false, earlier, earlier + 60, false},
        {"Vesk was set up again since", true, earlier, std::nullopt, false},
        {"a copy of another time", false, earlier - 1, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome caseHome;
        const Paths p = caseHome.paths();
        const LinuxWipe w(p);
        caseHome.write(p.stateFile(),
                       json{{"want", "stopped"}, {"setupDone", c.setupDone}, {"wipedAt", earlier}}
                           .dump(),
                       0600);
        KeptData::Manifest manifest;
        manifest.savedAt = c.savedAt;
        manifest.restoredAt = c.restoredAt;
        manifest.tables = 7;
        // The size of 3'000'000 bytes is what the report below shows as "3 MB".
        manifest.database = {"database", "database.dump", 3'000'000, std::string(64, 'a')};
        // The folder has the same name in all four cases, so it is the manifest's contents that
        // decide about reuse.
        const fs::path folder = KeptData(p).root() / "20240531-000000";
        fs::create_directories(folder);
        KeptData::writeManifest(manifest, folder);
        const std::string listed = test::readText(folder / "manifest.json");

        FakeRunner runner;
        Words lines;
        const auto report = w.run(
            runner, [&](const std::string& line) { lines.push_back(line); }, nullptr, true,
            std::nullopt, now);

        ASSERT_FALSE(report.lines.empty());
        if (c.reused) {
            EXPECT_TRUE(report.ok());
            EXPECT_EQ(report.kept, folder);
            EXPECT_EQ(report.lines.at(1),
                      Line(Part::keepData,
                           Outcome::removed("Saved and checked in " + w.tilde(folder) +
                                            " (3 MB): the database (7 tables, restored once into "
                                            "a test database), . It holds Vesk's keys.")));
            EXPECT_EQ(lines.at(0), "Wipe: the data was saved and checked in " + folder.string() +
                                       " by the wipe that stopped part-way; it is not saved "
                                       "again");
            // The hold keeps the earlier wipe's time, so a further run still finds the copy.
            EXPECT_EQ(DesiredState::load(p).wipedAt, earlier);
        } else {
            // The save runs (and fails here: this home has no release to save with).
            EXPECT_EQ(report.lines,
                      (std::vector<Line>{Line(Part::keepData,
                                              Outcome::failed(noImage +
                                                              std::string(". Nothing was "
                                                                          "removed.")))}));
        }
        // This home has no tools, so neither outcome runs a command. In the reused case that also
        // shows that nothing is saved or checked a second time.
        EXPECT_TRUE(runner.commands().empty());
        // The manifest must stay as it was in all cases: reusing a copy does not stamp it with a
        // new time, and a failed save leaves the older copy alone.
        EXPECT_EQ(test::readText(folder / "manifest.json"), listed);
    }
}

// Without the system's own colima nothing of colima runs; the outcomes come from the disk alone.
TEST_F(WipeRun, WithoutColimaTheFoldersDecide) {
    struct Case {
        const char* name;
        bool folders;
        bool instance;
        Outcome containers;
        Outcome machine;
    };
    // The instance folder makes the difference for the machine line: while it exists the machine
    // counts as stopped and its folders are still to go; without it the machine counts as deleted
    // already. In both cases the containers go with the disk.
    const Case cases[] = {
        {"no folders", false, false, Outcome::alreadyGone(), Outcome::alreadyGone()},
        {"all folders", true, true, Outcome::goneWithDisk(),
         Outcome::removed("The machine is stopped; its folders are removed next.")},
        {"without the instance folder", true, false, Outcome::goneWithDisk(),
         Outcome::removed(deleted)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These cases share the fixture's home, so what an earlier case put there is removed
        // first.
        for (const auto& entry : wipe.colimaFolders()) {
            fs::remove_all(entry);
        }
        // A colima that cannot be run is no colima.
        home.write(paths.tool("colima"), "#!/bin/sh\n", 0644);
        if (c.folders) {
            machineOnDisk(c.instance);
        }
        const auto report = run();
        EXPECT_TRUE(linux.fake.commands().empty());
        // Gives a failed outcome for an index past the end, so that a report that is too short
        // fails the comparisons instead of reading out of range.
        const auto outcome = [&](size_t at) {
            return at < report.lines.size() ? report.lines[at].outcome : Outcome::failed("none");
        };
        EXPECT_EQ(report.lines.size(), 5u);
        EXPECT_EQ(outcome(1), c.containers);
        EXPECT_EQ(outcome(2), c.machine);
        // No colima delete ran here, so the hook never fired and the wipe had to remove the
        // folders itself.
        EXPECT_EQ(outcome(3).kind, c.folders ? Outcome::Kind::removed : Outcome::Kind::alreadyGone);
        EXPECT_FALSE(anyFolder());
    }
}

// A running machine whose Docker does not answer keeps its containers for its disk.
TEST_F(WipeRun, DockerThatDoesNotAnswerIsLeftToTheDisk) {
    for (bool dockerTool : {true, false}) {
        SCOPED_TRACE(dockerTool ? "docker info fails" : "no docker tool");
        test::TempHome caseHome;
        const Paths p = caseHome.paths();
        const LinuxWipe w(p);
        FakeRunner runner;
        machineUntilStopped(caseHome, runner, dockerTool);
        // The check whether Docker can be reached gets this failure. In the case without the
        // docker tool it is never used, because nothing is asked of Docker.
        runner.onAny(p.tool("docker").string(), FakeRunner::fail(1, "Cannot connect"));

        // The log and progress callbacks are both null here: the wipe has to work without anyone
        // listening.
        const auto report = w.run(runner, nullptr, nullptr, false, std::nullopt, now);

        std::vector<Command> expected{w.machineStatus()};
        if (dockerTool) {
            expected.push_back(Stack(p).dockerReachable());
        }
        // From here on both cases run the same steps: a Docker that cannot be reached shortens the
        // wipe but does not keep the machine from being stopped and deleted.
        for (const Command& c :
             {w.stopMachine(), w.machineStatus(), w.deleteMachine(), w.machineStatus()}) {
            expected.push_back(c);
        }
        EXPECT_EQ(runner.commands(), expected);
        EXPECT_EQ(report.lines.at(1), Line(Part::containers, Outcome::goneWithDisk()));
    }
}

// What Docker holds before and after decides the containers line, never the commands' statuses.
TEST_F(WipeRun, TheContainersLineComesFromWhatIsLeft) {
    struct Case {
        const char* name;
        Words containers; // the answers of ps, in order: before, for rm, after
        Words images;     // before, after
        Words volumes;    // before, for volume rm, after
        Outcome outcome;
        bool removesContainers;
        bool removesVolumes;
    };
    // In the last case the container is gone by the second list, so docker rm is not needed, while
    // both images are still there in the final list. The line then counts what was left, 0, 2 and
    // 0, instead of what was removed.
    const Case cases[] = {
        {"nothing there",
         {"", "", ""},
         {"", ""},
         {"", "", ""},
         Outcome::alreadyGone(),
         false,
         false},
        {"one of each",
         {"0a1b\n", "0a1b\n", ""},
         {"5e6f\n", ""},
         {"vesk_keys\n", "vesk_keys\n", ""},
         Outcome::removed("Removed 1 container, 1 image and 1 volume, with their networks."),
         true,
         true},
        {"two images stay",
         {"0a1b\n", "", ""},
         {"5e6f\n7a8b\n", "5e6f\n7a8b\n"},
         {"", "", ""},
         Outcome::removed("Most were removed; 0 containers, 2 images and 0 volumes were left, "
                          "and go with the machine's disk."),
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome caseHome;
        const Paths p = caseHome.paths();
        const LinuxWipe w(p);
        caseHome.write(p.stackFile(), "services: {}\n");
        FakeRunner runner;
        machineUntilStopped(caseHome, runner);
        runner.when([&](const Command& command) { return command == Stack(p).dockerReachable(); },
                    FakeRunner::ok("27.3.1"));
        for (const auto& [command, outputs] :
             std::vector<std::pair<Command, Words>>{{w.listContainers(), c.containers},
                                                    {w.listImages(), c.images},
                                                    {w.listVolumes(), c.volumes}}) {
            for (const auto& output : outputs) {
                runner.when([command](const Command& run) { return run == command; },
                            FakeRunner::ok(output), 1);
            }
        }
        // Every removal fails: the outcome still comes from the lists.
        runner.onAny(p.tool("docker").string(), FakeRunner::fail(1, "daemon busy"));

        const auto report = w.run(runner, nullptr, nullptr, false, std::nullopt, now);

        EXPECT_EQ(report.lines.at(1), Line(Part::containers, c.outcome));
        // Images left behind do not make the wipe fail, since the machine's disk is deleted
        // afterwards and they go with it.
        EXPECT_TRUE(report.ok());
        const auto ran = runner.commands();
        auto did = [&](const Command& command) {
            return std::find(ran.begin(), ran.end(), command) != ran.end();
        };
        // Compose down and the prune run in all cases, even when the first lists were empty. Only
        // the removals by id depend on what the second lists return.
        EXPECT_TRUE(did(w.composeDown()));
        EXPECT_TRUE(did(w.prune()));
        EXPECT_EQ(did(w.removeContainers({"0a1b"})), c.removesContainers);
        EXPECT_EQ(did(w.removeVolumes({"vesk_keys"})), c.removesVolumes);
    }
}

// No folder goes while the machine may still run: after colima stop or delete ran, only a status
// that answers "not running" (or that the machine does not exist) lets the wipe go on.
TEST_F(WipeRun, AMachineThatMayStillRunKeepsEveryFolder) {
    // Exits with 1 just like a stopped machine. A wipe that went by the exit status alone would
    // take this answer for "not running" and delete folders under a live machine.
    const CommandResult otherError = FakeRunner::fail(1, "FATA[0000] error getting status: "
                                                         "connection refused\n");
    struct Case {
        const char* name;
        std::vector<CommandResult> statuses; // the first is taken before anything is done
        bool wiped;
    };
    // The number of answers is also the number of statuses expected: three when the first says
    // running, since one follows the stop, and two otherwise. A first status that takes too long
    // does no harm, because the last one decides whether the folders may go.
    const Case cases[] = {
        {"the stop does not stop it", {running, running, running}, false},
        {"the status after the stop takes too long", {running, tookTooLong, tookTooLong}, false},
        {"the status after the delete takes too long", {notRunning, tookTooLong}, false},
        {"the status after the delete is killed", {notRunning, FakeRunner::fail(137)}, false},
        {"the status after the delete says something else", {notRunning, otherError}, false},
        {"the status after the delete says running", {notRunning, running}, false},
        {"the first status takes too long, the last answers", {tookTooLong, notRunning}, true},
        {"stopped after the stop", {running, notRunning, notRunning}, true},
        {"gone after the delete",
         {notRunning, FakeRunner::fail(1, "FATA[0000] colima [profile=vesk] does not exist\n")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome caseHome;
        const Paths p = caseHome.paths();
        const LinuxWipe w(p);
        caseHome.write(p.tool("colima"), "", 0755);
        for (const auto& entry : w.colimaFolders()) {
            caseHome.write(entry / "file", "x");
        }
        // One of the app's own files, to show that a wipe that stops at the machine leaves these
        // alone as well as Colima's folders.
        caseHome.write(p.heldFile(), "{}");
        FakeRunner runner;
        for (const auto& answer : c.statuses) {
            runner.on(p.tool("colima").string(), w.machineStatus().arguments, answer, 1);
        }
        runner.onAny(p.tool("colima").string(), FakeRunner::ok());
        runner.onAny(p.tool("docker").string(), FakeRunner::fail(1));
        Words lines;
        const auto report = w.run(
            runner, [&](const std::string& line) { lines.push_back(line); }, nullptr, false,
            std::nullopt, now);

        const auto ran = runner.commands();
        EXPECT_EQ(std::count(ran.begin(), ran.end(), w.machineStatus()),
                  static_cast<long>(c.statuses.size()));
        if (c.wiped) {
            EXPECT_TRUE(report.ok());
            // This runner deletes nothing on the disk, so the folders went because the wipe
            // removed them after the last status allowed it.
            EXPECT_FALSE(w.anythingLeft());
            continue;
        }
        // Hold, containers and machine: the report ends at the part that failed, without lines for
        // the folders and app files that were not tried.
        EXPECT_EQ(report.lines.size(), 3u);
        EXPECT_EQ(report.lines.back(), Line(Part::machine, Outcome::failed(stillRunning)));
        EXPECT_EQ(report.headline(), "Vesk's Linux is not wiped completely");
        for (const auto& entry : w.colimaFolders()) {
            EXPECT_TRUE(fs::exists(entry / "file")) << entry;
        }
        EXPECT_TRUE(fs::exists(p.heldFile()));
        // Neither a removal nor the closing line.
        for (const auto& line : lines) {
            EXPECT_FALSE(line.starts_with("Wipe: removed")) << line;
            // The closing line lists the parts by name beginning with "hold: ", so these words
            // tell it from the other log lines.
            EXPECT_EQ(line.find("hold: "), std::string::npos) << line;
        }
    }
}

TEST_F(WipeRun, ACommandThatFailsOrIsRefusedIsLoggedAndTheWipeGoesOn) {
    struct Case {
        const char* name;
        CommandResult result;
        bool refused;
        std::string logged;
    };
    // The error text is longer than the log takes: only its last 600 characters are kept, so the
    // 100 letters a must disappear and the 600 letters b remain.
    const std::string long700 = std::string(100, 'a') + std::string(600, 'b');
    // The log shows the error text if there is any, otherwise the output: "out" is missing from
    // the first line, while the second case has nothing else to show. A time-out is told in words
    // in place of its exit status 137.
    const Case cases[] = {
        {"exit with error text",
         {3, "out", long700, false},
         false,
         "Wipe: Removing images and networks: failed (exit 3) " + std::string(600, 'b')},
        {"exit with output only",
         {3, "just the output\n", "", false},
         false,
         "Wipe: Removing images and networks: failed (exit 3) just the output\n"},
        {"time-out",
         {137, "", "killed\n", true},
         false,
         "Wipe: Removing images and networks: failed (took too long) killed\n"},
        {"refused", FakeRunner::ok(), true,
         "Wipe: refused to run docker system prune --all --force, which is not Vesk's Linux "
         "alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome caseHome;
        const Paths p = caseHome.paths();
        const LinuxWipe w(p);
        FakeRunner runner;
        machineUntilStopped(caseHome, runner);
        // Added before the docker catch-all, which would otherwise answer the prune with success.
        // In the refused case this answer stays unused, because the guard stops the command first.
        runner.when([&](const Command& command) { return command == w.prune(); }, c.result);
        runner.onAny(p.tool("docker").string(), FakeRunner::ok());
        DataFlowSettings settings;
        if (c.refused) {
            settings.alsoRefuses = [&](const Command& command) { return command == w.prune(); };
        }
        Words lines;
        const auto report = w.run(
            runner, [&](const std::string& line) { lines.push_back(line); }, nullptr, false,
            std::nullopt, now, settings);

        const auto ran = runner.commands();
        // A refused command must not reach the runner at all, and a failed one is not tried again.
        EXPECT_EQ(std::count(ran.begin(), ran.end(), w.prune()), c.refused ? 0 : 1);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end());
        // A failed or refused prune is no failure of the wipe: what it leaves goes with the
        // machine's disk, so all five parts are still reported.
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(report.lines.size(), 5u);
    }
}

} // namespace
} // namespace vesk
