// The wipe window's operations on a scripted runner: the change lock held elsewhere, the model's
// knowledge after a wipe, progress from other threads, the backup before the wipe and deleting a
// kept copy.
#include "app/model/AppModel.h"
#include "tests/app/support/HomeFor.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace wipe_from_the_app_test {
namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ModelWorld;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Read as binary so that two readings compare byte for byte. A file that cannot be opened gives an
// empty string.
std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using test::HomeFor;

// A model on the scripted runner (everything answers ok), set up and running as far as it
// knows, with the look loop idle (no tools in place).
struct WipeWorld {
    ModelWorld world;
    // Null until make() has run. The world holds the model, so this pointer is no longer good
    // after the world drops it.
    AppModel* model = nullptr;

    // Saves the desired state before make(), so it is on disk when the model is built.
    WipeWorld() {
        DesiredState desired;
        desired.setupDone = true;
        desired.startedStack = true;
        desired.want = DesiredState::Want::running;
        desired.save(world.paths());
    }
    AppModel& make() {
        // The condition accepts every command, so a test needs to script no answers of its own.
        world.fakeRunner->when([](const Command&) { return true; }, FakeRunner::ok());
        model = &world.make();
        AppModelAccess access(*model);
        // These two steps are what the tests later find kept or forgotten: a wipe that did nothing
        // leaves both, a finished one leaves neither.
        access.step(SetupStep::machine, StepState::done("4 cores"));
        access.step(SetupStep::stack, StepState::done("Vesk's page is at http://127.0.0.1:8420/"));
        Snapshot seen;
        // Differs from an empty Snapshot, so a later comparison with Snapshot{} shows that the
        // model really forgot it.
        seen.machineRunning = true;
        seen.dockerReachable = true;
        access.snapshot(seen);
        // Drops what was logged while the model was being made, so tests can compare the whole log
        // with the lines they expect.
        fs::remove(world.paths().appLog());
        return *model;
    }
};

TEST(WipeFromTheAppTest, TheLockHeldElsewhereWipesNothing) {
    WipeWorld w;
    AppModel& model = w.make();
    const std::string before = bytes(w.world.paths().support() / "state.json");
    // Taken after the model is made and kept to the end of the test, so the wipe below cannot get
    // the lock.
    FileLock held(w.world.paths().lockFile());
    ASSERT_TRUE(held.lock(0));
    // The number so far is the baseline: the same number after the wipe means that it ran no
    // command at all.
    const std::size_t commands = w.world.fakeRunner->commands().size();

    test::finish(model, model.wipeLinux());

    ASSERT_EQ(model.wipePhase().which, AppModel::WipePhase::Case::finished);
    const LinuxWipe::Report& report = *model.wipePhase().report;
    // The report has a single line, for the hold itself, because the wipe ends there and reaches
    // none of its other parts.
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].part, LinuxWipe::Part::hold);
    EXPECT_EQ(report.lines[0].outcome,
              LinuxWipe::Outcome::failed("Vesk for Mac is in the middle of another change to "
                                         "Vesk, so nothing was wiped. Wait a minute, then press "
                                         "Wipe again."));
    EXPECT_FALSE(report.keptData);
    EXPECT_FALSE(report.kept.has_value());
    EXPECT_FALSE(model.busy().has_value());
    EXPECT_EQ(bytes(w.world.paths().support() / "state.json"), before);
    EXPECT_EQ(w.world.fakeRunner->commands().size(), commands);
    // The confirmation is logged even though the lock then stops the wipe, and nothing follows it.
    EXPECT_THAT(w.world.appLog(), ElementsAre("Wipe Vesk's Linux: confirmed"));
    // Both steps from make() are still there, so a wipe that was turned away costs the model none
    // of its knowledge.
    EXPECT_EQ(model.steps().size(), 2u);
}

