/*
 * Draws three settings tabs from data laid down beforehand: files in a temporary home, and model
 * state set through AppModelAccess. Each test fills the home or the model, builds a tab, wraps it
 * in a TabFrame and grabs a picture in both looks. Backup and Management first draw the bare tab
 * inside a block of its own, so that it is gone before the files are written and a second tab is
 * built over them. The fixture's write and keptCopy make those files, and service shortens the
 * container lists.
 */
#include "app/model/AppModel.h"
#include "app/views/BackupTab.h"
#include "app/views/ChecksList.h"
#include "app/views/DebugTab.h"
#include "app/views/ManagementTab.h"
#include "app/views/Motion.h"
#include "core/stack/StackFiles.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/HomeFor.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The Backup, Management and Debug tabs of the settings window, each in a frame like the
// window's scrolling tab area, drawn light and dark into the build folder's screens/.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace settings_tabs_pictures_test {
namespace {

namespace fs = std::filesystem;

// The settings window's tab area: a column 720 wide, 24 inside the edge, 16 between cards.
struct TabFrame {
    QWidget window;
    QVBoxLayout* column;
    // The layout makes the tab a child of window, so the frame owns the tab from here on and
    // deletes it when it goes out of scope. Callers keep only a borrowed pointer.
    explicit TabFrame(QWidget* tab) : column(new QVBoxLayout(&window)) {
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addWidget(tab);
        column->addStretch(1);
    }
};

void expectFollowsLook(const Screens::Pair& pair) {
    EXPECT_EQ(pair.light.size(), pair.dark.size());
    EXPECT_NE(pair.light, pair.dark);
}

class SettingsTabsPictures : public ::testing::Test {
protected:
    SettingsTabsPictures() { Motion::setInstant(true); }

    // Callers pass full paths from the world's folders, while the home's own write takes a path
    // inside the home. A file at home/Documents/x is therefore passed on as Documents/x.
    fs::path write(const fs::path& file, const std::string& bytes) {
        return world.models.home.write(fs::relative(file, world.models.home.path()), bytes);
    }
    // Lays down one kept copy: a folder named by the stamp, a small dump and a manifest. The size
    // goes into the manifest only, so a copy can claim 1'200'000'000 bytes while the dump on disk
    // holds four.
    fs::path keptCopy(const std::string& stamp, double savedAt, std::int64_t bytes) {
        const fs::path folder = KeptData(world.models.paths()).root() / stamp;
        write(folder / "db.dump", "dump");
        KeptData::Manifest manifest;
        manifest.savedAt = savedAt;
        manifest.database = {"database", "database.dump", bytes, std::string(64, '0')};
        KeptData::writeManifest(manifest, folder);
        return folder;
    }

