/*
 * Checks the host-check views one at a time, without a page around them: the line, the walkthrough
 * panel, the FileVault choice and the list of checks. Each test builds small check results or
 * guides, clicks the view's buttons, and reads back texts, counts and the addresses that reached
 * the world's URL opener. The FileVault view is the one that works on the model itself; the others
 * get their data and callbacks from the test.
 */
#include "app/model/AppModel.h"
#include "app/views/AmberButton.h"
#include "app/views/CheckLine.h"
#include "app/views/ChecksList.h"
#include "app/views/ChoiceCard.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"
#include "app/views/WalkthroughPanel.h"
#include "core/setup/PowerFix.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Level = CheckResult::Level;

class CheckViews : public ::testing::Test {
protected:
    // Unfolding then takes effect at once, so a panel's state can be read right after the call.
    CheckViews() { Motion::setInstant(true); }
    test::ViewWorld world;
};

// Title and fix text are the same for every id, so a test must tell results apart by id and level.
// The optional fields start empty and are filled in by the tests that need them.
CheckResult check(std::string id, Level level) {
    return CheckResult{std::move(id),
                       level,
                       "Starts after a power cut",
                       "Turn on starting after a power failure.",
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt};
}

// Four steps, which the panel numbers 1 to 4. The address can be replaced by one that does not
// parse, to see that the settings button then opens nothing.
Walkthrough guide(std::string url = std::string(Walkthrough::energyURL)) {
    return Walkthrough{
        "Start after a power cut", {"One", "Two", "Three", "Four"}, "Open Energy", std::move(url)};
}

TEST_F(CheckViews, CheckLineShowsFixTextOrGuideButtonAndUnfoldsTheGuideOnToggle) {
    AppContext& context = world.make();
    // A warn line with a guide: no fix text, "Fix…", and the toggle flips it open.
    int toggles = 0;
    int fixes = 0;
    // The first callback is for the fix and the second for the toggle; the two counters would show
    // it if they were swapped.
    CheckLine line(
        check("power", Level::warn), guide(), false, [&] { ++fixes; }, [&] { ++toggles; },
        context.desktop);
    EXPECT_EQ(line.fixLabel(), nullptr);
    ASSERT_NE(line.button(), nullptr);
    EXPECT_EQ(line.button()->text(), QStringLiteral("Fix…"));
    EXPECT_EQ(line.button()->accessibleDescription(),
              QStringLiteral("Shows how to change it, under this line"));
    EXPECT_EQ(line.icon()->accessibleName(), QStringLiteral("Needs you"));
    EXPECT_EQ(line.panel(), nullptr);
    line.button()->click();
    EXPECT_EQ(toggles, 1);
    // The click was only counted through the callback. The test now opens the line itself.
    line.setOpen(true);
    EXPECT_EQ(line.button()->text(), QStringLiteral("Close"));
    ASSERT_NE(line.panel(), nullptr);
    EXPECT_FALSE(line.panel()->isHidden());
    // The fix button, the note about the password and the settings button. The fix button is there
    // because the line passed its fix callback on to the panel.
    ASSERT_EQ(line.panel()->actions().size(), 3);
    line.panel()->fixButton()->click();
    EXPECT_EQ(fixes, 1);
    line.setOpen(false);
    EXPECT_EQ(line.panel(), nullptr);
    EXPECT_EQ(line.button()->text(), QStringLiteral("Fix…"));

    // A warn line without a guide says what to do and has no button; so does a stop line, which
    // keeps its fix text even with a guide.
    CheckLine bare(check("sleep", Level::warn), std::nullopt, true, {}, {}, context.desktop);
    EXPECT_NE(bare.fixLabel(), nullptr);
    EXPECT_EQ(bare.button(), nullptr);
    EXPECT_EQ(bare.panel(), nullptr);
    CheckLine stop(check("power", Level::stop), guide(), false, {}, {}, context.desktop);
    EXPECT_NE(stop.fixLabel(), nullptr);
    EXPECT_NE(stop.button(), nullptr);
    CheckLine fine(check("macos", Level::ok), std::nullopt, false, {}, {}, context.desktop);
    EXPECT_EQ(fine.icon()->accessibleName(), QStringLiteral("Fine"));
    EXPECT_EQ(fine.icon()->colour(), Night::good);
}

