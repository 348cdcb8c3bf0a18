#include "app/views/SettingsWindow.h"
#include "app/model/AppModel.h"
#include "app/views/CheckLine.h"
#include "app/views/Defaults.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/GeneralTab.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "app/views/SwitchRow.h"
#include "app/views/UpdatesTab.h"
#include "app/views/WalkthroughPanel.h"
#include "core/host/BootDaemon.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/HomeFor.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace settings_window_test {
namespace {

// The tests write these keys straight into the defaults, so they have to equal the ones the window
// reads.
const QString tabKey = QStringLiteral("settingsTab");
const QString debugKey = QStringLiteral("debugDetails");

// Title and fix are made from the id, so "sleep" gives "Title of sleep" and "Fix sleep". They read
// result.id because the parameter has been moved from by then.
CheckResult check(std::string id, CheckResult::Level level) {
    CheckResult result;
    result.id = std::move(id);
    result.level = level;
    result.title = "Title of " + result.id;
    result.fix = "Fix " + result.id;
    return result;
}

// Facts for a desktop with plenty of everything. The sizes are shifted as 64-bit numbers, since 32
// << 30 is 34359738368 and does not fit in 32 bits. The macOS version, 15, comes back in the login
// items test below.
HostFacts desktopMac() {
    HostFacts facts;
    facts.macOSMajor = 15;
    facts.memoryBytes = std::uint64_t{32} << 30;
    facts.cpuCount = 10;
    facts.freeDiskBytes = std::uint64_t{500} << 30;
    facts.isLaptop = false;
    facts.fileVaultOn = true;
    return facts;
}

// Marks the current tab with a star, so one comparison covers which buttons exist, their order and
// which of them is current.
QStringList titles(const SettingsWindow& window) {
    QStringList out;
    for (SettingsTabButton* button : window.buttons()) {
        out << button->text() + (button->current() ? QStringLiteral("*") : QString());
    }
    return out;
}

class SettingsWindowTest : public ::testing::Test {
protected:
    // world is declared before home, so it is complete when home reads its path; the order of the
    // members matters here, not the order in this list.
    SettingsWindowTest() : home(world.models.home.path()) { Motion::setInstant(true); }
    test::ViewWorld world;
    // The login item goes to the temporary home's autostart folder.
    test::HomeFor home;
};

TEST_F(SettingsWindowTest, StoredTabPicksTheTabAndOnlyAPressWritesIt) {
    AppContext& c = world.make();
    // With a capital letter this names no tab, as the stored names are in lower case, like
    // "updates" below. The window falls back to General and must leave the stored value alone.
    world.defaults.setValue(tabKey, QStringLiteral("Backup"));
    SettingsWindow window(c);
    EXPECT_EQ(window.size(), QSize(720, 620));
    EXPECT_EQ(window.current(), SettingsTab::general);
    EXPECT_EQ(titles(window), (QStringList{"General*", "Updates", "Data Backup", "Management"}));
    EXPECT_NE(qobject_cast<GeneralTab*>(window.tabView()), nullptr);
    EXPECT_EQ(world.defaults.string(tabKey), QStringLiteral("Backup"));

    // The buttons follow the order of the titles, so 1 is Updates.
    window.buttons()[1]->click();
    EXPECT_EQ(world.defaults.string(tabKey), QStringLiteral("updates"));
    EXPECT_EQ(window.current(), SettingsTab::updates);
    EXPECT_EQ(titles(window), (QStringList{"General", "Updates*", "Data Backup", "Management"}));
    EXPECT_NE(qobject_cast<UpdatesTab*>(window.tabView()), nullptr);

    // A stored Debug tab shows only with debug details; turning them off shows General and
    // keeps the stored tab for later.
    world.defaults.setValue(tabKey, QStringLiteral("debug"));
    EXPECT_EQ(window.current(), SettingsTab::general);
    // No button is pressed from here on: the window has to follow a change in the defaults by
    // itself, adding or removing the fifth button as it goes.
    world.defaults.setBool(debugKey, true);
    EXPECT_EQ(window.current(), SettingsTab::debug);
    EXPECT_EQ(titles(window),
              (QStringList{"General", "Updates", "Data Backup", "Management", "Debug details*"}));
    world.defaults.setBool(debugKey, false);
    EXPECT_EQ(window.current(), SettingsTab::general);
    EXPECT_EQ(window.buttons().size(), 4);
    EXPECT_EQ(world.defaults.string(tabKey), QStringLiteral("debug"));
}

// Opens a check on the general tab, goes to another tab and back, and expects a new general tab
// with nothing open. State kept inside a tab is therefore lost on a switch.
TEST_F(SettingsWindowTest, ATabBecomingCurrentStartsAfresh) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    access.facts(desktopMac());
    access.checks({check("sleep", CheckResult::Level::warn)});
    SettingsWindow window(c);
    auto* general = qobject_cast<GeneralTab*>(window.tabView());
    ASSERT_NE(general, nullptr);
    ASSERT_EQ(general->checkLines().size(), 1);
    general->checkLines()[0]->button()->click();
    EXPECT_EQ(general->openCheck(), "sleep");
    // A QPointer turns null when its widget is destroyed. Comparing plain addresses would prove
    // less, since a new widget can be placed where the old one was.
    const QPointer<QWidget> before = general;

