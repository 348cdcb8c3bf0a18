/*
 * Presses keys and buttons in the wipe pages and rows, then checks what they show and what the
 * model or the recorded window calls hold. AppModelAccess sets phases, busy words and notes by
 * hand, mostly after a view is built, so the checks also prove that views follow the model. Steps
 * that delete something go through a question box, which the answer helper finds and clicks. Each
 * test makes its context once, first, and builds its views from it.
 */
#include "app/model/AppModel.h"
#include "app/views/DataChoice.h"
#include "app/views/KeptChoices.h"
#include "app/views/LinuxRows.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/WipeView.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace wipe_views_test {
namespace {

using Phase = AppModel::WipePhase;
using Part = LinuxWipe::Part;

class WipeViews : public ::testing::Test {
protected:
    // Without animations a change is complete when the next line checks it.
    WipeViews() { Motion::setInstant(true); }

    AppContext& context() { return world.make(); }
    void debugDetails(bool on) {
        world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), on);
    }
    // Shows a widget as an active window, so that its shortcuts answer.
    static void activate(QWidget& widget) {
        widget.show();
        widget.activateWindow();
        // An ASSERT leaves only the function it stands in, so after a failure here the test itself
        // still goes on. It also needs a function that returns void.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    }

    // A member of the fixture, so it outlives the views, which are locals of a test body and refer
    // to its model and windows.
    test::ViewWorld world;
};

// The question a view opened, answered with the button of the given text.
void answer(QMessageBox* box, const QString& text) {
    ASSERT_NE(box, nullptr);
    // Checked on each answered question: both Return and Escape must land on Cancel, so a stray
    // key cannot confirm a deletion.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    for (QAbstractButton* b : box->buttons()) {
        // Buttons are found by their exact text, so a change of wording must be made here too.
        // Falling out of the loop means that no button had it.
        if (b->text() == text) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

TEST_F(WipeViews, ReturnAndEscapeOnlyEverCancel) {
    AppContext& c = context();
    // Erasing is chosen and the word typed, so the erase button is enabled. That is the state in
    // which a misdirected Return would do the most harm.
    c.model.chooseKeepData(false);
    int closed = 0;
    // The callback only counts and does not close the page, so one page can take all four keys.
    WipeConfirm page(c.model, c.defaults, [&] { ++closed; });
    activate(page);
    page.wordField()->setFocus();
    QTest::keyClicks(page.wordField(), QStringLiteral("WIPE"));
    ASSERT_TRUE(page.eraseButton()->isEnabled());
    QTest::keyClick(page.wordField(), Qt::Key_Return);
    EXPECT_EQ(closed, 1);
    // Qt tells the main Return key from the keypad's Enter, so each needs its own check.
    QTest::keyClick(page.wordField(), Qt::Key_Enter);
    EXPECT_EQ(closed, 2);
    // A focused button could take Return as a press; even here the key has to cancel.
    page.eraseButton()->setFocus();
    QTest::keyClick(page.eraseButton(), Qt::Key_Return);
    EXPECT_EQ(closed, 3);
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_EQ(closed, 4);
    // Still at the question and not busy: none of the four keys started a wipe.
    EXPECT_EQ(c.model.wipePhase().which, Phase::Case::confirm);
    EXPECT_FALSE(c.model.busy());
}

TEST_F(WipeViews, EraseFollowsTheWordAndKeepNeedsNone) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    WipeConfirm page(c.model, c.defaults, [] {});
    // Keep: no word, "Save and Remove" at once.
    EXPECT_TRUE(page.keepCard()->selected());
    // The page is never shown, so isVisible would be false for each widget. isHidden tells whether
    // a widget was hidden on purpose.
    EXPECT_FALSE(page.saveAndRemoveButton()->isHidden());
    EXPECT_TRUE(page.saveAndRemoveButton()->isEnabled());
    EXPECT_TRUE(page.eraseButton()->isHidden());
    // The row around the field is what gets hidden; the field itself would not report it.
    EXPECT_TRUE(page.wordField()->parentWidget()->isHidden());

    page.eraseCard()->click();
    EXPECT_FALSE(c.model.keepData());
    EXPECT_TRUE(page.saveAndRemoveButton()->isHidden());
    EXPECT_EQ(page.eraseCard()->titleColour(), SystemColour::red);
    EXPECT_EQ(page.eraseCard()->findChildren<NightLabel*>().front()->colour(), SystemColour::red);
    EXPECT_EQ(page.keepCard()->titleColour(), Night::ink);
    // Case and outer spaces are forgiven, so " wipe " counts, but an inner space or an extra
    // character does not. Keep "WIPE" last: it stays in the field, and the checks below need it
    // there.
    for (const auto& [typed, on] : std::vector<std::pair<QString, bool>>{{"", false},
                                                                         {"WIP", false},
                                                                         {"WIPE!", false},
                                                                         {"WI PE", false},
                                                                         {" wipe ", true},
                                                                         {"WIPE", true}}) {
        page.wordField()->setText(typed);
        EXPECT_EQ(page.eraseButton()->isEnabled(), on) << typed.toStdString();
    }
    // The right word is still typed, so only the busy model can be what disables the button.
    access.busy("Saving a backup of Vesk");
    EXPECT_FALSE(page.eraseButton()->isEnabled());
    // Switching cards keeps the word.
    page.keepCard()->click();
    // The model is still busy, which holds back the buttons of the keep card as well.
    EXPECT_FALSE(page.saveAndRemoveButton()->isEnabled());
    EXPECT_FALSE(page.backupButton()->isEnabled());
    page.eraseCard()->click();
    EXPECT_EQ(page.wordField()->text(), QStringLiteral("WIPE"));
}