TEST_F(CheckViews, WalkthroughPanelOffersFixItForMeOrOneAmberButtonAndOpensOnlyRealAddresses) {
    AppContext& context = world.make();
    int fixes = 0;
    // Same guide as the plain panel below except for its address; the fix callback is what adds
    // the button and its note.
    WalkthroughPanel withFix(guide(), context.desktop, nullptr, [&] { ++fixes; });
    ASSERT_EQ(withFix.actions().size(), 3);
    ASSERT_NE(qobject_cast<AmberButton*>(withFix.actions()[0]), nullptr);
    EXPECT_EQ(withFix.fixButton()->text(), QStringLiteral("Fix It for Me"));
    EXPECT_EQ(withFix.fixButton()->toolTip().toStdString(), std::string(PowerFix::help));
    EXPECT_EQ(qobject_cast<NightLabel*>(withFix.actions()[1])->text(),
              QStringLiteral("Asks for your Mac's password once."));
    // With a fix on offer the settings button gives up its amber look, so the panel has a single
    // amber button. Without one, as below, the settings button takes it.
    EXPECT_EQ(qobject_cast<AmberButton*>(withFix.actions()[2]), nullptr);
    ASSERT_EQ(withFix.numbers().size(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* number = qobject_cast<NightLabel*>(withFix.numbers()[i]);
        EXPECT_EQ(number->text(), QString::number(i + 1));
        EXPECT_EQ(number->width(), 16);
        EXPECT_TRUE(number->alignment() & Qt::AlignRight);
    }
    withFix.settingsButton()->click();
    EXPECT_EQ(world.models.urlOpener->opened(),
              std::vector<std::string>{std::string(Walkthrough::energyURL)});

    WalkthroughPanel plain(guide("not an address"), context.desktop);
    ASSERT_EQ(plain.actions().size(), 1);
    EXPECT_NE(qobject_cast<AmberButton*>(plain.settingsButton()), nullptr);
    EXPECT_EQ(plain.fixButton(), nullptr);
    plain.settingsButton()->click();
    // Both panels share one URL opener. The count is still 1 from the first panel, so the click
    // with the bad address added nothing.
    EXPECT_EQ(world.models.urlOpener->opened().size(), 1u);
}

TEST_F(CheckViews, FileVaultChoiceMarksTheMacsStateSelectsTheChoiceAndGuidesWhileTheyDiffer) {
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    // Facts and choice are both emptied first, to show that the view marks neither card when it
    // knows nothing.
    access.facts(std::nullopt);
    DesiredState none = context.model.desired();
    none.fileVault = std::nullopt;
    access.desired(none);

    FileVaultChoiceView view(context.model, context.desktop);
    ASSERT_EQ(view.cards().size(), 2);
    for (ChoiceCard* card : view.cards()) {
        EXPECT_FALSE(card->hasBadge());
        EXPECT_FALSE(card->selected());
    }
    EXPECT_EQ(view.guide(), nullptr);

    HostFacts facts;
    facts.fileVaultOn = true;
    access.facts(facts);
    view.cards()[1]->click();
    // Widgets given up with deleteLater() go when an event loop gets to them, and none runs here.
    // Sending these events by hand removes them now, so the lookups below do not find old ones.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(view.cards().size(), 2);
    // The badge marks what the Mac has and the selection marks what the person chose. Here the Mac
    // is on, the first card, and the choice is off, the second, so the two marks sit on different
    // cards.
    EXPECT_TRUE(view.cards()[0]->hasBadge());
    EXPECT_FALSE(view.cards()[0]->selected());
    EXPECT_FALSE(view.cards()[1]->hasBadge());
    EXPECT_TRUE(view.cards()[1]->selected());
    ASSERT_NE(view.guide(), nullptr);
    EXPECT_EQ(view.guide()->objectName(), QStringLiteral("filevault-walkthrough"));
    EXPECT_EQ(view.guide()->walkthrough(), Walkthrough::fileVault(FileVaultChoice::off));
    // Just the settings button: this guide comes without a fix.
    EXPECT_EQ(view.guide()->actions().size(), 1);

    // Choosing what the Mac already has ends the difference, and the guide goes with it.
    view.cards()[0]->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.guide(), nullptr);
    EXPECT_TRUE(view.cards()[0]->selected());
}