TEST(WipeFromTheAppTest, AWipeWithoutKeepingForgetsTheInstalledSystem) {
    for (bool bootOn : {true, false}) {
        SCOPED_TRACE(bootOn);
        WipeWorld w;
        AppModel& model = w.make();
        AppModelAccess(model).bootItem(bootOn ? BootItem::State::on : BootItem::State::off);
        // The choice has to be made before the wipe starts. With nothing kept, there is no copy to
        // bring back afterwards.
        model.chooseKeepData(false);

        test::finish(model, model.wipeLinux());

        ASSERT_EQ(model.wipePhase().which, AppModel::WipePhase::Case::finished);
        EXPECT_FALSE(model.wipePhase().report->nothingRemoved());
        EXPECT_FALSE(model.bringBack());
        EXPECT_FALSE(model.busy().has_value());
        EXPECT_FALSE(model.wipeDoing().has_value());
        // The state no longer says that setup is done, but it records when the wipe happened.
        EXPECT_FALSE(model.desired().setupDone);
        EXPECT_TRUE(model.desired().wipedAt.has_value());
        EXPECT_EQ(model.snapshot(), Snapshot{});
        // The boot item outlives the wipe, so its step is the one entry left when it is on. The
        // machine and stack steps go in both cases, which leaves the list empty when it is off.
        if (bootOn) {
            ASSERT_EQ(model.steps().size(), 1u);
            EXPECT_EQ(model.steps().at(SetupStep::boot),
                      StepState::done(BootItem::words(BootItem::State::on)));
        } else {
            EXPECT_TRUE(model.steps().empty());
        }
        EXPECT_THAT(w.world.appLog(), Contains("Wipe Vesk's Linux: confirmed"));
    }
}

TEST(WipeFromTheAppTest, ProgressFromAnotherThreadReachesTheModelWhileItLives) {
    WipeWorld w;
    AppModel& model = w.make();
    LinuxWipe::Progress progress = AppModelAccess(model).wipeProgress();
    // The callback is copied into the thread. The join makes sure the report has been sent before
    // the next check, so a missing value there means it is waiting for the event loop, not that it
    // is late.
    std::thread([progress] { progress(LinuxWipe::Part::containers, "Removing the containers"); })
        .join();
    EXPECT_FALSE(model.wipeDoing().has_value());
    // Running the event loop delivers the report, so the model changes on its own thread.
    test::settle(model);
    EXPECT_EQ(model.wipeDoing(), LinuxWipe::Part::containers);
    EXPECT_EQ(model.wipeSaying(), "Removing the containers");

    // A report that arrives after the model is gone is dropped.
    std::thread([progress] { progress(LinuxWipe::Part::machine, "Deleting the machine"); }).join();
    // The second report has been sent but not yet delivered when the model goes. No check follows:
    // the test passes when handling the events touches nothing of the dropped model.
    w.world.drop();
    QCoreApplication::processEvents();
}

