/*
 * Checks the menu window, the actions behind it and the menu bar label against a model whose state
 * the tests set directly. Clicks land in recorders that note each call, and window openings are
 * noted by the world's own recorder, so most checks compare a list of words. Several tests keep
 * one menu or label open while the state changes, so it must have followed the model by the time
 * the setter returns. The last test is plain geometry and needs no fixture.
 */
#include "app/views/MenuView.h"
#include "app/model/AppModel.h"
#include "app/views/MenuBarLabel.h"
#include "app/views/Motion.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace menu_view_test {
namespace {

// Each call appends one word, so a comparison with the list checks order and count together: a row
// that fired twice would show its word twice. The words are this class's own and can differ from
// the method names, as "restart" does for restartAll.
class RecordingActions final : public MenuActions {
public:
    void start() override { calls << "start"; }
    void stop() override { calls << "stop"; }
    void restartAll() override { calls << "restart"; }
    void openVeskAddress() override { calls << "openVesk"; }
    void updateNow() override { calls << "updateNow"; }
    void checkForUpdates() override { calls << "checkForUpdates"; }
    void goBack() override { calls << "goBack"; }
    void applyOwnStack() override { calls << "applyOwnStack"; }
    void openLinuxTerminal() override { calls << "linuxTerminal"; }
    void openContainerTerminal() override { calls << "containerTerminal"; }
    void repairNow() override { calls << "repair"; }
    QStringList calls;
};

class RecordingQuit final : public QuitDecision {
public:
    void requestQuit() override { ++asked; }
    // A count rather than a flag, so that a doubled request fails the check for exactly one.
    int asked = 0;
};

std::string service(const char* name) {
    return std::string(R"({"Service":")") + name + R"(","State":"running","Health":"healthy"})";
}

// The services are written as a JSON array and read through ServiceState::parseList, so the tests
// get their service list from the parser and not from hand-filled fields.
Snapshot healthy() {
    return {true, true,
            ServiceState::parseList("[" + service("core") + "," + service("keyproxy") + "," +
                                    service("postgres") + "," + service("worker") + "]")};
}

// The length is passed on because a string_view need not end in a null character.
QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

class MenuViewTest : public ::testing::Test {
protected:
    MenuViewTest() : context(world.make()), model(context.model), access(model) {
        Motion::setInstant(true);
    }

    // Starts from the model's current desired state, so fields not set here keep their values. It
    // can be called again within a test to change only what is wanted: RowActions goes from
    // stopped to running that way.
    void setUp(DesiredState::Want want = DesiredState::Want::running) {
        DesiredState desired = model.desired();
        desired.setupDone = true;
        desired.want = want;
        access.desired(desired);
        access.snapshot(healthy());
    }

    void debug(bool on) { world.defaults.setBool(words(AppWords::debugDetailsKey), on); }

    // Flattens the menu into a list that shows rows and dividers in order. A row with a button
    // gives the button's text; a row without one gives its raw value, which is why "address" and
    // "network" appear in lower case in the expected lists.
    QStringList layout(const MenuView& menu) const {
        QStringList rows;
        for (const MenuView::Entry& entry : menu.entries()) {
            // The divider flag belongs to the entry that follows the line, so the dash goes in
            // before that entry's own text. A quit entry with the flag set gives "—" and then
            // "Quit Vesk for Mac".
            if (entry.divider) {
                rows << "—";
            }
            QPushButton* button = menu.button(entry.row);
            rows << (button ? button->text() : QString::fromLatin1(entry.row.rawValue()));
        }
        return rows;
    }

    // Declaration order matters here: world makes the context, context supplies the model, and
    // access is built on the model.
    test::ViewWorld world;
    AppContext& context;
    AppModel& model;
    AppModelAccess access;
    RecordingActions actions;
    RecordingQuit quit;
};

TEST_F(MenuViewTest, RowsAndDividersFollowTheState) {
    MenuView menu(context, actions, quit);
    EXPECT_EQ(layout(menu), (QStringList{"Settings…", "—", "Quit Vesk for Mac"}));
    EXPECT_EQ(menu.headlineText(), "Not set up yet");
    EXPECT_EQ(menu.captionText(), words(AppWords::story));
    // Before setup is done, an error must not raise the banner.
    access.lastError("broke");
    EXPECT_FALSE(menu.banner());

    debug(true);
    EXPECT_EQ(layout(menu), (QStringList{"Settings…", "—", "Logs…", "—", "Quit Vesk for Mac"}));

    // The error is removed before the healthy state is set, so the headline and caption below are
    // read without it.
    access.lastError(std::nullopt);
    setUp();
    debug(false);
    EXPECT_EQ(menu.headlineText(), "Vesk is running");
    EXPECT_EQ(menu.captionText(), "All good");
    EXPECT_FALSE(menu.spinning());
    EXPECT_EQ(layout(menu),
              (QStringList{"address", "network", "—", "Open Vesk", "Stop Vesk", "Restart Vesk",
                           "Update Now", "Settings…", "—", "Quit Vesk for Mac"}));
    EXPECT_TRUE(menu.button(MenuRow::openVesk)->isEnabled());
    EXPECT_EQ(menu.button(MenuRow::openVesk)->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(menu.button(MenuRow::updateNow)->toolTip(), "Up to date");

    debug(true);
    // Debug rows and the boot item change are checked in one list. Compared with the list above,
    // the new entries are "Fix…" in a group of its own and the seven rows from "Logs…" to "Copy
    // Vesk's Local Address".
    access.bootItem(BootItem::State::switchedOff);
    EXPECT_EQ(layout(menu), (QStringList{"address",
                                         "network",
                                         "—",
                                         "Fix…",
                                         "—",
                                         "Open Vesk",
                                         "Stop Vesk",
                                         "Restart Vesk",
                                         "Update Now",
                                         "Settings…",
                                         "—",
                                         "Logs…",
                                         "Open Linux Terminal",
                                         "Terminal in Vesk's Container",
                                         "Check for a Newer Vesk",
                                         "Apply Vesk's Stack File",
                                         "Go Back to the Previous Vesk",
                                         "Copy Vesk's Local Address",
                                         "—",
                                         "Quit Vesk for Mac"}));

    // The busy text becomes the headline word for word, and rows that act on the stack are
    // disabled while it lasts.
    access.busy("Stopping Vesk");
    EXPECT_EQ(menu.headlineText(), "Stopping Vesk");
    EXPECT_TRUE(menu.spinning());
    EXPECT_FALSE(menu.button(MenuRow::stopOrStart)->isEnabled());
    EXPECT_FALSE(menu.button(MenuRow::openVesk)->isEnabled());
}

TEST_F(MenuViewTest, StopAsksAndOnlyTheDestructiveAnswerStops) {
    setUp();
    MenuView menu(context, actions, quit);
    // The click has to return with the question still open. A question that blocked until answered
    // would hold the test at this line.
    menu.button(MenuRow::stopOrStart)->click();
    ASSERT_NE(menu.stopQuestion(), nullptr);
    EXPECT_TRUE(actions.calls.isEmpty());
    QMessageBox* question = menu.stopQuestion();
    EXPECT_EQ(question->text(), words(AppWords::stopQuestion));
    EXPECT_EQ(question->informativeText(), words(AppWords::stopMeans));
    // With Cancel as the default button, pressing Return does not stop Vesk.
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Cancel));
    question->button(QMessageBox::Cancel)->click();
    EXPECT_TRUE(actions.calls.isEmpty());

    menu.button(MenuRow::stopOrStart)->click();
    // The question is fetched again from the menu, since the pointer above belongs to the one
    // already cancelled. The confirming button is found by its role, so the test does not depend
    // on its wording.
    for (QAbstractButton* button : menu.stopQuestion()->buttons()) {
        if (menu.stopQuestion()->buttonRole(button) == QMessageBox::DestructiveRole) {
            button->click();
        }
    }
    EXPECT_EQ(actions.calls, QStringList{"stop"});
}

TEST_F(MenuViewTest, RowActions) {
    setUp(DesiredState::Want::stopped);
    debug(true);
    MenuView menu(context, actions, quit);
    // With Vesk wanted stopped, the same row starts it at once and asks nothing, so "start" is
    // already in the list.
    menu.button(MenuRow::stopOrStart)->click();
    menu.button(MenuRow::updateNow)->click();
    menu.button(MenuRow::checkNewerVesk)->click();
    menu.button(MenuRow::linuxTerminal)->click();
    menu.button(MenuRow::quit)->click();
    EXPECT_EQ(actions.calls,
              (QStringList{"start", "updateNow", "checkForUpdates", "linuxTerminal"}));
    // Quitting goes to the separate quit decision, which is why the list of actions above has no
    // word for it.
    EXPECT_EQ(quit.asked, 1);

    // This row is in the menu because debug was switched on above. The expected address is built
    // from the model's port, so no port number is fixed here.
    menu.button(MenuRow::copyLocalAddress)->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("http://127.0.0.1:%1/").arg(model.port()));

