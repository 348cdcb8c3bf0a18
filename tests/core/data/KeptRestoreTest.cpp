/*
 * Runs the restore of a kept copy against FakeLinux, which records the commands it is given and
 * returns scripted answers, so no real container or database is touched. SetUp saves a copy with
 * two volumes, restore() sends it through with callbacks that collect the log and the spoken
 * lines, and the tests compare the steps taken with bringingBackSteps. One parameterised suite
 * damages the copy first and expects no command at all. The other makes one step fail, then has it
 * refused, and expects that step's sentence, its clean-up and nothing further.
 */
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/SHA256.h"
#include "core/releases/ReleaseCheck.h"
#include "tests/core/data/FakeLinux.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::FakeLinux;

// Positions matter as well as order: a test picks commands 4 and 9, counted from zero, and another
// skips the first two entries. "cp in" carries the volumes' archives and "copy in" the database
// dump.
const Words bringingBackSteps{"volume code",         "volume keys",          "remove vesk-restore",
                              "create vesk-restore", "cp in",                "start vesk-restore",
                              "remove vesk-restore", "up",                   "ready",
                              "copy in",             "restore"};

// "remove vesk-restore" and "ready" have no entry, because a successful run is expected to log
// nothing for them.
const std::map<std::string, std::string> labels{
    {"volume code", "Making the volume code"},
    {"volume keys", "Making the volume keys"},
    {"create vesk-restore", "Making the restoring container"},
    {"cp in", "Copying the kept volumes into Linux"},
    {"start vesk-restore", "Unpacking the kept volumes"},
    {"up", "Starting the database alone"},
    {"copy in", "Copying the kept database into Linux"},
    {"restore", "Restoring the database"},
};

// The members are public because the damage functions are lambdas outside the class that reach
// them through a reference. Their order counts: paths comes from home, kept from paths and folder
// from kept. logged and said keep growing when a test restores more than once.
class KeptRestore : public ::testing::Test {
public:
    test::TempHome home;
    const Paths paths = home.paths();
    const KeptData kept{paths};
    FakeLinux machine;
    test::FakeClock clock;
    Words logged;
    Words said;
    const fs::path folder = kept.root() / "20231114-221320";
    // restore() passes on this copy from memory, so a test can change its list while manifest.json
    // stays as saved. manifestBytes holds that saved text for comparison.
    KeptData::Copy copy;
    std::string manifestBytes;

    void SetUp() override {
        // The restore needs a base image named in this file and refuses to begin without it.
        home.write(paths.releaseEnv(),
                   "VESK_BASE_IMAGE=" + ReleaseCheck::registries().front() + "vesk-base:2.4.1\n");
        KeptData::Manifest manifest;
        manifest.savedAt = 1'700'000'000;
        manifest.tables = 3;
        manifest.database = item("database", "database.dump", "PGDMP the dump");
        manifest.volumes = {item("code", "volumes/code.tar", "tar of code"),
                            item("keys", "volumes/keys.tar", "tar of keys")};
        KeptData::writeManifest(manifest, folder);
        copy = {folder, manifest};
        manifestBytes = test::readText(folder / "manifest.json");
    }

    KeptData::Item item(const std::string& name, const std::string& file,
                        const std::string& bytes) {
        home.write(folder / file, bytes, 0600);
        return {name, file, static_cast<std::int64_t>(bytes.size()), SHA256Hasher::hex(bytes)};
    }

    // Gives back whether the restore succeeded and, if not, the reason. The settings are taken by
    // value so that the fake clock can be put in, which keeps waiting from costing real time.
    // Passing another machine replaces the fixture's own for that run.
    std::pair<bool, std::string> restore(KeptData::FlowSettings settings = {},
                                         FakeLinux* on = nullptr) {
        settings.clock = &clock;
        return kept.restore(
            copy, on ? *on : machine, [&](const std::string& line) { logged.push_back(line); },
            [&](const std::string& words) { said.push_back(words); }, settings);
    }