TEST(WipeFromTheAppTest, TheBackupBeforeTheWipe) {
    struct Case {
        const char* name;
        bool lockedElsewhere;
        // True in the locked case as well, so there only the lock can be the cause of the failure.
        bool made;
    };
    const Case cases[] = {
        {"saved", false, true},
        {"the backup fails", false, false},
        {"the change lock is held elsewhere", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WipeWorld w;
        // The saved folder is expected in the Documents folder of this temporary home.
        HomeFor home(w.world.home.path());
        AppModel& model = w.make();
        const fs::path made = w.world.home.write("backups/vesk-before-wipe.dump", "dump");
        int backups = 0;
        // Only the third call, the backup, is replaced. It counts its uses and answers with either
        // a file or a reason, and the reason must come back word for word in the note and the log.
        AppModelAccess(model).updaterCalls(
            nullptr, nullptr, [&](const std::string& level) {
                ++backups;
                EXPECT_EQ(level, "before-wipe");
                return c.made ? StackUpdater::BackupResult{made, ""}
                              : StackUpdater::BackupResult{std::nullopt, "the database is not running"};
            });
        std::unique_ptr<FileLock> held;
        // The pointer belongs to this round of the loop, so the lock is given up before the next
        // case.
        if (c.lockedElsewhere) {
            held = std::make_unique<FileLock>(w.world.paths().lockFile());
            ASSERT_TRUE(held->lock(0));
        }

        test::finish(model, model.saveBackupBeforeWipe());

        EXPECT_FALSE(model.busy().has_value());
        const auto revealed = w.world.fileRevealer->revealed();
        if (c.made && !c.lockedElsewhere) {
            EXPECT_TRUE(model.backupSaved());
            // The folder is what gets shown, not the file in it. Its name is not known beforehand,
            // so the note and the log line are checked against the path the revealer was given.
            ASSERT_EQ(revealed.size(), 1u);
            const fs::path folder = revealed[0];
            EXPECT_EQ(folder.parent_path(), w.world.home.path() / "Documents");
            EXPECT_EQ(bytes(folder / "vesk-before-wipe.dump"), "dump");
            EXPECT_EQ(model.backupNote(), "Saved in Documents, in \"" +
                                              folder.filename().string() +
                                              "\": a copy of Vesk's database, with a note of how "
                                              "to put it back.");
            EXPECT_THAT(w.world.appLog(),
                        Contains("Saved a backup before wiping Vesk's Linux: " + folder.string()));
            continue;
        }
        const std::string why = c.lockedElsewhere
                                    ? "another change to Vesk is under way; try again in a minute"
                                    : "the database is not running";
        EXPECT_FALSE(model.backupSaved());
        EXPECT_TRUE(revealed.empty());
        // With the lock held elsewhere the backup is not even tried, so the count stays 0; a
        // backup that fails was tried once.
        EXPECT_EQ(backups, c.lockedElsewhere ? 0 : 1);
        EXPECT_EQ(model.backupNote(), "The backup could not be saved: " + why);
        EXPECT_THAT(w.world.appLog(),
                    Contains("The backup before wiping could not be saved: " + why));
    }
}

TEST(WipeFromTheAppTest, DeletingAKeptCopy) {
    WipeWorld w;
    AppModel& model = w.make();
    // A folder with a manifest, like a kept copy, but outside the root for kept data. Only its
    // place can be the reason for refusing it.
    const fs::path outside = w.world.home.write("elsewhere/manifest.json", "{}").parent_path();
    model.deleteKept(KeptData::Copy{outside, {}});
    ASSERT_TRUE(model.keptProblem().has_value());
    EXPECT_THAT(*model.keptProblem(), testing::StartsWith("The copy could not be deleted: "));
    // A refused deletion leaves the folder alone and writes nothing to the log.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(w.world.appLog().empty());

    const fs::path inside = KeptData(w.world.paths()).root() / "20250101-000000";
    fs::create_directories(inside);
    model.deleteKept(KeptData::Copy{inside, {}});
    // The refusal above had set a problem, so its absence here shows that a successful deletion
    // clears the old one.
    EXPECT_FALSE(model.keptProblem().has_value());
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_THAT(w.world.appLog(),
                ElementsAre("Deleted the kept copy of Vesk's data at " + inside.string()));
}

TEST(WipeFromTheAppTest, StartingAfterAWipeTakesTheWaitingCopyOnlyWhenAskedTo) {
    for (bool bringBack : {true, false}) {
        SCOPED_TRACE(bringBack);
        WipeWorld w;
        const fs::path folder = KeptData(w.world.paths()).root() / "20250101-000000";
        fs::create_directories(folder);
        // The copy is complete with its manifest before the model is made.
        KeptData::writeManifest(KeptData::Manifest{}, folder);
        AppModel& model = w.make();
        // The setup run stops at its first step, as when the check finds something.
        AppModelAccess(model).standIn(SetupStep::check, []() -> QCoro::Task<> { co_return; });
        DesiredState wiped;
        wiped.wipedAt = 1'717'200'000;
        // Saved to disk and also given to the model, because the model was made while the file
        // still held the state from WipeWorld's constructor.
        wiped.save(w.world.paths());
        AppModelAccess(model).desired(wiped);
        model.chooseBringBack(bringBack);

        test::finish(model, model.startAfterWipe());

        // The copy is there in both rounds; only the choice decides whether it is taken.
        EXPECT_EQ(model.restoreFrom().has_value(), bringBack);
        if (bringBack) {
            EXPECT_EQ(model.restoreFrom()->folder, folder);
        }
        // Setup did not finish: the wipe's time stays for the next start.
        EXPECT_TRUE(DesiredState::load(w.world.paths()).wipedAt.has_value());
    }
}

} // namespace
} // namespace wipe_from_the_app_test
} // namespace vesk