    // Open Vesk waits for the stack's own setup: while it is unfinished it opens the setup window.
    setUp();
    SetupState unfinished;
    unfinished.done = false;
    access.setup(unfinished);
    actions.calls.clear();
    menu.button(MenuRow::openVesk)->click();
    EXPECT_TRUE(actions.calls.isEmpty());
    EXPECT_EQ(world.windows.calls, (QStringList{"open setup", "activate"}));
    // With no setup state at all, the row opens the address again: an absent state does not count
    // as unfinished.
    access.setup(std::nullopt);
    menu.button(MenuRow::openVesk)->click();
    EXPECT_EQ(actions.calls, QStringList{"openVesk"});
}

TEST_F(MenuViewTest, SettingsOpenAtATabOrTheSetupWindow) {
    MenuView menu(context, actions, quit);
    // Setup is not done yet, so the setup window opens instead, but the requested tab is stored
    // all the same.
    menu.openSettings(SettingsTab::general);
    EXPECT_EQ(world.defaults.string("settingsTab"), "general");
    setUp();
    // Opening settings from the row names no tab, so the stored one must survive the click.
    world.defaults.setValue("settingsTab", "backup");
    menu.button(MenuRow::settings)->click();
    EXPECT_EQ(world.defaults.string("settingsTab"), "backup");
    EXPECT_EQ(world.windows.calls,
              (QStringList{"open setup", "activate", "open settings", "activate"}));
}