    window.buttons()[1]->click();
    window.buttons()[0]->click();
    // Widgets given to deleteLater go only when their deferred delete event is delivered. This
    // delivers those events for all objects at once.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    // The old pointer no longer points to a living tab, so it is fetched again before use.
    general = qobject_cast<GeneralTab*>(window.tabView());
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->openCheck(), std::nullopt);
    EXPECT_EQ(general->checkLines()[0]->panel(), nullptr);
}

TEST_F(SettingsWindowTest, AFileVaultChoiceScrollsTheCardsBottomIntoView) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    access.facts(desktopMac());
    // Enough above the FileVault card to put it below the fold.
    access.checks({check("sleep", CheckResult::Level::warn),
                   check("power", CheckResult::Level::warn),
                   check("disk", CheckResult::Level::stop)});
    SetupState setup;
    setup.kind = "connected";
    setup.done = true;
    access.setup(setup);
    SettingsWindow window(c);
    // show() still lays the window out and gives the scroll bar its range, but nothing appears on
    // the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QScrollBar* bar = window.scrollArea()->verticalScrollBar();
    // If the whole page fitted, the scroll checks below would say nothing, so the test stops here.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    // The choice is made in the model and not by a click on the card, so the window has to react
    // to the model's change. The events are then run before positions are read.
    c.model.chooseFileVault(FileVaultChoice::off);
    QApplication::processEvents();
    auto* card = window.tabView()->findChild<FileVaultChoiceView*>();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->guide(), nullptr);
    const QWidget* viewport = window.scrollArea()->viewport();
    // Translates the card's lower edge into the viewport's coordinates. Being equal to the
    // viewport's height means the card ends exactly at the bottom of what can be seen.
    const int bottom = card->mapTo(viewport, QPoint(0, card->height())).y();
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bottom, viewport->height());

    // Elsewhere nothing moves and the tab stays.
    window.buttons()[2]->click();
    QApplication::processEvents();
    // The scroll position of the general tab must not carry over to the next one.
    EXPECT_EQ(bar->value(), 0);
    c.model.chooseFileVault(FileVaultChoice::on);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(window.current(), SettingsTab::backup);
}

TEST_F(SettingsWindowTest, StartSwitchInstallsOrRemovesTheStartAtBootItem) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    int installs = 0;
    // Replaces the install step with a counter, so a press installs nothing. The co_return makes
    // the lambda a coroutine, which its return type requires. The counter is captured by
    // reference, so it has to outlive the work that settle waits for.
    access.standIn(SetupStep::boot, [&installs]() -> QCoro::Task<> {
        ++installs;
        co_return;
    });
    access.bootItem(BootItem::State::notLoaded);
    GeneralTab tab(c);
    EXPECT_FALSE(tab.startSwitch()->isChecked());
    EXPECT_EQ(tab.loginItemsGuide(), nullptr);

    tab.startSwitch()->click();
    test::settle(c.model);
    EXPECT_EQ(installs, 1);
    // Installing goes through the setup step only; the admin recorder is for the removal further
    // down.
    EXPECT_TRUE(world.models.admin->runs().empty());

    access.bootItem(BootItem::State::on);
    EXPECT_TRUE(tab.startSwitch()->isChecked());
    tab.startSwitch()->click();
    test::settle(c.model);
    ASSERT_EQ(world.models.admin->runs().size(), 1u);
    EXPECT_EQ(world.models.admin->runs()[0].script, BootDaemon::removeScript());
    // Still one: switching off must not run the install step again.
    EXPECT_EQ(installs, 1);

    // Switched off in Login Items: the guide shows once the facts are known.
    access.bootItem(BootItem::State::switchedOff);
    EXPECT_FALSE(tab.startSwitch()->isChecked());
    EXPECT_EQ(tab.loginItemsGuide(), nullptr);
    // The guide depends on the macOS version, which is unknown until the facts arrive; with
    // version 15 the walkthrough for 15 is expected.
    access.facts(desktopMac());
    ASSERT_NE(tab.loginItemsGuide(), nullptr);
    EXPECT_EQ(tab.loginItemsGuide()->walkthrough(), Walkthrough::loginItems(15));
}

