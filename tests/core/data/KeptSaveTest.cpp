/*
 * Runs the whole save of a kept copy against a scripted Linux machine and a fake clock, so
 * failures, refusals, odd output and long waits can be produced at one chosen step. A test scripts
 * answers for named steps, calls the fixture's save, then compares the steps that ran, the log
 * lines, the spoken progress and the files under the kept root. The fixture puts an earlier copy
 * there first, and a failed save must leave that root exactly as it was. Every save in a test uses
 * the same timestamp, so a second one can only succeed if the one before left no finished folder
 * behind. The last test leaves the save aside and checks how the guarded runner cuts and refuses
 * on its own.
 */
#include "core/data/GuardedRunner.h"
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Shell.h"
#include "core/releases/ReleaseCheck.h"
#include "core/stack/Stack.h"
#include "tests/core/data/FakeLinux.h"
#include "tests/support/CrashPoint.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace kept_save_test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;
using test::FakeLinux;

// Step names as the fake reports them, mapped to the words the log uses. A step missing here, such
// as status, info, ready, list or remove vesk-keep, is expected to run without a log line, so
// adding an entry changes what the log test demands.
const std::map<std::string, std::string> labels{
    {"start", "Starting the Linux machine"},
    {"stop", "Stopping Vesk"},
    {"up", "Starting the database alone"},
    {"count", "Counting the database's tables"},
    {"dump", "Saving the database"},
    {"check", "Restoring the saved database into a test database"},
    {"digest", "Taking the saved database's checksum inside Linux"},
    {"copy out", "Copying the database to this Mac"},
    {"remove dump", "Removing the database copy inside Linux"},
    {"create vesk-keep", "Making the copying container"},
    {"start vesk-keep", "Saving and checking the volumes"},
    {"cp out", "Copying the volumes to this Mac"},
};

// The full order for a machine that is already running, which is why start is absent. The copying
// container is removed twice: once before it is created, to clear a leftover, and once after the
// archives are on the Mac.
const Words savingSteps{"status",           "info",
                        "stop",             "up",
                        "ready",            "count",
                        "dump",             "check",
                        "digest",           "copy out",
                        "remove dump",      "list",
                        "remove vesk-keep", "create vesk-keep",
                        "start vesk-keep",  "cp out",
                        "remove vesk-keep"};

// Everything below a folder: each entry's mode, and a file's bytes.
Tree tree(const fs::path& folder) {
    // A folder that doesn't exist yields an empty tree instead of an exception, because the
    // iterator reports through the error code.
    Tree entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The mode is written in decimal, so 0700 becomes "448" and 0600 becomes "384"; a file
        // reads like "384 dump".
        std::string what = std::to_string(test::modeOf(it->path()));
        if (it->is_regular_file()) {
            what += " " + test::readText(it->path());
        }
        // Paths are kept relative to the folder, and the map sorts them, so two trees compare
        // equal whatever order the directory was read in.
        entries[fs::relative(it->path(), folder).string()] = what;
    }
    return entries;
}

// The steps up to and with the last one named so.
Words before(const Words& steps, const std::string& last) {
    // The search stops at the first match, which is enough for names that occur once in the list,
    // such as ready or list. A name that isn't found gives all the steps.
    const auto end = std::find(steps.begin(), steps.end(), last);
    return Words(steps.begin(), end == steps.end() ? end : end + 1);
}

// Holds one earlier copy on disk and a fake machine whose steps, like the logged and spoken lines,
// add up over all saves of a test unless they are cleared.
class KeptSave : public ::testing::Test {
protected:
    test::TempHome home;
    const Paths paths = home.paths();
    const KeptData kept{paths};
    FakeLinux machine;
    test::FakeClock clock;
    Words logged;
    Words said;
    // This is 2023-11-14 22:13:20 UTC plus a quarter second. The folder name below drops the
    // fraction, while the manifest must keep it.
    const double now = 1'700'000'000.25;
    const fs::path folder = kept.root() / "20231114-221320";
    const fs::path earlier = kept.root() / "20230101-080000";
    Tree earlierFiles;