    // Inverts the lowest bit of the middle byte and keeps the length, so the digest alone can
    // notice. "tar of keys" has 11 bytes; index 5 turns from "f" into "g". The file must hold at
    // least one byte.
    void flip(const fs::path& file) {
        std::string bytes = test::readText(file);
        bytes[bytes.size() / 2] ^= 1;
        home.write(file, bytes, 0600);
    }
};

TEST_F(KeptRestore, BringsTheCopyBackWithoutMarkingIt) {
    EXPECT_EQ(restore(), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(machine.steps(), bringingBackSteps);
    // The volumes hold 22 bytes together and are still announced as 1 MB, so a small size is not
    // rounded down to zero.
    EXPECT_EQ(said, (Words{"Checking the kept copy",
                           "Putting back the workspace, code, identity and keys (1 MB)",
                           "Putting back Vesk's memory database"}));
    // The expected log is built from the commands that ran, which saves repeating their
    // descriptions, while labels decides which steps get a line and how it begins.
    Words expected;
    for (const auto& command : machine.commands()) {
        if (auto label = labels.find(FakeLinux::stepOf(command)); label != labels.end()) {
            expected.push_back("Bring back your Vesk: " + label->second + ": " +
                               command.description());
        }
    }
    expected.push_back("Bring back your Vesk: 2 volumes and the database (3 tables) are back from " +
                       folder.string());
    EXPECT_EQ(logged, expected);
    const auto commands = machine.commands();
    // The "/." at the end asks cp for the folder's contents and not the folder itself, so the
    // archives land directly in /in.
    EXPECT_EQ(commands[4].arguments,
              (Words{"cp", (folder / "volumes").string() + "/.", "vesk-restore:/in"}));
    // The target is the last argument and the source the one before it, so options placed earlier
    // do not disturb these checks.
    EXPECT_EQ(commands[9].arguments.back(), "postgres:/tmp/vesk-keep.dump");
    EXPECT_EQ(commands[9].arguments[commands[9].arguments.size() - 2],
              (folder / "database.dump").string());
    // Even a successful restore leaves the manifest alone. Marking is a separate call, so the copy
    // still counts as waiting.
    EXPECT_EQ(test::readText(folder / "manifest.json"), manifestBytes);
    EXPECT_EQ(kept.waiting()->folder, folder);
}

// A copy that is not exactly what was saved is refused before any command reaches Linux.
struct DamageCase {
    // Becomes the end of the test's name, where GoogleTest accepts letters, digits and
    // underscores, and has to be unique in the suite.
    std::string name;
    // Runs after SetUp, on a sound copy, and before the restore.
    std::function<void(KeptRestore&)> damage;
    std::string reason;
};

// GoogleTest finds this through the argument's namespace and prints the name in its messages;
// otherwise it would show the struct's raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class KeptRestoreDamage : public KeptRestore, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(KeptRestoreDamage, IsRefusedBeforeAnyCommand) {
    GetParam().damage(*this);
    EXPECT_EQ(restore(), (std::pair<bool, std::string>{false, GetParam().reason}));
    EXPECT_TRUE(machine.steps().empty());
    EXPECT_TRUE(logged.empty());
    // The check is announced before it is made, so a refusal leaves this one spoken line and no
    // other.
    EXPECT_EQ(said, Words{"Checking the kept copy"});
}

