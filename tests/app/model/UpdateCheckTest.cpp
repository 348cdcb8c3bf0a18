/*
 * Drives checkForUpdates() through its stages: bring the tools up to date, take the lock, call the
 * updater, write one log line. UpdateWorld fakes the downloads and the updater, and both append to
 * one events list, so the order across them can be compared. The tests vary what is installed, who
 * holds the lock, whether another operation is running and how the update ends; the last one lets
 * the real updater run with the release service out of reach.
 */
#include "app/model/AppModel.h"
#include "core/releases/OutcomeText.h"
#include "core/releases/ReleaseStore.h"
#include "core/setup/SetupWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace update_check_test {
namespace {

namespace fs = std::filesystem;
using test::ModelWorld;
using O = StackUpdater::Outcome;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Release numbers that compare as plain integers: the second is larger and so counts as newer. The
// first is also the release that installRelease() puts in place, as the offline test shows.
constexpr std::int64_t v = 20250131091500;
constexpr std::int64_t w = 20250301120000;

// A model whose update check sees the test's manifest and downloads and, unless told otherwise, a
// stand-in updater that records how it was called; the release service is out of reach.
struct UpdateWorld {
    ModelWorld world;
    // Downloads and updater calls in the order they happen, written as short words.
    std::vector<std::string> events;
    std::vector<ToolDownload> outdated;
    bool downloadFails = false;
    O outcome = O::UpToDate{.current = v};
    // Read in make(), so a test that wants the real updater must clear it before that call.
    bool standInUpdater = true;

    UpdateWorld() {
        const std::string body = "#!/bin/sh\nexit 0\n";
        fs::path served = world.home.write("served/lima", body, 0755);
        ToolDownload lima;
        lima.name = "lima";
        lima.version = "1.0";
        lima.url = "http://127.0.0.1:9/files/lima";
        // Taken from the very bytes that are served, so the download matches its checksum.
        lima.sha256 = test::sha256Hex(body);
        lima.layout = ToolDownload::Layout::binary;
        lima.chip = thisMac();
        outdated = {lima};
        // Only the name is looked at: once tools.json lists lima in any version, nothing is
        // outdated. The lambdas hold this, so an UpdateWorld must stay where it was built.
        world.outdatedTools = [this](const std::map<std::string, std::string>& installed) {
            return installed.contains("lima") ? std::vector<ToolDownload>() : outdated;
        };
        world.downloader->answer = [this, served](const std::string& address,
                                                  const fs::path& keepAt) {
            // Keeps what follows the last slash, so an address ending in "/files/lima" is recorded
            // as "fetch lima". It is recorded before the failure is thrown, so a failed download
            // is seen as well.
            events.push_back("fetch " + address.substr(address.rfind('/') + 1));
            if (downloadFails) {
                throw Error("The download failed.");
            }
            fs::create_directories(keepAt.parent_path());
            fs::copy_file(served, keepAt, fs::copy_options::overwrite_existing);
            return keepAt;
        };
    }

    // Saves the wished state before the model is built, then swaps in the updater. The flag passed
    // to that updater says whether a new release may be applied to the running stack or just
    // recorded.
    AppModel& make(bool setupDone = true, DesiredState::Want want = DesiredState::Want::running) {
        DesiredState desired;
        desired.setupDone = setupDone;
        desired.want = want;
        desired.save(world.paths());
        AppModel& model = world.make();
        if (standInUpdater) {
            AppModelAccess(model).updater([this](bool running) {
                events.push_back(running ? "apply" : "record only");
                return outcome;
            });
        }
        return model;
    }

