/*
 * Draws the settings window and its General tab for a Mac that is already set up. The fixture's
 * makeSetUp fills the model with facts, a warning, a wanted state and a failed update, so the tabs
 * have something to show. One test then moves the window from tab to tab by writing the stored tab
 * name, and grabs a picture at each stop. The other puts the General tab on a page of its own,
 * outside the window's fixed height, and provokes a problem under its login switch.
 */
#include "app/model/AppModel.h"
#include "app/views/GeneralTab.h"
#include "app/views/Motion.h"
#include "app/views/SettingsWindow.h"
#include "app/views/SwitchRow.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/HomeFor.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

// The settings window on each tab, and the General tab at its full length, drawn light and dark
// into the build folder's screens/, for people to look at.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace settings_pictures_test {
namespace {

void expectFollowsLook(const Screens::Pair& pair) {
    EXPECT_EQ(pair.light.size(), pair.dark.size());
    // The size check above has to accompany this one, because images of unequal size count as
    // different whatever they show.
    EXPECT_NE(pair.light, pair.dark);
}

CheckResult check(std::string id, CheckResult::Level level, std::string title, std::string fix) {
    CheckResult result;
    result.id = std::move(id);
    result.level = level;
    result.title = std::move(title);
    result.fix = std::move(fix);
    return result;
}

class SettingsPictures : public ::testing::Test {
protected:
    // home is built from a path that world owns, so world must stay declared before it. It also
    // means home is destroyed first.
    SettingsPictures() : home(world.models.home.path()) { Motion::setInstant(true); }

    // A Mac set up as a connected Vesk, with one thing left for the person.
    AppContext& makeSetUp() {
        AppContext& c = world.make();
        AppModelAccess access(c.model);
        HostFacts facts;
        facts.macOSMajor = 15;
        facts.memoryBytes = std::uint64_t{32} << 30;
        facts.cpuCount = 10;
        facts.freeDiskBytes = std::uint64_t{500} << 30;
        facts.isLaptop = false;
        facts.fileVaultOn = true;
        access.facts(facts);
        access.checks({check("sleep", CheckResult::Level::warn, "This Mac goes to sleep",
                             "Vesk stops while the Mac sleeps. Keep it awake.")});
        // Works on a copy of the model's present wishes, so fields not touched here keep their
        // values when the whole state is handed back.
        DesiredState desired = c.model.desired();
        desired.setupDone = true;
        // Asks for 2 GiB more memory than the model's current size and leaves the rest alone: a
        // size of 10 would become a wish for 12.
        desired.size =
            MachineSize{c.model.size().cpus, c.model.size().memoryGiB + 2, c.model.size().diskGiB};
        access.desired(desired);
        access.bootItem(BootItem::State::on);
        SetupState setup;
        setup.kind = "connected";
        setup.done = true;
        access.setup(setup);
        UpdateStatus status;
        status.note = "Vesk 20261201 did not pass its checks, so Vesk stays on the one before.";
        status.failedChecks = std::vector<std::string>{"core answers"};
        access.updateStatus(status);
        return c;
    }

    test::ViewWorld world;
    test::HomeFor home;
};

TEST_F(SettingsPictures, EveryTabInTheWindow) {
    AppContext& c = makeSetUp();
    // Stored before the window is constructed, so the window starts with debug details on when the
    // loop goes through the tabs.
    world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), true);
    SettingsWindow window(c);
    for (SettingsTab tab : SettingsTabs::all) {
        const QString raw = QString::fromUtf8(SettingsTabs::rawValue(tab).data());
        // The stored name is what selects the tab, with no click involved. The same name ends the
        // picture's file name.
        world.defaults.setValue(QStringLiteral("settingsTab"), raw);
        // Stops the test if the window did not follow at once, since the picture would otherwise
        // show one tab under another's name.
        ASSERT_EQ(window.current(), tab);
        const Screens::Pair pair = Screens::grab(window, QStringLiteral("settings-") + raw);
        EXPECT_EQ(pair.light.size(), QSize(720, 620));
        expectFollowsLook(pair);
    }
    // Draws the Updates tab a second time, now with work under way, and under its own name so the
    // idle picture is kept.
    AppModelAccess(c.model).busy("Looking for a newer Vesk");
    world.defaults.setValue(QStringLiteral("settingsTab"), QStringLiteral("updates"));
    expectFollowsLook(Screens::grab(window, QStringLiteral("settings-updates-looking")));
}

TEST_F(SettingsPictures, GeneralTabAtFullLength) {
    AppContext& c = makeSetUp();
    AppModelAccess access(c.model);
    // Replaces the switched-on login item that makeSetUp reported, so the click further down is an
    // attempt to turn it on.
    access.bootItem(BootItem::State::switchedOff);
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 24, 24, 24);
    auto* tab = new GeneralTab(c);
    column->addWidget(tab);
    // The login item cannot be written: its problem shows under the switch.
    world.models.home.write(".config/autostart", "in the way");
    tab->loginSwitch()->click();
    expectFollowsLook(Screens::grab(page, QStringLiteral("settings-general-full"), 720));
}

} // namespace
} // namespace settings_pictures_test
} // namespace vesk