// The first three cases change files on disk under a true list. The two about the list change it
// in memory while the files stay sound, and the last leaves the copy whole but takes away
// release.env.
INSTANTIATE_TEST_SUITE_P(
    Copies, KeptRestoreDamage,
    ::testing::Values(
        DamageCase{"AByteOfAnArchive",
                   [](KeptRestore& t) { t.flip(t.folder / "volumes/keys.tar"); },
                   "volumes/keys.tar in the kept copy has changed since it was saved"},
        DamageCase{"AByteOfTheDump", [](KeptRestore& t) { t.flip(t.folder / "database.dump"); },
                   "database.dump in the kept copy has changed since it was saved"},
        DamageCase{"AMissingArchive",
                   [](KeptRestore& t) { fs::remove(t.folder / "volumes/code.tar"); },
                   "volumes/code.tar is missing from the kept copy"},
        DamageCase{"AListNamingAFileOutsideTheCopy",
                   [](KeptRestore& t) {
                       t.copy.manifest.volumes[0].file = "volumes/../../../x/code.tar";
                   },
                   KeptData::untrustedList},
        DamageCase{"AListNamingAnotherVolume",
                   [](KeptRestore& t) {
                       // A colon separates the parts of a --volume argument, so this name would
                       // change where the volume is mounted. The file is renamed to match, which
                       // leaves the name itself as the reason for refusal.
                       t.copy.manifest.volumes[1].name = "keys:/etc";
                       t.copy.manifest.volumes[1].file = "volumes/keys:/etc.tar";
                   },
                   KeptData::untrustedList},
        DamageCase{"NoBaseImage", [](KeptRestore& t) { fs::remove(t.paths.releaseEnv()); },
                   "this Mac has no release of Vesk's images named (release.env)"}),
    [](const auto& info) { return info.param.name; });

struct StepCase {
    // Has to be in bringingBackSteps, where ranUntil() looks it up, and in labels, where at()
    // throws for an unknown key.
    std::string step;
    // "%" stands for the tail of the failed command.
    std::string reason;
    // The steps expected after the one that stopped the run. Once the container has been made, a
    // failure to fill or start it must still remove it; a failed creation leaves nothing to
    // remove.
    Words cleanUps;
};

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.step;
}

class KeptRestoreStep : public KeptRestore, public ::testing::WithParamInterface<StepCase> {
protected:
    // A failing command has run and is counted, while a refused one never reaches the machine. For
    // "cp in", true gives the first five steps and then "remove vesk-restore"; false gives the
    // first four and the same clean-up.
    Words ranUntil(bool withTheStep) const {
        const auto at =
            std::find(bringingBackSteps.begin(), bringingBackSteps.end(), GetParam().step);
        Words steps(bringingBackSteps.begin(), withTheStep ? at + 1 : at);
        steps.insert(steps.end(), GetParam().cleanUps.begin(), GetParam().cleanUps.end());
        return steps;
    }
};

TEST_P(KeptRestoreStep, FailsOrIsRefusedWithItsSentenceAndNothingAfter) {
    const StepCase& step = GetParam();
    // Puts the command's tail where the sentence has "%" and leaves other sentences as they are.
    // The tail comes without its final line break, although the log line checked below keeps it.
    auto reason = [&](const std::string& tail) {
        std::string text = step.reason;
        if (auto at = text.find('%'); at != std::string::npos) {
            text.replace(at, 1, tail);
        }
        return text;
    };
    machine.answer(step.step, {5, "", "it broke\n", false});
    EXPECT_EQ(restore(), (std::pair<bool, std::string>{false, reason("it broke")}));
    EXPECT_EQ(machine.steps(), ranUntil(true));
    // The failure is the last line logged even where a clean-up follows, so a successful clean-up
    // adds no line of its own.
    EXPECT_EQ(logged.back(),
              "Bring back your Vesk: " + labels.at(step.step) + ": failed (exit 5) it broke\n");

    // A fresh machine has no scripted failure and no earlier steps, so this second run can stop
    // only because the command is refused.
    FakeLinux refusing;
    KeptData::FlowSettings settings;
    settings.alsoRefuses = [&](const Command& command) {
        return FakeLinux::stepOf(command) == step.step;
    };
    EXPECT_EQ(restore(settings, &refusing),
              (std::pair<bool, std::string>{false, reason(LinuxWipe::refusedText)}));
    EXPECT_EQ(refusing.steps(), ranUntil(false));
    EXPECT_EQ(test::readText(folder / "manifest.json"), manifestBytes);
}

