/*
 * Builds the backup, management and debug tabs of the settings as real widgets over a model that
 * lives in a test home, and checks them against files on disk and state in the model. A test first
 * makes the context from the fixture's world, then puts files or model state in place, builds a
 * tab and presses its buttons. AppModelAccess feeds state straight into the model, and the tab is
 * expected to follow without being rebuilt. Where a press starts work in the model, test::settle
 * has to run before the results are read.
 */
#include "app/model/AppModel.h"
#include "app/views/AddressRow.h"
#include "app/views/AmberButton.h"
#include "app/views/BackupTab.h"
#include "app/views/ChecksList.h"
#include "app/views/DebugTab.h"
#include "app/views/KeptChoices.h"
#include "app/views/LinuxRows.h"
#include "app/views/LogsView.h"
#include "app/views/ManagementTab.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "core/foundation/Files.h"
#include "core/host/HostCheck.h"
#include "core/stack/StackFiles.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/HomeFor.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns and line feeds as they are on disk, so two reads can be
// compared byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Presses the button whose text matches exactly, after checking that Cancel is the box's default.
// The ASSERT leaves only this helper when the box is null, so the calling test runs on. It returns
// straight after the click because an answered question is dropped by its owner and the box should
// not be touched again.
void answer(QMessageBox* box, const QString& text) {
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text) {
            b->click();
            QApplication::processEvents();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Builds one container's state from the parts these tests vary. Health defaults to empty and the
// exit code to 0, so a plain running container needs just a name and a state.
ServiceState service(const char* name, const char* state, const char* health = "",
                     std::int64_t exitCode = 0) {
    return ServiceState(name, "", state, health, "", exitCode);
}

class SettingsTabs : public ::testing::Test {
protected:
    // The constructor runs before the test body, so the setting is in force before a tab is built.
    SettingsTabs() { Motion::setInstant(true); }

    // Takes a full path below the test's home and cuts it down to the part under it, which is what
    // home.write expects. A path outside the home would turn into one starting with "..".
    fs::path write(const fs::path& file, const std::string& bytes = "x") {
        return world.models.home.write(fs::relative(file, world.models.home.path()), bytes);
    }
    // A kept copy folder with its manifest, as a wipe that kept the data leaves it.
    fs::path keptCopy(const std::string& stamp, double savedAt) {
        // The folder's name and the manifest's savedAt are set separately, so a caller has to keep
        // them in step: "20250304-120000" goes with 1741089600, which is noon UTC on 4 March 2025.
        // The dump is written first, so the folder is there when the manifest is added.
        const fs::path folder = KeptData(world.models.paths()).root() / stamp;
        write(folder / "db.dump", "dump");
        KeptData::Manifest manifest;
        manifest.savedAt = savedAt;
        KeptData::writeManifest(manifest, folder);
        return folder;
    }

    // Has to stay above home, whose initialiser reads a path out of it. Members are destroyed in
    // reverse order, so home also goes away while the world still exists.
    test::ViewWorld world;
    // The person's Documents folder, where backups saved before a wipe go, inside the test's home.
    test::HomeFor home{world.models.home.path()};
};

// Puts one backup of each kind on disk, dated one day apart from 1 to 5 March, and expects them
// newest first. The order of creation is the reverse of the expected list, so a list left in that
// order would fail.
TEST_F(SettingsTabs, BackupListShowsEveryKindFromTheDisk) {
    AppContext& c = world.make();
    const fs::path backups = world.models.paths().backups();
    // 2000 bytes make this row read "2 KB", counting 1000 bytes to the KB. The other dumps hold
    // one or four bytes, so that text can come from this row alone.
    const fs::path auto1 = write(backups / "20250301-120000.dump", std::string(2000, 'a'));
    const fs::path byHand = write(backups / "20250302-120000-by-hand.dump");
    const fs::path beforeWipe = write(backups / "20250303-120000-before-wipe.dump");
    const fs::path kept = keptCopy("20250304-120000", 1741089600);
    // A backup in Documents is listed by its folder and not by the dump inside, hence the parent
    // path.
    const fs::path documents =
        write(world.models.home.path() / "Documents/Vesk backup 2025-03-05 12.00/db.dump")
            .parent_path();
    // A sixth candidate that must be left out: the list is still expected to hold five items.
    write(backups / ".hidden.dump");

    BackupTab tab(c);
    const std::vector<DataBackup::Item>& items = tab.items();
    // Stops the test here if the count is off, since the lines below index up to 4.
    ASSERT_EQ(items.size(), 5U);
    EXPECT_EQ(items[0].url, documents);
    EXPECT_EQ(items[0].kind, DataBackup::Kind::documents);
    EXPECT_EQ(items[1].url, kept);
    EXPECT_EQ(items[1].kind, DataBackup::Kind::fullCopy);
    EXPECT_EQ(items[2].url, beforeWipe);
    EXPECT_EQ(items[2].kind, DataBackup::Kind::beforeRemoving);
    EXPECT_EQ(items[3].url, byHand);
    EXPECT_EQ(items[3].kind, DataBackup::Kind::byHand);
    EXPECT_EQ(items[4].url, auto1);
    EXPECT_EQ(items[4].kind, DataBackup::Kind::automatic);
    // isHidden reads the widget's own hidden flag. The tab is not shown in this test, so isVisible
    // would be false for its children whatever the tab decided.
    EXPECT_TRUE(tab.emptyLine()->isHidden());
    EXPECT_EQ(tab.lastLine()->text(),
              QString::fromStdString(DataBackup::lastLine(items[0])));
    EXPECT_FALSE(tab.moreInfo()->isOpen());

    // Each row shows its kind's words and its size.
    QStringList texts;
    for (NightLabel* label : tab.moreInfo()->content()->findChildren<NightLabel*>()) {
        texts << label->text();
    }
    // Walking allCases means that a kind added later fails here until the test puts a backup of
    // that kind on disk.
    for (DataBackup::Kind kind : DataBackup::Kind::allCases()) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(kind.words().data(), kind.words().size())));
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("2 KB")));

    // The row buttons share their index with items(), so 3 is the backup made by hand.
    tab.showButton(3)->click();
    EXPECT_EQ(world.models.fileRevealer->revealed(), std::vector<fs::path>{byHand});
}