TEST_F(WipeViews, DebugDetailsShowTheListsAndLongWords) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    WipeConfirm page(c.model, c.defaults, [] {});
    EXPECT_TRUE(page.lists().isEmpty());
    EXPECT_TRUE(page.keepCard()->detail().startsWith("First, Vesk for Mac saves a checked copy"));
    EXPECT_EQ(page.backupNote()->text(),
              QStringLiteral("Vesk is not running, so no database copy can be made now."));
    debugDetails(true);
    ASSERT_EQ(page.lists().size(), 2);
    // Used only to work out the expected lists from the same paths; nothing is wiped.
    const LinuxWipe wipe(c.model.paths());
    // The first list is what goes and the second what stays. The flag passed follows the chosen
    // card: true while keeping, false once erasing is chosen below.
    EXPECT_EQ(page.lists()[0]->lines().size(), qsizetype(wipe.goes(std::nullopt, true).size()));
    EXPECT_EQ(page.keepCard()->detail(),
              QString::fromStdString(KeptData(c.model.paths()).keepDetail()));
    EXPECT_EQ(page.eraseCard()->detail(), QString::fromUtf8(KeptData::wipeDetail));
    page.eraseCard()->click();
    // The lists are fetched again after the click instead of reusing earlier pointers, and counted
    // before they are indexed.
    ASSERT_EQ(page.lists().size(), 2);
    EXPECT_EQ(page.lists()[1]->lines().size(), qsizetype(wipe.stays(false).size()));
    EXPECT_TRUE(page.backupButton()->parentWidget()->isHidden());

    page.keepCard()->click();
    access.backupNote("Saved to Documents.", true);
    EXPECT_EQ(page.backupNote()->text(), QStringLiteral("Saved to Documents."));
    EXPECT_EQ(page.backupNote()->colour(), Night::ink);
}

TEST_F(WipeViews, WindowFollowsThePhaseAndStartsVesk) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    WipeView view(c);
    view.show();
    EXPECT_NE(qobject_cast<WipeConfirm*>(view.page()), nullptr);
    // Remembered to prove later that the window takes a new height for the next page, while its
    // width stays fixed.
    const int confirmHeight = view.height();

    access.wipe(Phase::wiping(), Part(Part::keepData), "Saving the database");
    // No event loop runs in the test, so events posted by the phase change are delivered here
    // before the page and its height are read.
    QApplication::sendPostedEvents();
    ASSERT_NE(qobject_cast<WipeProgress*>(view.page()), nullptr);
    // Each part's row is found by the part's name and its state by the name of a child. With
    // keepData running, hold comes before it and is done, while machine comes after it and is
    // waiting.
    EXPECT_EQ(view.page()->findChild<QWidget*>("hold")->findChild<QWidget*>("done")->objectName(),
              "done");
    EXPECT_NE(view.page()->findChild<QWidget*>("keepData")->findChild<QWidget*>("running"),
              nullptr);
    EXPECT_NE(view.page()->findChild<QWidget*>("keepData")->findChild<NightLabel*>("saying"),
              nullptr);
    EXPECT_NE(view.page()->findChild<QWidget*>("machine")->findChild<QWidget*>("waiting"), nullptr);
    EXPECT_EQ(view.width(), WipeView::windowWidth);
    EXPECT_NE(view.height(), confirmHeight);

    LinuxWipe::Report report;
    // The kept copy in the report is what makes the page offer its button to show the copy.
    report.keptData = true;
    report.kept = c.model.paths().home() / "kept";
    for (Part part : Part::parts(true)) {
        report.lines.emplace_back(part, LinuxWipe::Outcome::removed("done"));
    }
    access.wipe(Phase::finished(report));
    QApplication::sendPostedEvents();
    // The page is asked for anew, since each phase has a page of its own type.
    auto* shown = qobject_cast<WipeReport*>(view.page());
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->showCopyButton(), nullptr);
    EXPECT_EQ(shown->nextButton()->text(), QStringLiteral("Start Vesk"));
    // Forgets earlier calls, so the list below holds just what Return caused, in order: the wipe
    // window closes before setup opens.
    world.windows.calls.clear();
    QTest::keyClick(shown, Qt::Key_Return);
    EXPECT_EQ(world.windows.calls, (QStringList{"close wipe", "open setup", "activate"}));
}