// "ready" is left out because it is tried repeatedly and has its own test with the clock. "remove
// vesk-restore" occurs twice in the steps, so a search by name would find only its first place.
INSTANTIATE_TEST_SUITE_P(
    EachStep, KeptRestoreStep,
    ::testing::Values(
        StepCase{"volume keys", "the volume keys could not be made", {}},
        StepCase{"create vesk-restore", "the container that puts the data back could not be made",
                 {}},
        StepCase{"cp in", "the kept volumes could not be copied into Linux: %",
                 {"remove vesk-restore"}},
        StepCase{"start vesk-restore", "the kept volumes could not be put back: %",
                 {"remove vesk-restore"}},
        StepCase{"up", "Vesk's database did not start", {}},
        StepCase{"copy in", "the kept database could not be copied into Linux", {}},
        StepCase{"restore", "the database could not be restored: %", {}}),
    [](const auto& info) {
        // Test names may not contain spaces or hyphens: "start vesk-restore" becomes
        // "start_vesk_restore".
        std::string name = info.param.step;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A good exit code is not enough: output that stops after the first volume still counts as a
// failure. The reason quotes the script's lines, with inner line breaks kept and the last one
// dropped.
TEST_F(KeptRestore, AnUnpackingWithoutItsLastLineFailsWithTheScriptsOwnLines) {
    machine.answer("start vesk-restore", FakeLinux::ok("FSCK-OK code\n"));
    EXPECT_EQ(restore().second, "the kept volumes could not be put back: FSCK-OK code");
    machine.answer("start vesk-restore", {4, "FSCK-OK code\nFSCK-FAILED code\n", "", false});
    EXPECT_EQ(restore().second,
              "the kept volumes could not be put back: FSCK-OK code\nFSCK-FAILED code");
}

TEST_F(KeptRestore, ADifferentTableCountIsReportedWithBothNumbers) {
    // Changed in memory only, since the manifest on disk still says 3. The number compared is
    // therefore the one in the copy handed to restore().
    copy.manifest.tables = 13;
    machine.restoredTables = 12;
    EXPECT_EQ(restore(), (std::pair<bool, std::string>{
                             false, "the database came back with 12 tables of 13"}));
    EXPECT_EQ(test::readText(folder / "manifest.json"), manifestBytes);

    // Output without a table count leaves nothing to compare, so it is reported as a failed
    // restore and not as a wrong number of tables.
    machine.answer("restore", FakeLinux::ok("pg_restore: done\n"));
    EXPECT_EQ(restore().second, "the database could not be restored: pg_restore: done");
}

// Each failed try is followed by a sleep of three seconds. With 39 failures the fortieth try
// succeeds, after 39 sleeps or 117 seconds on the fake clock. Forty failures use up the tries and
// add 40 sleeps, which makes 79 over both runs.
TEST_F(KeptRestore, WaitsForTheDatabaseOnTheClock) {
    machine.answer("ready", {2, "", "no response", false}, 39);
    EXPECT_TRUE(restore().first);
    EXPECT_EQ(clock.sleeps(), std::vector<double>(39, 3.0));

    machine.answer("ready", {2, "", "no response", false}, 40);
    EXPECT_EQ(restore().second, "Vesk's database did not answer");
    EXPECT_EQ(machine.steps().back(), "ready");
    EXPECT_EQ(clock.sleeps().size(), 79u);
}

TEST_F(KeptRestore, ACopyWithoutVolumesBringsBackTheDatabase) {
    copy.manifest.volumes.clear();
    EXPECT_TRUE(restore().first);
    // Without volumes the two steps that make them fall away, but the container is still created,
    // filled, started and removed.
    EXPECT_EQ(machine.steps(), Words(bringingBackSteps.begin() + 2, bringingBackSteps.end()));
    // With those two steps gone, index 0 is the first removal and index 1 the creation of the
    // container.
    const auto create = machine.commands()[1].arguments;
    EXPECT_EQ(std::count(create.begin(), create.end(), "--volume"), 0);
    // The sentence and its 1 MB stay the same even though no volume is put back.
    EXPECT_EQ(said[1], "Putting back the workspace, code, identity and keys (1 MB)");
    EXPECT_EQ(logged.back(),
              "Bring back your Vesk: 0 volumes and the database (3 tables) are back from " +
                  folder.string());
}

} // namespace
} // namespace vesk