    test::ViewWorld world;
};

// Fills the positions of ServiceState that these pictures don't need, so the lists below read as
// name, state, health and exit code.
ServiceState service(const char* name, const char* state, const char* health = "",
                     std::int64_t exitCode = 0) {
    return ServiceState(name, "", state, health, "", exitCode);
}

TEST_F(SettingsTabsPictures, Backup) {
    AppContext& c = world.make();
    test::HomeFor home(world.models.home.path());
    {
        auto* tab = new BackupTab(c);
        TabFrame frame(tab);
        tab->moreInfo()->setOpen(true);
        expectFollowsLook(Screens::grab(frame.window, QStringLiteral("settings-backup-empty"), 720));
    }
    const fs::path backups = world.models.paths().backups();
    // The sizes are spread widely, 482'000 bytes here, then 51'000 and 950, so the list shows
    // amounts of different magnitude.
    write(backups / "20261214-031500.dump", std::string(48'200'000 / 100, 'a'));
    write(backups / "20261215-201100-by-hand.dump", std::string(51'000, 'b'));
    write(backups / "20261216-091400-before-wipe.dump", std::string(950, 'c'));
    // The number is the save time in seconds and agrees with the stamp read as UTC: it lies 36'900
    // seconds into its day, which is 10:15:00.
    keptCopy("20261216-101500", 1797416100, 1'200'000'000);
    // This one lies in a dated folder under Documents, away from the backups folder used above.
    write(world.models.home.path() / "Documents/Vesk backup 2026-12-16 10.20/db.dump",
          std::string(3000, 'd'));
    AppModelAccess access(c.model);
    access.snapshot(Snapshot{true, true, {service("postgres", "running", "healthy")}});
    access.busy("Backing up Vesk");
    // A second tab is built after the files and the model state are in place, so it starts from
    // them and nothing has to be refreshed.
    auto* tab = new BackupTab(c);
    TabFrame frame(tab);
    tab->moreInfo()->setOpen(true);
    expectFollowsLook(Screens::grab(frame.window, QStringLiteral("settings-backup-list"), 720));
    access.busy(std::nullopt);
}

TEST_F(SettingsTabsPictures, Management) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    {
        auto* tab = new ManagementTab(c);
        TabFrame frame(tab);
        expectFollowsLook(Screens::grab(frame.window, QStringLiteral("settings-management"), 720));
    }
    // Written after the first picture, which shows the tab without a public address, and before
    // the second tab is built.
    StackFiles::setPublicAddress(std::string("https://vesk.pat.example"), world.models.paths());
    // Two copies with stamps far apart give the tab a list to show rather than a single entry.
    keptCopy("20250101-090000", 1735722000, 2'300'000'000);
    keptCopy("20261216-201400", 1797452040, 2'400'000'000);
    access.relayAddress("https://pat.quayside.example");
    auto* tab = new ManagementTab(c);
    TabFrame frame(tab);
    // Set while the tab already exists, so the picture also depends on the tab following a change
    // in the model.
    access.notes(std::nullopt, std::nullopt, std::nullopt,
                 "The report is in a new email to support.");
    expectFollowsLook(Screens::grab(frame.window, QStringLiteral("settings-management-kept"), 720));
    // A refused address under the field.
    tab->addressField()->setText(QStringLiteral("ftp://vesk.pat.example"));
    tab->saveButton()->click();
    // Lets the model finish what the click started. Without it the picture could be taken before
    // the refusal appears.
    test::settle(c.model);
    expectFollowsLook(
        Screens::grab(frame.window, QStringLiteral("settings-management-problem"), 720));
}

TEST_F(SettingsTabsPictures, Debug) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    Machine::Status status;
    status.running = true;
    status.cpus = 4;
    // A fraction, so the picture shows how the tab writes a memory size that is not whole.
    status.memoryGiB = 7.5;
    access.machineStatus(status);
    access.bootItem(BootItem::State::on);
    access.relayAddress("https://pat.quayside.example");
    // The sample release is written out as text and read back through decode, so the tab gets a
    // release made by the real reader rather than one filled in by hand.
    access.release(StackRelease::decode(test::ReleasePayload::guarded().dump()));
    HostFacts facts;
    facts.remoteLoginOn = true;
    access.facts(facts);
    using Level = CheckResult::Level;
    // One check each at ok, warn and info. Only the last fills the two values after its advice, a
    // button's words and the settings address it opens.
    access.checks({
        {"macos", Level::ok, "macOS 15.2", "", {}, {}, {}, {}},
        {"memory", Level::warn, "16 GB of memory", "Vesk runs best with 24 GB or more.", {}, {},
         {}, {}},
        {"power", Level::info, "Starts again after a power cut: off",
         "Turn it on so Vesk comes back by itself.", "Open Energy Settings",
         "x-apple.systempreferences:com.apple.Energy", {}, {}},
    });
    // The five services cover the cases a reader must tell apart: running and healthy, still
    // starting, running but unhealthy, ended with code 0, and ended with code 1. The last two
    // share the state exited and differ only in that code.
    access.snapshot(Snapshot{true,
                             true,
                             {service("postgres", "running", "healthy"),
                              service("core", "running", "starting"),
                              service("worker", "running", "unhealthy"),
                              service("migrate", "exited", "", 0),
                              service("mailer", "exited", "", 1)}});
    auto* tab = new DebugTab(c);
    TabFrame frame(tab);
    expectFollowsLook(Screens::grab(frame.window, QStringLiteral("settings-debug"), 720));
}

} // namespace
} // namespace settings_tabs_pictures_test
} // namespace vesk
