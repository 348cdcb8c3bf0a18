/*
 * Covers backups as the app offers them: when one can be made, what Back Up Now reports and what
 * may be deleted. Snapshots and the updater's answer are put in through AppModelAccess, so no
 * database is needed, while the lock and the backup files are real ones in the world's home.
 * Saving and deleting both report through backupLine() and raise backupsChanged(), whether they
 * succeed or fail.
 */
#include "tests/app/model/OperationWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::OperationWorld;
using ::testing::StartsWith;

// Each state is tried for both services, and only the flag of the listed service may rise:
// postgres decides canSaveBackup(), the core decides coreRunning(). A running postgres with health
// "starting" counts, an "unhealthy" one does not.
TEST(BackupsFromTheAppTest, TheDatabaseAndTheCoreCountOnlyRunningAndNotUnhealthy) {
    struct Case {
        const char* state;
        const char* health;
        bool counts;
    };
    const Case cases[] = {
        {"running", "healthy", true}, {"running", "", true},         {"running", "starting", true},
        {"running", "unhealthy", false}, {"restarting", "", false}, {"exited", "", false},
    };
    OperationWorld o;
    AppModel& model = o.make();
    for (const char* service : {"postgres", "core"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(service) + " " + c.state + " " + c.health);
            // A running bystander placed first catches a check that takes the first entry or any
            // running service.
            ServiceState other;
            other.service = "worker";
            other.state = "running";
            ServiceState listed;
            listed.service = service;
            listed.state = c.state;
            listed.health = c.health;
            Snapshot seen;
            seen.services = {other, listed};
            AppModelAccess(model).snapshot(seen);
            const bool database = std::string(service) == "postgres";
            EXPECT_EQ(model.canSaveBackup(), database && c.counts);
            EXPECT_EQ(model.coreRunning(), !database && c.counts);
        }
    }
    AppModelAccess(model).snapshot(Snapshot{});
    EXPECT_FALSE(model.canSaveBackup());
}

TEST(BackupsFromTheAppTest, BackUpNowSaysWhatItDidAndRaisesTheCount) {
    struct Case {
        const char* name;
        StackUpdater::BackupResult result;
        bool lockHeld;
        std::string line;
        std::string logged;
    };
    // The row with the held lock carries a successful result, so its failure can only come from
    // the lock.
    const Case cases[] = {
        {"made", {fs::path("/b/20250301-120000-by-hand.dump"), ""}, false, "Backed up.",
         "Back Up Now: /b/20250301-120000-by-hand.dump"},
        {"failed", {std::nullopt, "The database did not answer."}, false,
         "The backup could not be made: The database did not answer.",
         "Back Up Now failed: The database did not answer."},
        {"lock held", {fs::path("/b/x.dump"), ""}, true,
         std::string("The backup could not be made: ") + AppModel::anotherChange,
         std::string("Back Up Now failed: ") + AppModel::anotherChange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationWorld o;
        AppModel& model = o.make();
        // The lambda refers to the current row, so the backup has to finish within this round of
        // the loop, as finish() sees to.
        AppModelAccess(model).updaterCalls(nullptr, nullptr,
                                           [&](const std::string&) { return c.result; });
        // Plays another holder of the lock file. It lives to the end of the round, so the lock
        // stays taken throughout backUpNow().
        FileLock daemon(o.world.paths().lockFile());
        if (c.lockHeld) {
            ASSERT_TRUE(daemon.lock(0));
        }
        std::vector<std::optional<std::string>> busy;
        QObject::connect(&model, &AppModel::busyChanged, [&] { busy.push_back(model.busy()); });
        const std::int64_t looks = model.looks();
        test::finish(model, model.backUpNow());
        EXPECT_EQ(model.backupLine(), c.line);
        EXPECT_EQ(o.log(), std::vector<std::string>{c.logged});
        // Raised for failures as well, so this count says that an attempt ended, not that a backup
        // was made.
        EXPECT_EQ(model.backupsChanged(), 1);
        EXPECT_EQ(busy, (std::vector<std::optional<std::string>>{"Backing up Vesk", std::nullopt}));
        // A backup makes no look of its own.
        EXPECT_EQ(model.looks(), looks);
    }
}

TEST(BackupsFromTheAppTest, DeletingRemovesOnlyAListedBackup) {
    OperationWorld o;
    AppModel& model = o.make();
    const fs::path listed =
        o.world.home.write(fs::relative(o.world.paths().backups() / "20250301-120000-by-hand.dump",
                                        o.world.home.path()),
                           "dump");
    std::vector<DataBackup::Item> items = model.dataBackup().items();
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(items[0].url, listed);

    // Differs from the listed item in its url alone, so the refusal must come from comparing that
    // with the list.
    DataBackup::Item unlisted = items[0];
    unlisted.url = o.world.paths().support() / "state.json";
    model.deleteBackup(unlisted);
    ASSERT_TRUE(model.backupLine());
    EXPECT_THAT(*model.backupLine(), StartsWith("The backup could not be deleted: "));
    EXPECT_TRUE(fs::exists(o.world.paths().support() / "state.json"));
    // The refused deletion counts too, which is why the good one below ends at 2.
    EXPECT_EQ(model.backupsChanged(), 1);

    // Taken after the refusal, so the one new line belongs to the real deletion.
    const std::vector<std::string> before = o.log();
    model.deleteBackup(items[0]);
    EXPECT_FALSE(fs::exists(listed));
    std::vector<std::string> after = o.log();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "Deleted the backup " + listed.string());
    EXPECT_EQ(model.backupsChanged(), 2);
}

} // namespace
} // namespace vesk