TEST_F(WipeViews, ReportButtonsByOutcome) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    LinuxWipe::Report keepFailed;
    // A failed copy is the case for "Try again". That button is not the default, so Return does
    // not trigger it, and with no copy kept there is none to show.
    keepFailed.lines = {{Part::hold, LinuxWipe::Outcome::removed("held")},
                        {Part::keepData, LinuxWipe::Outcome::failed("No room for the copy.")}};
    access.wipe(Phase::finished(keepFailed));
    WipeReport tryAgain(
        c.model, {}, keepFailed, [] {}, [] {});
    EXPECT_EQ(tryAgain.nextButton()->text(), QStringLiteral("Try again"));
    EXPECT_FALSE(tryAgain.nextButton()->isDefault());
    EXPECT_EQ(tryAgain.showCopyButton(), nullptr);
    // Switches to erasing first, so that finding keepData true after the click proves the button
    // itself went back to keeping.
    c.model.chooseKeepData(false);
    tryAgain.nextButton()->click();
    EXPECT_EQ(c.model.wipePhase().which, Phase::Case::confirm);
    EXPECT_TRUE(c.model.keepData());

    LinuxWipe::Report partly;
    // A failure in another part than the copy gives "Wipe again" instead.
    partly.lines = {{Part::hold, LinuxWipe::Outcome::failed("Another change holds the lock.")}};
    WipeReport again(
        c.model, {}, partly, [] {}, [] {});
    EXPECT_EQ(again.nextButton()->text(), QStringLiteral("Wipe again"));
    EXPECT_TRUE(again.nextButton()->isEnabled());
    access.busy("Starting Vesk");
    EXPECT_FALSE(again.nextButton()->isEnabled());
}

TEST_F(WipeViews, RemoveSectionOpensTheWipeWindow) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    RemoveSection section(c.model, world.windows);
    EXPECT_FALSE(section.button()->isEnabled());
    // Gives the section something to remove. A folder made on disk does not announce itself, so
    // refresh has to look again before the button is enabled.
    std::filesystem::create_directories(LinuxWipe(c.model.paths()).colimaFolders().front());
    section.refresh();
    EXPECT_TRUE(section.button()->isEnabled());
    access.busy("Starting Vesk");
    EXPECT_FALSE(section.button()->isEnabled());
    access.busy(std::nullopt);
    // Leaves an old report in the model. The click must return to the question, or the window
    // would open on that report.
    access.wipe(Phase::finished(LinuxWipe::Report{}));
    section.button()->click();
    EXPECT_EQ(c.model.wipePhase().which, Phase::Case::confirm);
    EXPECT_EQ(world.windows.calls, (QStringList{"open wipe", "activate"}));
}