TEST_F(CheckViews, ChecksListBlocksButtonsAndDisclosuresFollowTheChecks) {
    AppContext& context = world.make();
    CheckResult memory = check("memory", Level::stop);
    memory.actionTitle = "Read more";
    memory.actionURL = "https://vesk.invalid/memory";
    memory.moreTitle = "Why";
    memory.more = "Vesk needs eight.";
    CheckResult sleep = check("sleep", Level::warn);
    // A title with no address gives no button, and neither does the title with an unusable address
    // on "place" below. Only "memory" has both parts.
    sleep.actionTitle = "Open Settings";
    sleep.moreTitle = "Why";
    sleep.more = "Asleep means offline.";
    CheckResult place = check("place", Level::info);
    place.actionTitle = "Open";
    place.actionURL = "not an address";
    // Text without a title gives no disclosure, as there would be nothing to click on.
    place.more = "No title.";
    const CheckResult macos = check("macos", Level::ok);

    ChecksList list({macos, memory, sleep, place}, context.desktop);
    // The fine check gets no block of its own, and the others keep the order they were given in.
    EXPECT_EQ(list.blocks(), (QStringList{"memory", "sleep", "place"}));
    ASSERT_NE(list.actionButton("memory"), nullptr);
    EXPECT_EQ(list.actionButton("sleep"), nullptr);
    EXPECT_EQ(list.actionButton("place"), nullptr);
    EXPECT_EQ(list.more("place"), nullptr);
    ASSERT_NE(list.more("memory"), nullptr);
    ASSERT_NE(list.more("sleep"), nullptr);

    list.actionButton("memory")->click();
    EXPECT_EQ(world.models.urlOpener->opened(),
              std::vector<std::string>{"https://vesk.invalid/memory"});

    list.more("memory")->header()->click();
    EXPECT_TRUE(list.more("memory")->isOpen());
    // Each disclosure opens and closes by itself. openIds() follows both, from memory and sleep
    // down to sleep alone.
    EXPECT_FALSE(list.more("sleep")->isOpen());
    list.more("sleep")->header()->click();
    EXPECT_EQ(list.openIds(), (QSet<QString>{"memory", "sleep"}));
    list.more("memory")->header()->click();
    EXPECT_EQ(list.openIds(), QSet<QString>{"sleep"});

    EXPECT_FALSE(list.everything()->isOpen());
    const auto marks =
        list.everything()->content()->findChildren<SymbolView*>(QStringLiteral("symbol"));
    // The full list includes the fine check that has no block, so four results give four marks.
    // They stand in the given order: macos first with its checkmark, then the stopped memory
    // check.
    ASSERT_EQ(marks.size(), 4);
    EXPECT_EQ(marks[0]->symbol(), QStringLiteral("checkmark"));
    EXPECT_EQ(marks[1]->symbol(), QStringLiteral("xmark.circle"));

    // With no results the list still has its closing section, only with nothing in it.
    ChecksList empty({}, context.desktop);
    EXPECT_TRUE(empty.blocks().isEmpty());
    EXPECT_TRUE(empty.everything()->content()->findChildren<SymbolView*>().isEmpty());
}

} // namespace
} // namespace vesk