// Presses the same delete button twice, first answering Cancel and then confirming. Newest first
// puts the older backup at index 1, so a mix-up of rows would remove the wrong file and show in
// the two exists checks.
TEST_F(SettingsTabs, DeleteAsksAndRemovesOnlyTheListedBackup) {
    AppContext& c = world.make();
    const fs::path backups = world.models.paths().backups();
    const fs::path older = write(backups / "20250301-120000-by-hand.dump");
    const fs::path newer = write(backups / "20250302-120000-by-hand.dump");
    BackupTab tab(c);
    ASSERT_EQ(tab.items().size(), 2U);

    tab.deleteButton(1)->click();
    ASSERT_TRUE(tab.deleting());
    EXPECT_EQ(tab.deleting()->url, older);
    ASSERT_NE(tab.question(), nullptr);
    // "The backup from " is 16 characters long; what follows it is not compared.
    EXPECT_EQ(tab.question()->text().left(16), QStringLiteral("The backup from "));
    answer(tab.question(), QStringLiteral("Cancel"));
    EXPECT_FALSE(tab.deleting());
    EXPECT_EQ(tab.question(), nullptr);
    EXPECT_TRUE(fs::exists(older));
    // Cancel must not announce a change either, so the model's counter is still at zero.
    EXPECT_EQ(c.model.backupsChanged(), 0);

    tab.deleteButton(1)->click();
    answer(tab.question(), QStringLiteral("Delete the Backup"));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(newer));
    EXPECT_FALSE(tab.deleting());
    // There is no settle here: the file and its row are expected to be gone as soon as the
    // question is answered.
    ASSERT_EQ(tab.items().size(), 1U);
    EXPECT_EQ(tab.items()[0].url, newer);
}