TEST_F(MenuViewTest, UpdateNowChecksTheAppOnlyWhereItUpdatesItself) {
    setUp();
    // The real actions are used here instead of the recorder, to see what they do to the model,
    // the updater and the windows.
    ModelMenuActions modelActions(model, world.windows, world.models.appUpdater);
    modelActions.updateNow();
    // The stack's check is under way in both cases.
    EXPECT_EQ(model.busy(), std::optional<std::string>("Looking for a newer Vesk"));
    test::settle(model);
    EXPECT_EQ(world.models.appUpdater->checks(), 0);
    EXPECT_TRUE(world.windows.calls.isEmpty());

    // Once the app's updater is configured, the same call also runs its check and brings the app
    // forward. The stack's check runs as before.
    world.models.appUpdater->isConfigured = true;
    modelActions.updateNow();
    EXPECT_EQ(model.busy(), std::optional<std::string>("Looking for a newer Vesk"));
    test::settle(model);
    EXPECT_EQ(world.models.appUpdater->checks(), 1);
    EXPECT_EQ(world.windows.calls, QStringList{"activate"});
}

TEST_F(MenuViewTest, LabelOpensSetupWhenItShould) {
    bool toolMode = false;
    // The lambda holds toolMode by reference, so changing the variable below changes what the
    // label is told on its next question.
    MenuBarLabel label(context, nullptr, [&toolMode] { return toolMode; });
    EXPECT_EQ(label.symbol(), "v.circle");
    EXPECT_EQ(label.text(), "Vesk: Not set up yet");

    toolMode = true;
    label.appear();
    EXPECT_TRUE(world.windows.calls.isEmpty());
    toolMode = false;
    label.appear();
    EXPECT_EQ(world.windows.calls, (QStringList{"open setup", "activate"}));

    setUp();
    EXPECT_EQ(label.symbol(), "v.circle.fill");
    EXPECT_EQ(label.text(), "Vesk: Vesk is running");
    world.windows.calls.clear();
    // With setup done and accounts present, a request to show setup leads to the settings window.
    access.accounts(AIAccounts{true, true, false, false});
    Q_EMIT world.events.showSetup();
    EXPECT_EQ(world.windows.calls, (QStringList{"open settings", "activate"}));

    // The stack's setup state arriving unfinished opens setup; later changes do not.
    world.windows.calls.clear();
    SetupState state;
    state.done = false;
    access.setup(state);
    EXPECT_EQ(world.windows.calls, (QStringList{"open setup", "activate"}));
    state.done = true;
    access.setup(state);
    state.done = false;
    access.setup(state);
    // The list was not cleared after the first opening, so a size of two means that its pair of
    // calls is still the only one.
    EXPECT_EQ(world.windows.calls.size(), 2);
}

TEST(MenuBarLabelPlace, UnderTheIconOrAtTheCursorOnScreen) {
    const QRect screen(0, 0, 1000, 800);
    const QSize menu(320, 400);
    // The menu is centred under the icon: the icon's middle is 500 + 10 = 510, less half the
    // menu's width of 320 gives 350, and the top is the icon's lower edge at 24.
    EXPECT_EQ(MenuBarLabel::menuPlace(QRect(500, 0, 20, 24), menu, screen, {}), QPoint(350, 24));
    // Centring would give 990 - 160 = 830 and run past the right edge, so x is held at 1000 - 320
    // = 680.
    EXPECT_EQ(MenuBarLabel::menuPlace(QRect(980, 0, 20, 24), menu, screen, {}), QPoint(680, 24));
    // Below the icon the menu would reach 800 + 400, beyond the screen, so it goes above: 776 -
    // 400 = 376.
    EXPECT_EQ(MenuBarLabel::menuPlace(QRect(500, 776, 20, 24), menu, screen, {}), QPoint(350, 376));
    // Without an icon rectangle the cursor's position becomes the menu's top left corner.
    EXPECT_EQ(MenuBarLabel::menuPlace(std::nullopt, menu, screen, QPoint(100, 100)),
              QPoint(100, 100));
}

} // namespace
} // namespace menu_view_test
} // namespace vesk