    void SetUp() override {
        // The save needs a base image named here; without it, it ends before running any command.
        home.write(paths.releaseEnv(),
                   "VESK_BASE_IMAGE=" + ReleaseCheck::registries().front() + "vesk-base:2.4.1\n");
        // A copy saved before, which no later save may touch.
        KeptData::Manifest manifest;
        // 2023-01-01 08:00:00 UTC, the same moment as the earlier folder's name.
        manifest.savedAt = 1672560000;
        manifest.tables = 2;
        // The size of 4 and the digest belong to the four bytes "dump" written next, so the
        // earlier copy agrees with its own manifest.
        manifest.database = {"database", "database.dump", 4, SHA256Hasher::hex("dump")};
        home.write(earlier / "database.dump", "dump", 0600);
        KeptData::writeManifest(manifest, earlier);
        // Taken after the manifest is written, since later comparisons cover every file under the
        // root.
        earlierFiles = tree(kept.root());
    }

    // Runs a save at the fixed time, on the fixture's machine unless another is given. The
    // settings are taken by value, so filling in the clock and the free space doesn't change the
    // caller's.
    std::pair<std::optional<fs::path>, std::string> save(KeptData::FlowSettings settings = {},
                                                         FakeLinux* on = nullptr) {
        settings.clock = &clock;
        if (!settings.freeBytes) {
            // Half a terabyte by default, so the result doesn't depend on the disk of the computer
            // running the tests.
            settings.freeBytes = [] { return std::int64_t{500'000'000'000}; };
        }
        return kept.save(
            on ? *on : machine, [&](const std::string& line) { logged.push_back(line); },
            [&](const std::string& words) { said.push_back(words); },
            std::string("20231101120000"), now, settings);
    }

    // The save failed with the reason and left no trace of its copy; the earlier copy is as it
    // was, byte for byte.
    void expectFailed(const std::pair<std::optional<fs::path>, std::string>& outcome,
                      const std::string& reason) {
        EXPECT_FALSE(outcome.first);
        EXPECT_EQ(outcome.second, reason);
        EXPECT_FALSE(fs::exists(folder));
        // The whole root is compared, dot names included, so an unfinished folder left behind
        // would fail here even though it is never listed as a copy.
        auto files = tree(kept.root());
        EXPECT_EQ(files, earlierFiles);
        ASSERT_EQ(kept.copies().size(), 1u);
        EXPECT_EQ(kept.copies()[0].folder, earlier);
    }
};

// The undisturbed save: step order, manifest, modes, progress and log are all pinned here, and the
// other tests vary one thing at a time against it.
TEST_F(KeptSave, SavesACheckedOwnerOnlyCopyAndSaysEachStep) {
    const auto [saved, reason] = save();
    ASSERT_EQ(saved, folder) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_EQ(machine.steps(), savingSteps);

    const auto manifest = KeptData::readManifest(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->format, 1);
    EXPECT_EQ(manifest->savedAt, now);
    EXPECT_EQ(manifest->release, "20231101120000");
    EXPECT_EQ(manifest->tables, 3);
    // 28 is the length of the fake's dump, and the digest must be that of the same bytes.
    EXPECT_EQ(manifest->database,
              (KeptData::Item{"database", "database.dump", 28, SHA256Hasher::hex(machine.dump)}));
    EXPECT_EQ(manifest->volumes,
              (std::vector<KeptData::Item>{
                  {"code", "volumes/code.tar", 11, SHA256Hasher::hex("tar of code")},
                  {"keys", "volumes/keys.tar", 11, SHA256Hasher::hex("tar of keys")}}));
    EXPECT_EQ(manifest->checked,
              (Words{"database restored into a test database: 3 tables", "git fsck: code"}));
    EXPECT_FALSE(manifest->restoredAt);
    EXPECT_EQ(kept.waiting()->folder, folder);
    EXPECT_FALSE(kept.problem({folder, *manifest}));

    EXPECT_EQ(test::modeOf(kept.root()), 0700u);
    for (const auto& [entry, what] : tree(folder)) {
        // The first three characters are the decimal mode: 448 is 0700 for folders and 384 is 0600
        // for files.
        EXPECT_EQ(what.substr(0, 3), fs::is_directory(folder / entry) ? "448" : "384") << entry;
    }
    EXPECT_EQ(test::modeOf(folder), 0700u);

    // The two archives hold 11 bytes each, and their 22 bytes are still announced as 1 MB.
    EXPECT_EQ(said, (Words{"Starting Vesk's Linux to save your data",
                           "Stopping Vesk so nothing changes while it is copied",
                           "Saving Vesk's memory database",
                           "Checking the saved database by restoring it into a test database",
                           "Saving the workspace, code, identity and keys",
                           "Copying the workspace, code, identity and keys to this Mac (1 MB)",
                           "Checking the copy on this Mac"}));
    // One line per command that ran through the guard, none for the probes and clean-ups, and the
    // closing line.
    Words expected;
    // The expected log is built from the commands that really ran, so it follows their order.
    // Commands whose step has no label are passed over.
    for (const auto& command : machine.commands()) {
        if (auto label = labels.find(FakeLinux::stepOf(command)); label != labels.end()) {
            expected.push_back("Keep my data: " + label->second + ": " + command.description());
        }
    }
    expected.push_back("Keep my data: saved and checked at " + folder.string() +
                       ", 1 MB, 3 tables, volumes code, keys");
    EXPECT_EQ(logged, expected);
    // The loop takes its text from the commands' own descriptions, so one line is also spelled out
    // in full to pin the arguments and the quoting.
    EXPECT_EQ(logged[0], "Keep my data: Stopping Vesk: docker compose --file " +
                             Shell::quote(paths.stackFile().string()) + " --env-file " +
                             Shell::quote(paths.stackEnv().string()) +
                             " --project-name vesk stop");
}

// Each step that fails, or that the guard refuses, ends the save with its reason: nothing runs
// after it but its clean-ups, the copy's folder is gone, and the earlier copy is untouched.
struct StepCase {
    // Must be a key of the labels, because the test looks it up with at(), which throws for an
    // unknown name.
    std::string step;
    // "%" stands for the tail of the failed command.
    std::string reason;
    // What runs after the step, failed or refused.
    Words cleanUps;
};

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.step;
}

// Runs the same two scenarios, a failing command and a refused one, for one step of the save.
class KeptSaveStep : public KeptSave, public ::testing::WithParamInterface<StepCase> {
protected:
    // The steps of a whole save up to this one (without it), then its clean-ups.
    Words ranUntil(bool withTheStep) const {
        // For "copy out", the tenth step, a failure gives ten steps and then "remove dump"; a
        // refusal gives the nine before it and then "remove dump", since the refused command never
        // reached the machine.
        const auto at = std::find(savingSteps.begin(), savingSteps.end(), GetParam().step);
        Words steps(savingSteps.begin(), withTheStep ? at + 1 : at);
        steps.insert(steps.end(), GetParam().cleanUps.begin(), GetParam().cleanUps.end());
        return steps;
    }
};

// The same step first fails and is then refused. Both must end in the same reason, differing only
// in what replaces the percent sign.
TEST_P(KeptSaveStep, FailsOrIsRefusedWithItsReasonAndNothingAfter) {
    const StepCase& step = GetParam();
    auto reason = [&](const std::string& tail) {
        std::string text = step.reason;
        if (auto at = text.find('%'); at != std::string::npos) {
            text.replace(at, 1, tail);
        }
        return text;
    };
    const std::string label = labels.at(step.step);

    // Exit status 7 with padded error output. The reason carries it trimmed, while the log line
    // keeps the blanks and the line break as they came.
    machine.answer(step.step, {7, "", "  it broke\n", false});
    expectFailed(save(), reason("it broke"));
    EXPECT_EQ(machine.steps(), ranUntil(true));
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "Keep my data: " + label + ": failed (exit 7)   it broke\n"),
              logged.end());
    EXPECT_FALSE(logged.empty() || Text::startsWith(logged.back(), "Keep my data: saved"));

    // The same step refused by the guard: not run, not logged, and the reason carries the refusal.
    FakeLinux refusing;
    // Both saves log into the same list, and the checks below would otherwise find the lines of
    // the first one.
    logged.clear();
    KeptData::FlowSettings settings;
    // Refuses just this step on top of the guard's own rules, so the steps before it still run
    // normally.
    settings.alsoRefuses = [&](const Command& command) {
        return FakeLinux::stepOf(command) == step.step;
    };
    expectFailed(save(settings, &refusing), reason(LinuxWipe::refusedText));
    // The second save has a machine of its own, so its list holds no steps of the failed one.
    EXPECT_EQ(refusing.steps(), ranUntil(false));
    for (const auto& line : logged) {
        EXPECT_EQ(line.find(label), std::string::npos) << line;
    }
}