TEST_F(SettingsTabs, ANewBackupShowsWhenTheModelSaysTheListChanged) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    // The button is off without a running postgres, and a press on it would then do nothing.
    access.snapshot(Snapshot{true, true, {service("postgres", "running", "healthy")}});
    BackupTab tab(c);
    EXPECT_TRUE(tab.items().empty());
    EXPECT_FALSE(tab.emptyLine()->isHidden());
    EXPECT_EQ(tab.lastLine()->text(), QStringLiteral("No backup yet"));

    const fs::path made = world.models.paths().backups() / "20250305-140700-by-hand.dump";
    bool spunWhileBusy = false;
    access.updaterCalls(nullptr, nullptr, [&](const std::string&) {
        write(made, "dump");
        return StackUpdater::BackupResult{made, ""};
    });
    // The busy state is over by the time settle returns, so it has to be observed from inside the
    // signal. This is connected after the tab was built, and Qt calls slots in connection order,
    // so handlers the tab connected in its constructor have already run. Each signal sent while
    // busy overwrites the flag, so the last one counts.
    QObject::connect(&c.model, &AppModel::busyChanged, &tab, [&] {
        if (c.model.busy()) {
            spunWhileBusy = !tab.spinner()->isHidden() && !tab.backUpButton()->isEnabled();
        }
    });
    tab.backUpButton()->click();
    test::settle(c.model);
    EXPECT_TRUE(spunWhileBusy);
    EXPECT_TRUE(tab.spinner()->isHidden());
    ASSERT_EQ(tab.items().size(), 1U);
    EXPECT_EQ(tab.items()[0].url, made);
    EXPECT_EQ(tab.lastLine()->text(),
              QStringLiteral("Last backup: ") +
                  QString::fromStdString(DataBackup::stampWords(tab.items()[0].date)));
    EXPECT_EQ(tab.backupLine()->text(), QStringLiteral("Backed up."));
    EXPECT_FALSE(tab.backupLine()->isHidden());
}

TEST_F(SettingsTabs, BackUpNowFollowsTheDatabaseAndTheBusyWords) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    BackupTab tab(c);
    // No database: off, with the reason on hover.
    EXPECT_FALSE(tab.backUpButton()->isEnabled());
    EXPECT_EQ(tab.backUpButton()->toolTip(),
              QStringLiteral("Vesk is not running, so a backup cannot be made now."));
    EXPECT_TRUE(tab.spinner()->isHidden());

    // Health is left empty here: a running postgres is enough to turn the button on.
    access.snapshot(Snapshot{true, true, {service("postgres", "running")}});
    EXPECT_TRUE(tab.backUpButton()->isEnabled());
    EXPECT_TRUE(tab.backUpButton()->toolTip().isEmpty());

    // Only a backup turns the wheel; any operation turns the button off.
    for (const auto& [busy, spins] : std::vector<std::pair<std::string, bool>>{
             {"Backing up Vesk", true}, {"Restarting Vesk", false}, {"Backing up", false}}) {
        // The third case is a shortened form of the first. It must not turn the wheel, so matching
        // only the start of the busy words would fail here.
        access.busy(busy);
        EXPECT_EQ(!tab.spinner()->isHidden(), spins) << busy;
        EXPECT_FALSE(tab.backUpButton()->isEnabled()) << busy;
    }
    // No busy words means idle, and both the wheel and the button must come back without a new
    // snapshot.
    access.busy(std::nullopt);
    EXPECT_TRUE(tab.spinner()->isHidden());
    EXPECT_TRUE(tab.backUpButton()->isEnabled());
}

TEST_F(SettingsTabs, OwnAddressFieldFillsFromTheSettingsAndSaves) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    // The address is stored before the tab exists, because the field is expected to be filled as
    // soon as the tab is built.
    StackFiles::setPublicAddress(std::string("https://vesk.pat.example"), world.models.paths());
    {
        ManagementTab tab(c);
        EXPECT_EQ(tab.addressField()->text(), QStringLiteral("https://vesk.pat.example"));
        EXPECT_EQ(tab.addressField()->placeholderText(), QStringLiteral("https://"));
        // Only the end is compared, since the text has more in front of the bracket than this test
        // is about.
        EXPECT_TRUE(tab.addressText()->text().endsWith(
            QStringLiteral("). Vesk's own address is Not connected.")));
        access.relayAddress("https://pat.quayside.example");
        EXPECT_TRUE(tab.addressText()->text().endsWith(
            QStringLiteral("Vesk's own address is https://pat.quayside.example.")));

        access.busy("Restarting Vesk");
        EXPECT_FALSE(tab.saveButton()->isEnabled());
        access.busy(std::nullopt);
        ASSERT_TRUE(tab.saveButton()->isEnabled());

        // An empty field clears the own address.
        tab.addressField()->clear();
        tab.saveButton()->click();
        test::settle(c.model);
        // Clearing has to remove the setting: the expected result is no value, not an address that
        // is an empty string.
        EXPECT_EQ(StackFiles::publicAddress(world.models.paths()), std::nullopt);
        EXPECT_TRUE(tab.addressProblem()->isHidden());
    }
    // The first tab was destroyed with its block, so the empty field here comes from the stored
    // settings and not from a widget that was cleared.
    ManagementTab again(c);
    EXPECT_TRUE(again.addressField()->text().isEmpty());
}