    // Writes the record of installed tools with the tag of the first outdated one, as a finished
    // installation would. Call it before the check, or lima is downloaded.
    void toolsInstalled() const {
        world.home.write(fs::relative(world.paths().support() / "tools.json", world.home.path()),
                         R"({"lima": ")" + outdated[0].installedTag() + R"("})");
    }
};

TEST(UpdateCheckTest, ToolsFirstThenTheUpdaterUnderTheLockThenOneLogLine) {
    const std::string upToDate =
        "Looking for a newer Vesk: upToDate(current: Optional(20250131091500))";
    struct Case {
        const char* name;
        bool toolsInstalled;
        bool downloadFails;
        DesiredState::Want want;
        std::vector<std::string> events;
        std::vector<std::string> log;
    };
    // Failing tools do not hold back the updater: the third case logs the failure and still
    // applies. A Vesk that the person stopped gets "record only", so the check does not start it.
    const Case cases[] = {
        {"tools match", true, false, DesiredState::Want::running, {"apply"}, {upToDate}},
        {"tools.json missing",
         false,
         false,
         DesiredState::Want::running,
         {"fetch lima", "apply"},
         {"Installed lima 1.0", upToDate}},
        {"the tools fail",
         false,
         true,
         DesiredState::Want::running,
         {"fetch lima", "apply"},
         {"Download Vesk's own tools failed: The download failed.", upToDate}},
        {"Vesk stopped by the person",
         true,
         false,
         DesiredState::Want::stopped,
         {"record only"},
         {upToDate}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWorld u;
        if (c.toolsInstalled) {
            u.toolsInstalled();
        }
        u.downloadFails = c.downloadFails;
        u.world.installRelease();
        AppModel& model = u.make(true, c.want);
        // A marker text, so that a step left alone can be told from one that was done again.
        AppModelAccess(model).step(SetupStep::tools, StepState::done("earlier"));
        std::vector<std::optional<std::string>> busy;
        // Connected just before the check, so exactly two changes are expected: the words while it
        // runs, then none.
        QObject::connect(&model, &AppModel::busyChanged, [&] { busy.push_back(model.busy()); });

        test::finish(model, model.checkForUpdates());
        EXPECT_EQ(u.events, c.events);
        EXPECT_EQ(u.world.appLog(), c.log);
        EXPECT_EQ(busy, (std::vector<std::optional<std::string>>{"Looking for a newer Vesk",
                                                                 std::nullopt}));
        // A failed download leaves the step as it was before the check.
        EXPECT_EQ(model.steps().at(SetupStep::tools),
                  c.toolsInstalled || c.downloadFails
                      ? StepState::done("earlier")
                      : StepState::done(std::string(SetupWords::toolsDone)));
        EXPECT_TRUE(model.release());
        // A second lock on the same file succeeds at once, which shows that the check gave its own
        // back, also after a failed download.
        FileLock after(u.world.paths().lockFile());
        EXPECT_TRUE(after.lock(0));
    }
}

TEST(UpdateCheckTest, WhileAnotherOperationRunsOnlyTheStoreIsReadAgain) {
    for (bool settingUp : {false, true}) {
        SCOPED_TRACE(settingUp ? "a setup run" : "busy");
        UpdateWorld u;
        u.world.installRelease();
        AppModel& model = u.make();
        if (settingUp) {
            AppModelAccess(model).settingUp(true);
        } else {
            AppModelAccess(model).busy("Stopping Vesk");
        }
        // The release is on disk but the model has not read it yet. Only so does its presence
        // after the check prove that the store was read again.
        ASSERT_FALSE(model.release());
        test::finish(model, model.checkForUpdates());
        EXPECT_TRUE(u.events.empty());
        EXPECT_TRUE(u.world.appLog().empty());
        EXPECT_TRUE(model.release());
        // The check must not clear or replace the words of the operation that is already running.
        EXPECT_EQ(model.busy(),
                  settingUp ? std::nullopt : std::optional<std::string>("Stopping Vesk"));
    }
}

TEST(UpdateCheckTest, WithoutTheLockAfterSixtySecondsANewerReleaseIsOnlyRecorded) {
    UpdateWorld u;
    u.toolsInstalled();
    u.outcome = O::Waiting{.version = w};
    AppModel& model = u.make();
    // Stands for another process that holds the lock during the whole check.
    FileLock daemon(u.world.paths().lockFile());
    ASSERT_TRUE(daemon.lock(0));
    const double start = u.world.clock->now();
    test::finish(model, model.checkForUpdates());
    // Measured on the world's clock: the check waits the full sixty seconds before it goes on
    // without the lock, and then it may only record.
    EXPECT_GE(u.world.clock->now() - start, 60);
    EXPECT_EQ(u.events, std::vector<std::string>{"record only"});
    EXPECT_EQ(u.world.appLog(),
              std::vector<std::string>{"Looking for a newer Vesk: waiting(20250301120000)"});
    FileLock other(u.world.paths().lockFile());
    // Still held by the first lock, so the check neither took it nor released it.
    EXPECT_FALSE(other.lock(0));
}

// The watchdog acts on the second look in a row that finds the machine down. One look comes before
// the check and one after: if the count was kept, the second look gives an action; if the watchdog
// was started afresh, it is a first look again and gives none.
TEST(UpdateCheckTest, OnlyAnUpdateThatWentBackStartsTheWatchdogAfresh) {
    const std::vector<std::string> expected{"core", "postgres"};
    Snapshot down;
    struct Case {
        O outcome;
        std::string line;
        bool fresh;
    };
    const Case cases[] = {
        {O::RolledBack{.failed = w, .back = v, .healthyAgain = true},
         "rolledBack(failed: 20250301120000, back: Optional(20250131091500), healthyAgain: true)",
         true},
        {O::Updated{.from = v, .to = w},
         "updated(from: Optional(20250131091500), to: 20250301120000)", false},
        {O::Refused{.why = "needs a \"newer\" app"}, "refused(\"needs a \\\"newer\\\" app\")",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UpdateWorld u;
        u.toolsInstalled();
        u.outcome = c.outcome;
        AppModel& model = u.make();
        Watchdog& watchdog = AppModelAccess(model).watchdog();
        // One look with the machine down: one more makes the watchdog start it.
        EXPECT_TRUE(watchdog.decide(DesiredState::Want::running, down, expected, 0).empty());
        test::finish(model, model.checkForUpdates());
        EXPECT_EQ(u.world.appLog(),
                  std::vector<std::string>{"Looking for a newer Vesk: " + c.line});
        EXPECT_EQ(c.line, printed(c.outcome));
        // Asked for anew through the access class, so the look goes to the watchdog the model
        // holds after the check.
        std::vector<WatchdogAction> next =
            AppModelAccess(model).watchdog().decide(DesiredState::Want::running, down, expected, 1);
        EXPECT_EQ(next.empty(), c.fresh);
    }
}

TEST(UpdateCheckTest, TheRealUpdaterOfflineIsLoggedInItsPrintedForm) {
    UpdateWorld u;
    u.standInUpdater = false;
    u.toolsInstalled();
    u.world.installRelease();
    AppModel& model = u.make();
    test::finish(model, model.checkForUpdates());
    ASSERT_FALSE(u.world.appLog().empty());
    // Only the beginning is compared, because the reason after it is the network's own wording and
    // can differ between machines.
    EXPECT_THAT(
        u.world.appLog().back(),
        StartsWith("Looking for a newer Vesk: offline(current: Optional(20250131091500), why: \""));
    // A store opened afresh on the same folders must give the same status, so the model shows what
    // is on disk and not a leftover from before the check.
    EXPECT_EQ(model.updateStatus(), (ReleaseStore{u.world.paths(), ReleaseCheck::trustedKeys(),
                                                  AppInfo::version, ReleaseCheck::registries()}
                                         .status()));
}

} // namespace
} // namespace update_check_test
} // namespace vesk