// Only steps that go through the guard and whose failure ends the save belong here. The probes,
// the listing and the clean-ups have tests of their own.
INSTANTIATE_TEST_SUITE_P(
    EachStep, KeptSaveStep,
    ::testing::Values(
        StepCase{"stop", "Vesk could not be stopped, so its data could not be copied unchanged: %",
                 {}},
        StepCase{"up", "Vesk's database did not start", {}},
        StepCase{"count", "Vesk's database could not be read: %", {}},
        StepCase{"dump", "pg_dump failed: %", {}},
        StepCase{"check", "the saved database did not restore into a test database: %", {}},
        StepCase{"digest", "the saved database's checksum could not be taken inside Linux: %", {}},
        StepCase{"copy out", "the database could not be copied to this Mac: %", {"remove dump"}},
        StepCase{"create vesk-keep", "the container that copies the data could not be made", {}},
        StepCase{"start vesk-keep", "the volumes could not be saved: %", {"remove vesk-keep"}},
        StepCase{"cp out", "the volumes could not be copied to this Mac: %", {"remove vesk-keep"}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "create
        // vesk-keep" becomes "create_vesk_keep".
        std::string name = info.param.step;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Clean-ups may fail or be refused without costing the copy. The 2 covers both removals of the
// container, before its creation and after the archives are copied.
TEST_F(KeptSave, StepsWhoseOutcomeIsNotCheckedDoNotStopTheSave) {
    machine.answer("remove dump", {1, "", "no such file", false});
    machine.answer("remove vesk-keep", {1, "", "No such container", false}, 2);
    KeptData::FlowSettings settings;
    settings.alsoRefuses = [](const Command& command) {
        return FakeLinux::stepOf(command) == "remove dump";
    };
    EXPECT_EQ(save(settings).second, "");
    EXPECT_TRUE(KeptData::readManifest(folder));
}

TEST_F(KeptSave, AVolumeListingThatFailsOrTimesOutFailsTheSave) {
    // Keeping the database alone while the wipe goes on to remove the volumes would lose them.
    machine.answer("list", {1, "", "Cannot connect to the Docker daemon\n", false});
    expectFailed(save(), "Vesk's volumes could not be listed: Cannot connect to the Docker daemon");
    EXPECT_EQ(machine.steps(), before(savingSteps, "list"));

    // A listing cut off by a timeout may name only some volumes, so its partial output must not be
    // used. With no error output, the reason falls back to what was printed.
    machine.answer("list", {143, "vesk_code\n", "", true});
    expectFailed(save(), "Vesk's volumes could not be listed: vesk_code");
}

// The clash is noticed after the database answers and before the first count, so no dump is made
// and the folder that was there first stays whole.
TEST_F(KeptSave, ACopyFolderOfTheSameSecondIsNeitherWrittenIntoNorRemoved) {
    home.write(folder / "database.dump", "another save's dump", 0600);
    const Tree there = tree(kept.root());
    const auto [saved, reason] = save();
    EXPECT_FALSE(saved);
    EXPECT_EQ(reason, "a kept copy of the same second (20231114-221320) is already on this Mac, "
                      "and it is left as it is");
    EXPECT_EQ(tree(kept.root()), there);
    EXPECT_EQ(machine.steps(), before(savingSteps, "ready"));
}

TEST_F(KeptSave, TheDumpOnTheMacMustBeTheOneProvedInLinux) {
    // Half of the 28 bytes arrive on the Mac, while the digest taken in Linux is that of all of
    // them.
    machine.dumpOnMac = machine.dump.substr(0, machine.dump.size() / 2);
    expectFailed(save(), "the database copy on this Mac is not the one saved in Linux");
    // The dump inside Linux is removed before the mismatch ends the save, and the volumes are not
    // even listed.
    EXPECT_EQ(machine.steps(), before(savingSteps, "remove dump"));

    // A checksum that is not one is no proof either.
    machine.dumpOnMac.reset();
    // The command reports success, so only the shape of its output shows that no digest was taken.
    machine.answer("digest", FakeLinux::ok("sha256sum: /tmp/vesk-keep.dump: read error\n"));
    expectFailed(save(), "the saved database's checksum could not be taken inside Linux: "
                         "sha256sum: /tmp/vesk-keep.dump: read error");
}

// The helper's report, read as it arrives.
struct ReportCase {
    std::string name;
    // The report in place of the helper's own; the helper's status is 0 unless given.
    std::string report;
    int status;
    // A percent sign at the end stands for the trimmed report. An empty reason means the save must
    // succeed.
    std::string reason;
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

// Replaces the report of the copying container with one of the texts below; everything else about
// the save stays as in the undisturbed run.
class KeptSaveReport : public KeptSave, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(KeptSaveReport, IsReadAsItSays) {
    const ReportCase& c = GetParam();
    std::string report = c.report;
    const std::string code = SHA256Hasher::hex("tar of code");
    const std::string keys = SHA256Hasher::hex("tar of keys");
    // Puts the real digests in place of the marks. The loop ends because a hex digest can't
    // contain a mark itself.
    for (auto [mark, digest] : {std::pair{"<code>", code}, std::pair{"<keys>", keys}}) {
        for (auto at = report.find(mark); at != std::string::npos; at = report.find(mark)) {
            report.replace(at, std::string(mark).size(), digest);
        }
    }
    machine.answer("start vesk-keep", {c.status, report, "", false});
    const auto outcome = save();
    std::string expected = c.reason;
    if (Text::endsWith(expected, "%")) {
        expected.replace(expected.size() - 1, 1, Text::trim(report));
    }
    if (c.reason.empty()) {
        EXPECT_EQ(outcome.first, folder) << outcome.second;
        return;
    }
    expectFailed(outcome, expected);
    const Words steps = machine.steps();
    // The copying container must be removed after each of these failures, even when it reported a
    // bad archive.
    EXPECT_EQ(steps.back(), "remove vesk-keep");
    // Nothing crosses to the Mac unless the report vouches for it.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "cp out"), c.name == "SumDiffers" ? 1 : 0);
}

// The report's lines count for more than the exit status: status 0 without SAVED, or with a
// TAR-FAILED line, still fails. In SumDiffers, code.tar carries the digest of keys, which only
// shows once the file is on the Mac, so the archives are copied in that case alone. The last case
// must pass: the later code.tar digest wins, an unreadable size and a blank line are skipped, and
// SAVED may be padded.
INSTANTIATE_TEST_SUITE_P(
    Corrupted, KeptSaveReport,
    ::testing::Values(
        ReportCase{"WithoutSaved",
                   "SIZE code 11\nSIZE keys 11\nSUM <code>  code.tar\nSUM <keys>  keys.tar\n", 0,
                   "the volumes could not be saved: %"},
        ReportCase{"TarFailed", "TAR-FAILED code\n", 3,
                   "a saved volume did not check out (TAR-FAILED code)"},
        ReportCase{"TarFailedWithStatusZero", "FSCK-OK code\nTAR-FAILED code\n", 0,
                   "a saved volume did not check out (TAR-FAILED code)"},
        ReportCase{"FsckFailed", "FSCK-FAILED code\n", 4,
                   "a saved volume did not check out (FSCK-FAILED code)"},
        ReportCase{"MissingSum", "SIZE code 11\nSIZE keys 11\nSUM <code>  code.tar\nSAVED\n", 0,
                   "the saved volumes did not all report a checksum"},
        ReportCase{"SumNotOfATar",
                   "SIZE code 11\nSIZE keys 11\nSUM <code>  code.tar\nSUM <keys>  keys.tgz\nSAVED\n",
                   0, "the saved volumes did not all report a checksum"},
        ReportCase{"SumDiffers",
                   "SIZE code 11\nSIZE keys 11\nSUM <keys>  code.tar\nSUM <keys>  keys.tar\nSAVED\n",
                   0, "the copy of code on this Mac is not the one saved inside Linux"},
        ReportCase{"ALaterSumReplacesAnEarlierOne",
                   "SUM <keys>  code.tar\nSUM <code>  code.tar\nSUM <keys>  keys.tar\n"
                   "SIZE code x11\n\n  SAVED  \n",
                   0, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeptSave, MoreThanTwoGigabytesMustStayFreeAfterTheCopy) {
    // The archives report 22 bytes in all.
    KeptData::FlowSettings settings;
    // Exactly 22 bytes above the reserve is still refused; one byte more, 23, is enough. The
    // message shows 2.0 GB on both sides because so few bytes vanish in the rounding.
    settings.freeBytes = [] { return std::int64_t{22} + KeptData::keepFree; };
    expectFailed(save(settings), "this Mac needs 2.0 GB free for the copy and has 2.0 GB. Free "
                                 "some space, then try again");
    EXPECT_EQ(machine.steps().back(), "remove vesk-keep");

    settings.freeBytes = [] { return std::int64_t{23} + KeptData::keepFree; };
    EXPECT_EQ(save(settings).first, folder);

    // Adding the reserve to the largest 64-bit number would overflow, so the answer must be no
    // rather than a wrapped sum.
    EXPECT_FALSE(KeptData::roomFor(std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::max()));
    EXPECT_TRUE(KeptData::roomFor(0, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(KeptData::roomFor(0, 0));
}

// Each size fits in a signed 64-bit number, but their sum of 18 quintillion doesn't: the limit is
// about 9.2 quintillion. A wrapped, negative total would seem to fit on any disk.
TEST_F(KeptSave, HugeReportedSizesAreRefusedWithoutOverflowing) {
    machine.answer("start vesk-keep",
                   FakeLinux::ok("SIZE code 9000000000000000000\nSIZE keys 9000000000000000000\n"
                                 "SUM " +
                                 SHA256Hasher::hex("tar of code") + "  code.tar\nSUM " +
                                 SHA256Hasher::hex("tar of keys") + "  keys.tar\nSAVED\n"));
    const auto outcome = save();
    EXPECT_FALSE(outcome.first);
    EXPECT_TRUE(Text::startsWith(outcome.second, "this Mac needs ")) << outcome.second;
}

// The longest waits that still succeed: Docker answers at the 30th try and the database at the
// 40th.
TEST_F(KeptSave, WaitsForDockerAndTheDatabaseOnTheClock) {
    machine.answer("info", {1, "", "Cannot connect", false}, 29);
    machine.answer("ready", {2, "", "no response", false}, 39);
    ASSERT_EQ(save().first, folder);
    const auto sleeps = clock.sleeps();
    // 29 pauses of two seconds and then 39 of three, one after each failed probe and in that
    // order.
    EXPECT_EQ(sleeps, [] {
        std::vector<double> expected(29, 2.0);
        expected.insert(expected.end(), 39, 3.0);
        return expected;
    }());
}

TEST_F(KeptSave, DockerOrTheDatabaseThatNeverAnswersEndsTheSaveBeforeAnythingIsMade) {
    // One failure more than in the test before, which uses up all 30 tries. A pause follows the
    // last try too, so there are 30 of them.
    machine.answer("info", {1, "", "Cannot connect", false}, 30);
    expectFailed(save(), "Docker in Vesk's Linux did not answer");
    EXPECT_EQ(clock.sleeps(), std::vector<double>(30, 2.0));
    Words steps = machine.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "info"), 30);
    EXPECT_EQ(steps.back(), "info");

    // The scripted Docker failures are used up by now, so this save gets as far as the database
    // probe and spends its 40 tries there.
    machine.answer("ready", {2, "", "no response", false}, 40);
    expectFailed(save(), "Vesk's database did not answer");
    steps = machine.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "ready"), 40);
    EXPECT_EQ(steps.back(), "ready");
}

TEST_F(KeptSave, AMachineThatIsNotRunningIsStartedFirst) {
    machine.answer("status", {1, "", "vesk is not running", false});
    machine.answer("start", {1, "", "error starting vm", false});
    expectFailed(save(), "Vesk's Linux machine did not start, so its data could not be read");
    // Docker isn't probed when the machine fails to start.
    EXPECT_EQ(machine.steps(), (Words{"status", "start"}));

    machine.answer("status", {1, "", "vesk is not running", false});
    ASSERT_EQ(save().first, folder);
    const Words steps = machine.steps();
    // The fake still lists the two steps of the failed save, so the second one begins at index 2.
    EXPECT_EQ(Words(steps.begin() + 2, steps.begin() + 5), (Words{"status", "start", "info"}));
    EXPECT_EQ(said.front(), "Starting Vesk's Linux to save your data");
}

// The base image is looked up before anything else, so Vesk isn't stopped for a save that couldn't
// be finished.
TEST_F(KeptSave, WithoutABaseImageNothingRunsOrIsSaid) {
    fs::remove(paths.releaseEnv());
    expectFailed(save(), "this Mac has no release of Vesk's images named (release.env), so there is "
                         "nothing to save the copy with");
    EXPECT_TRUE(machine.steps().empty());
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(said.empty());
}

TEST_F(KeptSave, TableCountsAreReadFromTheLastNumberAndMustAgree) {
    // A successful exit without any number in the output counts as a failed read, not as zero
    // tables.
    machine.answer("count", FakeLinux::ok("psql: warning: no number here\n"));
    expectFailed(save(), "Vesk's database could not be read: psql: warning: no number here");

    // The count is back to the fake's usual 3, so a test restore that reports 2 must end the save.
    machine.answer("check", FakeLinux::ok("2\n"));
    expectFailed(save(), "the saved database restored 2 tables of 3");

    // Blanks and empty lines around the number don't matter. This save can use the same stamp
    // because the two failed ones left no folder.
    machine.answer("count", FakeLinux::ok("  3  \n\n"));
    EXPECT_EQ(save().first, folder);
}

// No volumes at all is a valid state, unlike a listing that fails. The closing line then ends with
// a blank after "volumes".
TEST_F(KeptSave, WithoutVolumesTheCopyHoldsTheDatabaseAlone) {
    machine.archives.clear();
    const auto [saved, reason] = save();
    ASSERT_EQ(saved, folder) << reason;
    EXPECT_TRUE(KeptData::readManifest(folder)->volumes.empty());
    EXPECT_EQ(logged.back(),
              "Keep my data: saved and checked at " + folder.string() + ", 1 MB, 3 tables, volumes ");
}

TEST_F(KeptSave, AKillAroundTheManifestOrTheFolderLeavesEitherNoCopyOrAWholeOne) {
    // The save's two renames, its last writes: the manifest into the unfinished folder, then the
    // folder to its stamp. Before the second one, nothing is listed but the earlier copy.
    const fs::path unfinished = folder.parent_path() / ("." + folder.filename().string());
    // After the first rename the dot folder already holds its manifest, so only its name keeps it
    // from being listed. Each later round also has to get past the folder left by the one before.
    for (const auto& [rename, when] : std::vector<std::pair<int, test::CrashWhen>>{
             {1, test::CrashWhen::beforeRename},
             {1, test::CrashWhen::afterRename},
             {2, test::CrashWhen::beforeRename}}) {
        ASSERT_TRUE(test::crashAtRename(rename, when, [&] { save(); }));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(fs::exists(unfinished));
        ASSERT_EQ(kept.copies().size(), 1u);
        EXPECT_EQ(kept.waiting()->folder, earlier);
    }

    // Once the folder has its stamp the copy is complete, so a crash right after that must leave
    // one that is listed and passes its check.
    ASSERT_TRUE(test::crashAtRename(2, test::CrashWhen::afterRename, [&] { save(); }));
    EXPECT_FALSE(fs::exists(unfinished));
    const auto waiting = kept.waiting();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->folder, folder);
    EXPECT_FALSE(kept.problem(*waiting));
    EXPECT_EQ(test::modeOf(folder / "manifest.json"), 0600u);
}

TEST(GuardedRunner, CutsItsLinesAndTails) {
    test::TempHome home;
    FakeLinux machine;
    Words logged;
    const GuardedRunner steps(home.paths(), machine,
                              [&](const std::string& line) { logged.push_back(line); }, "Flow: ");
    // With "end" added the output is 703 characters. The log keeps the last 600 (597 and "end")
    // and the tail the last 300 (297 and "end"), because the cause of a failure usually stands
    // last.
    const std::string long_(700, 'x');
    machine.answer("stop", {1, long_ + "end", "", false});
    const CommandResult result = steps.exec("Stopping", Stack(home.paths()).stop());
    // One line announces the command and a second one reports its failure.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "Flow: Stopping: failed (exit 1) " + std::string(597, 'x') + "end");
    EXPECT_EQ(GuardedRunner::tail(result), std::string(297, 'x') + "end");
    // Error output is preferred over normal output, which is used only when there is none; both
    // are trimmed.
    EXPECT_EQ(GuardedRunner::tail({1, "out", "\n  err  \n", false}), "err");
    EXPECT_EQ(GuardedRunner::tail({1, "  out\n", "", false}), "out");

    // A command of another docker is refused before it runs.
    Command other = Stack(home.paths()).stop();
    // Only the path of the program changes, so the refusal can't come from the arguments. The
    // unchanged counts below show that it was neither run nor logged.
    other.executable = "/usr/local/bin/docker";
    EXPECT_EQ(steps.exec("Stopping", other), LinuxWipe::refusal());
    EXPECT_EQ(machine.steps().size(), 1u);
    EXPECT_EQ(logged.size(), 2u);
}

} // namespace
} // namespace kept_save_test
} // namespace vesk