// Saves addresses that contain a line feed, carriage return, tab or other control character and
// expects the settings file to stay byte for byte the same. With a line break written through, the
// rest of the text would stand on a line of its own, as VESK_PORT=1 does in the first case.
TEST_F(SettingsTabs, AnAddressWithAControlCharacterNeverReachesTheSettings) {
    AppContext& c = world.make();
    // A good address is stored first, so the comparison also shows that a refused one does not
    // wipe it.
    StackFiles::setPublicAddress(std::string("https://vesk.pat.example"), world.models.paths());
    const fs::path env = world.models.paths().stackEnv();
    const std::string before = readAll(env);
    ManagementTab tab(c);
    // The \x01 stands at the end of its literal because a hex escape takes in the hex digits that
    // follow it.
    for (const char* typed : {"https://evil.example\nVESK_PORT=1", "https://evil.example\rX=1",
                              "https://a.example\x01", "vesk.example\tb"}) {
        tab.addressField()->setText(QString::fromUtf8(typed));
        tab.saveButton()->click();
        test::settle(c.model);
        EXPECT_EQ(readAll(env), before) << typed;
        EXPECT_FALSE(tab.addressProblem()->isHidden()) << typed;
        EXPECT_FALSE(tab.addressProblem()->text().isEmpty()) << typed;
        // The typed text stays for correcting.
        EXPECT_EQ(tab.addressField()->text(), QString::fromUtf8(typed));
    }
}

TEST_F(SettingsTabs, KeptCopyCardShowsTheOldestCopy) {
    AppContext& c = world.make();
    {
        ManagementTab tab(c);
        // With nothing kept there is no card at all, not merely a hidden one.
        EXPECT_EQ(tab.keptCard(), nullptr);
    }
    const fs::path older = keptCopy("20250101-090000", 1735722000);
    keptCopy("20261216-201400", 1797452040);
    ManagementTab tab(c);
    ASSERT_NE(tab.keptRow(), nullptr);
    // Two copies are on disk by now, yet only one row may exist.
    EXPECT_EQ(tab.findChildren<KeptRow*>().size(), 1);
    tab.keptRow()->showButton()->click();
    EXPECT_EQ(world.models.fileRevealer->revealed(), std::vector<fs::path>{older});

    // Deleting it from its row brings the next copy into the card.
    tab.keptRow()->deleteButton()->click();
    // The question belongs to the row here, whereas in the backup tab it belongs to the tab.
    answer(tab.keptRow()->question(), QStringLiteral("Delete the copy"));
    QApplication::processEvents();
    EXPECT_FALSE(fs::exists(older));
    // The row is asked for again, not kept in a variable, because the earlier one stood for the
    // copy just deleted.
    ASSERT_NE(tab.keptRow(), nullptr);
    tab.keptRow()->showButton()->click();
    EXPECT_EQ(world.models.fileRevealer->revealed().back(),
              KeptData(c.model.paths()).root() / "20261216-201400");
}

TEST_F(SettingsTabs, SupportWorkingFromPressUntilTheReportReturns) {
    AppContext& c = world.make();
    ManagementTab tab(c);
    bool workingWhileReporting = false;
    // The "or" keeps a true once it was seen, so a later note change that arrives after the work
    // has ended cannot erase it.
    QObject::connect(&c.model, &AppModel::supportNoteChanged, &tab,
                     [&] { workingWhileReporting = workingWhileReporting || tab.working(); });
    tab.supportRow()->button()->click();
    // Read before the event loop runs again, so the press itself must set the working state.
    EXPECT_TRUE(tab.working());
    EXPECT_FALSE(tab.supportRow()->button()->isEnabled());
    test::settle(c.model);
    EXPECT_TRUE(workingWhileReporting);
    EXPECT_FALSE(tab.working());
    EXPECT_TRUE(tab.supportRow()->button()->isEnabled());
    EXPECT_TRUE(c.model.supportNote().has_value());
}