// Turns opening at login on and off through the real entry file in the test's home, then makes the
// change fail. The switch has to show the status read back afterwards, not the position it was
// pressed to.
TEST_F(SettingsWindowTest, LoginSwitchShowsTheItemsRealStatus) {
    AppContext& c = world.make();
    {
        GeneralTab tab(c);
        EXPECT_EQ(tab.opensAtLogin(), LoginItem::Status::notRegistered);
        EXPECT_FALSE(tab.loginSwitch()->isChecked());
        tab.loginSwitch()->click();
        EXPECT_EQ(tab.opensAtLogin(), LoginItem::Status::enabled);
        EXPECT_TRUE(tab.loginSwitch()->isChecked());
        EXPECT_TRUE(tab.menuProblem()->isHidden());
        EXPECT_TRUE(std::filesystem::exists(LoginItem().entry()));
    }
    {
        // A new tab reads the status again.
        GeneralTab tab(c);
        EXPECT_TRUE(tab.loginSwitch()->isChecked());
        tab.loginSwitch()->click();
        EXPECT_FALSE(tab.loginSwitch()->isChecked());
        EXPECT_FALSE(std::filesystem::exists(LoginItem().entry()));
    }
    // The autostart folder cannot be made: the system's words, and the switch stays off.
    std::filesystem::remove_all(LoginItem::autostartFolder());
    // A plain file now has the folder's name, so the folder cannot be created. The folder had to
    // be removed first to free that name.
    world.models.home.write(".config/autostart", "in the way");
    GeneralTab tab(c);
    tab.loginSwitch()->click();
    EXPECT_FALSE(tab.loginSwitch()->isChecked());
    EXPECT_FALSE(tab.menuProblem()->isHidden());
    EXPECT_TRUE(tab.menuProblem()->text().startsWith("macOS did not change it: "))
        << tab.menuProblem()->text().toStdString();
    // The fixed words are 25 characters long, so a length above 26 means that at least two
    // characters of the system's message follow.
    EXPECT_GT(tab.menuProblem()->text().size(), 26);
}