TEST_F(WipeViews, KeptRowDeletesOnlyAfterTheQuestion) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    KeptData::Copy copy;
    copy.folder = KeptData(c.model.paths()).root() / "20261216-201400";
    copy.manifest.savedAt = 1797452040;
    KeptRow row(c.model, c.desktop, copy);
    EXPECT_TRUE(row.problem()->isHidden());
    // The click returns while its question is still open, and the box is then reached through
    // question(). A question that blocked until answered would stop the test here.
    row.deleteButton()->click();
    std::filesystem::create_directories(copy.folder);
    answer(row.question(), QStringLiteral("Cancel"));
    EXPECT_TRUE(std::filesystem::exists(copy.folder));
    // Asks again from the start; the earlier Cancel must not stand in the way of a second try.
    row.deleteButton()->click();
    answer(row.question(), QStringLiteral("Delete the copy"));
    EXPECT_FALSE(std::filesystem::exists(copy.folder));
    EXPECT_FALSE(c.model.keptProblem());
    // The four notes are, in order, for the kept copy, the earlier Vesk, Linux and support. The
    // tests below each fill the place that their own row shows.
    access.notes("The copy could not be deleted.", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(row.problem()->isHidden());
    EXPECT_EQ(row.problem()->colour(), SystemColour::red);
}

TEST_F(WipeViews, LeftoverStartsFreshOnlyThroughTheQuestion) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    int kept = 0;
    int fresh = 0;
    LeftoverChoice choice(
        c.model, Leftover::Found{}, [&] { ++kept; }, [&] { ++fresh; });
    activate(choice);
    // Return presses the default button, which is the one that keeps the earlier data.
    QTest::keyClick(&choice, Qt::Key_Return);
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(choice.keepButton()->isDefault());
    EXPECT_FALSE(choice.freshButton()->isDefault());
    choice.freshButton()->click();
    // The click has only opened the question; the callback waits for the answer.
    EXPECT_EQ(fresh, 0);
    answer(choice.question(), QStringLiteral("Cancel"));
    EXPECT_EQ(fresh, 0);
    choice.freshButton()->click();
    answer(choice.question(), QStringLiteral("Delete the earlier Vesk and start fresh"));
    EXPECT_EQ(fresh, 1);

    access.notes(std::nullopt, "The earlier Vesk could not be kept.", std::nullopt, std::nullopt);
    choice.setWorking(true);
    EXPECT_FALSE(choice.keepButton()->isEnabled());
    EXPECT_FALSE(choice.freshButton()->isEnabled());
    // While working, the default button is disabled too, so Return does nothing and the count
    // stays at 1.
    QTest::keyClick(&choice, Qt::Key_Return);
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(choice.problem()->isHidden());
}

TEST_F(WipeViews, BringBackChoiceWritesTheModel) {
    AppContext& c = context();
    KeptData::Copy copy;
    copy.folder = c.model.paths().home() / "kept";
    BringBackChoice choice(c.model, copy);
    EXPECT_TRUE(choice.bringCard()->selected());
    // The choice is written to the model, and the two cards must swap their selection with it.
    choice.freshCard()->click();
    EXPECT_FALSE(c.model.bringBack());
    EXPECT_TRUE(choice.freshCard()->selected());
    EXPECT_FALSE(choice.bringCard()->selected());
}

TEST_F(WipeViews, LinuxAndSupportRows) {
    AppContext& c = context();
    AppModelAccess access(c.model);
    LinuxRow linux(c.model, world.windows);
    EXPECT_TRUE(linux.note()->parentWidget()->isHidden());
    access.notes(std::nullopt, std::nullopt, "Vesk's Linux is not running.", std::nullopt);
    EXPECT_FALSE(linux.note()->parentWidget()->isHidden());
    access.busy("Updating Vesk");
    // Opening a terminal changes nothing in the model's work, so it stays possible while busy;
    // wiping and starting do not.
    EXPECT_TRUE(linux.terminalButton()->isEnabled());
    EXPECT_FALSE(linux.wipeButton()->isEnabled());
    EXPECT_FALSE(linux.startButton()->isEnabled());
    // The busy state must end first, because click() does nothing on a disabled button.
    access.busy(std::nullopt);
    linux.wipeButton()->click();
    EXPECT_EQ(world.windows.calls, (QStringList{"open wipe", "activate"}));

    int sent = 0;
    SupportRow support(c.model, [&] { ++sent; });
    EXPECT_TRUE(support.button()->toolTip().endsWith(
        QString::fromStdString(c.model.supportAddress()) + "."));
    support.button()->click();
    EXPECT_EQ(sent, 1);
    access.notes(std::nullopt, std::nullopt, std::nullopt, "The report is in a new email.");
    support.setWorking(true);
    EXPECT_FALSE(support.button()->isEnabled());
    EXPECT_FALSE(support.note()->isHidden());
}

} // namespace
} // namespace wipe_views_test
} // namespace vesk