TEST_F(SettingsTabs, DebugTabLinesServicesAndButtons) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    Machine::Status status;
    status.running = true;
    status.cpus = 4;
    status.memoryGiB = 7.5;
    access.machineStatus(status);
    access.bootItem(BootItem::State::switchedOff);

    DebugTab tab(c);
    // A missing line gives a readable word in the failure message, where using the null pointer
    // would end the whole run.
    auto value = [&](const char* name) {
        DebugLine* line = tab.line(QString::fromUtf8(name));
        return line ? line->value().toStdString() : std::string("(no line)");
    };
    // Memory is shown in whole gigabytes, so 7.5 reads as 8.
    EXPECT_EQ(value("Machine"), "running, 4 cores, 8 GB");
    EXPECT_EQ(tab.machine(), QStringLiteral("running, 4 cores, 8 GB"));
    EXPECT_EQ(value("Start at boot"), "switched off in Login Items");
    EXPECT_EQ(value("Vesk's page"), "http://127.0.0.1:8420/");
    EXPECT_EQ(value("Relay address"), "none");
    EXPECT_EQ(value("This Mac on the network"), "none");
    EXPECT_EQ(value("Release"), "no release yet");
    EXPECT_EQ(value("Vesk for Mac"), AppInfo::version);
    EXPECT_TRUE(tab.line(QStringLiteral("Machine"))->valueLabel()->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    // The same status is sent again with its cores and memory still set, and the line must drop
    // both once the machine has stopped.
    status.running = false;
    access.machineStatus(status);
    EXPECT_EQ(value("Machine"), "stopped");

    // Host facts not read yet: no Remote Login line; once read, its line and button.
    EXPECT_TRUE(tab.remoteLoginRow()->isHidden());
    HostFacts facts;
    facts.remoteLoginOn = false;
    access.facts(facts);
    EXPECT_FALSE(tab.remoteLoginRow()->isHidden());
    EXPECT_EQ(value("Remote Login (SSH)"), "off");
    tab.sharingButton()->click();
    EXPECT_EQ(world.models.urlOpener->opened().back(), HostCheck::sharingSettingsURL);

    // One line per container, in the snapshot's order.
    access.snapshot(Snapshot{true, true,
                             {service("postgres", "running", "healthy"), service("core", "exited", "", 1),
                              service("migrate", "exited", "", 0)}});
    // findChildren returns siblings in the order they were added, so comparing by index checks the
    // snapshot's order too.
    const QList<StatusRow*> rows = tab.services()->findChildren<StatusRow*>();
    ASSERT_EQ(rows.size(), 3);
    // The word is not just the state: postgres is running but shows its health, and of the two
    // exited containers core, with code 1, keeps "exited" while migrate, with code 0, reads
    // "done".
    EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("postgres: healthy"));
    EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("core: exited"));
    EXPECT_EQ(rows[2]->accessibleName(), QStringLiteral("migrate: done"));

    // The core down: no container terminal, also when idle; no release: no apply, no go-back.
    EXPECT_FALSE(tab.terminalButton()->isEnabled());
    EXPECT_TRUE(tab.applyButton()->isHidden());
    EXPECT_TRUE(tab.goBackButton()->isHidden());
    // This snapshot holds core alone, so the terminal button does not need the other containers.
    access.snapshot(Snapshot{true, true, {service("core", "running")}});
    EXPECT_TRUE(tab.terminalButton()->isEnabled());

    EXPECT_NE(tab.linuxRow(), nullptr);
    EXPECT_NE(tab.checks(), nullptr);
    ASSERT_NE(tab.logs(), nullptr);
    EXPECT_TRUE(tab.logs()->follow());
    EXPECT_EQ(tab.logs()->height(), 320);
}

// The counterpart to the hidden buttons above: with a release in the model before the tab is
// built, apply is there and enabled, and a busy model turns it off.
TEST_F(SettingsTabs, DebugTabReleaseButtons) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    access.release(StackRelease::decode(test::ReleasePayload::guarded().dump()));
    // The release is dereferenced below, so a payload that failed to decode has to stop the test
    // here.
    ASSERT_TRUE(c.model.release());
    DebugTab tab(c);
    EXPECT_EQ(tab.line(QStringLiteral("Release"))->value(),
              QString::fromStdString(c.model.release()->name()));
    EXPECT_FALSE(tab.applyButton()->isHidden());
    EXPECT_TRUE(tab.applyButton()->isEnabled());
    access.busy("Restarting Vesk");
    EXPECT_FALSE(tab.applyButton()->isEnabled());
}

} // namespace
} // namespace vesk