TEST_F(SettingsWindowTest, ChecksCardApplyRowAndSections) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    access.facts(desktopMac());
    // A FileVault check alone must not bring up the checks card.
    access.checks({check("filevault", CheckResult::Level::warn)});
    GeneralTab tab(c);
    EXPECT_EQ(tab.checksCard(), nullptr);
    EXPECT_EQ(tab.addressCard(), nullptr);
    EXPECT_EQ(tab.planCard(), nullptr);

    // Of these four only sleep and power count: disk is merely informative, and filevault is left
    // out even at the stop level. That gives the 2 in the heading and the two lines.
    access.checks(
        {check("sleep", CheckResult::Level::warn), check("disk", CheckResult::Level::info),
         check("filevault", CheckResult::Level::stop), check("power", CheckResult::Level::warn)});
    ASSERT_NE(tab.checksCard(), nullptr);
    EXPECT_EQ(tab.checksHeading()->text(), QStringLiteral("Your Mac needs 2 things from you"));
    ASSERT_EQ(tab.checkLines().size(), 2);
    tab.checkLines()[0]->button()->click();
    EXPECT_NE(tab.checkLines()[0]->panel(), nullptr);
    // Opening the second line has to close the first, as only one check is open at a time.
    tab.checkLines()[1]->button()->click();
    EXPECT_EQ(tab.openCheck(), "power");
    EXPECT_EQ(tab.checkLines()[0]->panel(), nullptr);

    SetupState setup;
    setup.kind = "connected";
    access.setup(setup);
    EXPECT_NE(tab.addressCard(), nullptr);
    EXPECT_EQ(tab.planCard(), nullptr);
    setup.kind = "independent";
    setup.done = true;
    access.setup(setup);
    EXPECT_EQ(tab.addressCard(), nullptr);
    EXPECT_NE(tab.planCard(), nullptr);

    // Apply: only against a stored size that differs; off while the model is busy.
    EXPECT_TRUE(tab.applyRow()->isHidden());
    DesiredState desired = c.model.desired();
    // One more core than now and the rest unchanged, so a difference in a single part is enough to
    // show the row.
    desired.size =
        MachineSize{c.model.size().cpus + 1, c.model.size().memoryGiB, c.model.size().diskGiB};
    access.desired(desired);
    EXPECT_FALSE(tab.applyRow()->isHidden());
    EXPECT_TRUE(tab.applyButton()->isEnabled());
    access.busy("Restarting Vesk");
    EXPECT_FALSE(tab.applyButton()->isEnabled());
    access.busy(std::nullopt);
    // The stored size is still there but now equals the current one, so the row has to go again.
    desired.size = c.model.size();
    access.desired(desired);
    EXPECT_TRUE(tab.applyRow()->isHidden());
}

TEST_F(SettingsWindowTest, UpdatesTabSpinnerNoteAndButton) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    UpdatesTab tab(c);
    EXPECT_EQ(tab.version()->text(), QStringLiteral("Vesk for Mac ") + AppInfo::version);
    EXPECT_TRUE(tab.note()->isHidden());
    // The button stays off until the stored state says that setup is done, which is set just
    // below.
    EXPECT_FALSE(tab.updateNow()->isEnabled());
    EXPECT_TRUE(tab.spinner()->isHidden());

    DesiredState desired = c.model.desired();
    desired.setupDone = true;
    access.desired(desired);
    EXPECT_TRUE(tab.updateNow()->isEnabled());
    access.busy("Looking for a newer Vesk");
    EXPECT_FALSE(tab.spinner()->isHidden());
    EXPECT_FALSE(tab.updateNow()->isEnabled());
    // This begins with the same words as the text above, so the spinner must compare the whole
    // text.
    access.busy("Looking for a newer Vesk base");
    EXPECT_TRUE(tab.spinner()->isHidden());
    access.busy(std::nullopt);

    UpdateStatus status;
    status.note = "Vesk 20250301 did not come up, so the one before is back.";
    access.updateStatus(status);
    EXPECT_FALSE(tab.note()->isHidden());
    EXPECT_EQ(tab.note()->colour(), Night::soft);
    // The note stays the same; only the list of failed checks is new, and it alone changes the
    // colour.
    status.failedChecks = std::vector<std::string>{"core"};
    access.updateStatus(status);
    EXPECT_EQ(tab.note()->colour(), Night::needs);

    // Update Now: the stack's check always; the app's own update only where it is configured.
    std::vector<bool> looks;
    // Records each look at the stack and reports that it is up to date, so the presses below can
    // be counted without an update being run.
    access.updater([&looks](bool running) {
        looks.push_back(running);
        return StackUpdater::Outcome(StackUpdater::Outcome::UpToDate{.current = 1});
    });
    tab.updateNow()->click();
    test::settle(c.model);
    EXPECT_EQ(looks.size(), 1u);
    EXPECT_EQ(world.models.appUpdater->checks(), 0);
    EXPECT_TRUE(world.windows.calls.isEmpty());
    // Same press, now with the app's own updater configured: the stack count goes from 1 to 2, the
    // app's from 0 to 1, and the app is brought to the front.
    world.models.appUpdater->isConfigured = true;
    tab.updateNow()->click();
    test::settle(c.model);
    EXPECT_EQ(looks.size(), 2u);
    EXPECT_EQ(world.models.appUpdater->checks(), 1);
    EXPECT_EQ(world.windows.calls, QStringList{"activate"});
}

} // namespace
} // namespace settings_window_test
} // namespace vesk
