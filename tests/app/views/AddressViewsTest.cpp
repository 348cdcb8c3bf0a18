/*
 * Drives the address views through the model and through their own fields and buttons, then reads
 * back texts, buttons and phases. Typing pauses, check delays and the patience of a name wait run
 * on the model's clock, which the tests move with advance(). In the plain AddressViews tests name
 * checks are answered by ScriptedChecks on that same clock. AddressStack instead lets the model
 * call a loopback server, so what such a call brings can be read only after settle().
 */
#include "app/model/AppModel.h"
#include "app/views/AddressCard.h"
#include "app/views/AddressPage.h"
#include "app/views/ChooseOwnName.h"
#include "app/views/Motion.h"
#include "app/views/NameWaitView.h"
#include "app/views/NightLabel.h"
#include "app/views/QrMatrix.h"
#include "app/views/ReadyPage.h"
#include "app/views/SetupMessage.h"
#include "app/views/ShrinkingLabel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/SetupInterfaceServer.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace address_views_test {
namespace {

using Check = AppModel::NameCheck;

const std::string born = ChosenName::address("calm-otter-42");
const std::string own = ChosenName::address("wren");

// With address equal to hostname the state holds the born address alone; a different address
// stands beside the born one, and an empty hostname means there is no host name to show.
SetupState addressState(const std::string& address, const std::string& hostname = born) {
    SetupState state;
    state.owner = true;
    state.address = "https://" + address;
    state.hostname = hostname;
    return state;
}

// Answers name checks as the test scripts them: each answer comes after its own delay on the
// model's clock, so the test decides in which order overlapping checks end.
struct ScriptedChecks {
    // Empty until the fixture's make() shares the world's clock; a check answered before that
    // would have no clock to sleep on.
    std::shared_ptr<ModelClock> clock;
    // Keyed by the exact text the checker receives; the value is the delay in seconds and then the
    // verdict.
    std::map<std::string, std::pair<double, Check>> answers;
    std::vector<std::string> asked;

    ChooseOwnName::Checker checker() {
        // The lambda is no coroutine itself, it just forwards to answer(). A coroutine lambda
        // would lose its captures if the lambda went away while the check slept. It holds this, so
        // the script must outlive the view that uses it; as a fixture member it outlives the
        // tests' local views.
        return [this](std::string typed) -> QCoro::Task<Check> { return answer(std::move(typed)); };
    }
    QCoro::Task<Check> answer(std::string typed) {
        // Noted before the sleep, so asked lists the checks that were started, in order, whether
        // or not their answers were used.
        asked.push_back(typed);
        const auto found = answers.find(typed);
        const double delay = found == answers.end() ? 0 : found->second.first;
        // Copied before the sleep, so changing answers later does not alter a check under way. A
        // name without a script is answered as not free, with no delay.
        Check check = found == answers.end() ? Check{false, "unknown", ChosenName::plain(typed)}
                                             : found->second.second;
        co_await clock->sleep(delay);
        co_return check;
    }
};

// Holds the world and the scripted checks for as long as a test body runs, so that views made as
// locals in a test are gone before either of them.
class AddressViews : public ::testing::Test {
protected:
    AddressViews() { Motion::setInstant(true); }
    AppContext& make() {
        AppContext& context = world.make();
        checks.clock = world.models.clock;
        return context;
    }
    void advance(double seconds) { world.models.clock->advance(seconds); }
    double now() { return world.models.clock->now(); }

    test::ViewWorld world;
    ScriptedChecks checks;
};

TEST_F(AddressViews, OneCheckPerPauseNoneForBlankText) {
    AppContext& c = make();
    ChooseOwnName choose(c);
    choose.setChecker(checks.checker());
    checks.answers["wren"] = {0, Check{true, "", "wren"}};

    // Each change starts the pause anew. The last one comes at 0.9 s and the loop ends at 1.2 s,
    // just 0.3 s later, so nothing has been asked; 0.15 s more makes 0.45 s, which is past the
    // pause.
    for (const char* typed : {"w", "wr", "wre", "wren"}) {
        choose.field()->setText(QString::fromUtf8(typed));
        advance(0.3);
    }
    EXPECT_TRUE(checks.asked.empty());
    advance(0.15);
    EXPECT_EQ(checks.asked, std::vector<std::string>{"wren"});
    EXPECT_FALSE(choose.checking());
    EXPECT_EQ(choose.verdictText(), QString::fromStdString(own + " is free."));
    EXPECT_EQ(choose.verdictSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(choose.takeButton()->isEnabled());

    // Blank text: the line goes at once, and nothing is asked.
    choose.field()->setText(QStringLiteral(" \t "));
    EXPECT_EQ(choose.verdict(), std::nullopt);
    EXPECT_EQ(choose.verdictText(), QString());
    // Much longer than the pause, so a check still waiting to start would show up in the count.
    advance(2);
    EXPECT_EQ(checks.asked.size(), 1u);
    EXPECT_FALSE(choose.takeButton()->isEnabled());
}

TEST_F(AddressViews, TypingOnDropsTheLateAnswerAndKeepsTakeOffUntilTheFieldMatches) {
    AppContext& c = make();
    ChooseOwnName choose(c);
    choose.setChecker(checks.checker());
    checks.answers["abc"] = {0, Check{true, "", "abc"}};
    checks.answers["abcde"] = {2, Check{true, "", "abcde"}};
    // The delays are chosen so that the answer for "abcde" falls due while the check for "abcdef"
    // still runs.
    checks.answers["abcdef"] = {10, Check{false, "That name is taken.", "abcdef"}};

    choose.field()->setText(QStringLiteral("abc"));
    advance(ChooseOwnName::pause);
    ASSERT_TRUE(choose.takeButton()->isEnabled());

    // Typed on before the pause: the old verdict's line stays, but its button does not.
    choose.field()->setText(QStringLiteral("abcde"));
    EXPECT_EQ(choose.verdictText(),
              QString::fromStdString(ChosenName::address("abc") + " is free."));
    EXPECT_FALSE(choose.takeButton()->isEnabled());
    advance(ChooseOwnName::pause);
    EXPECT_TRUE(choose.checking());
    EXPECT_EQ(choose.verdictText(), QStringLiteral("Checking…"));
    EXPECT_FALSE(choose.takeButton()->isEnabled());

    // The answer for "abcde" comes after the field changed again: it is dropped.
    choose.field()->setText(QStringLiteral("abcdef"));
    // Two seconds cover both the pause for "abcdef", which starts its check, and the end of the
    // check for "abcde", which started just before the field changed.
    advance(2);
    EXPECT_EQ(checks.asked, (std::vector<std::string>{"abc", "abcde", "abcdef"}));
    // The dropped answer leaves no trace: the last accepted verdict is still the one for "abc",
    // and the newer check keeps the view checking.
    EXPECT_EQ(choose.verdict(), (Check{true, "", "abc"}));
    EXPECT_TRUE(choose.checking());
    EXPECT_FALSE(choose.takeButton()->isEnabled());
    // 2 + 10 = 12 s since the last typing, which is more than the pause and the 10 s delay
    // together.
    advance(10);
    EXPECT_FALSE(choose.checking());
    EXPECT_EQ(choose.verdict(), (Check{false, "That name is taken.", "abcdef"}));
    EXPECT_EQ(choose.verdictSymbol(), QStringLiteral("xmark.circle.fill"));
    EXPECT_FALSE(choose.takeButton()->isEnabled());
}

TEST_F(AddressViews, OverlappingChecksLeaveCheckingSetUntilTheLatestEnds) {
    AppContext& c = make();
    ChooseOwnName choose(c);
    choose.setChecker(checks.checker());
    // The first check starts one pause before the second and takes a second less, so it ends first
    // while both overlap.
    checks.answers["first"] = {2, Check{true, "", "first"}};
    checks.answers["second"] = {3, Check{true, "", "second"}};

    choose.field()->setText(QStringLiteral("first"));
    advance(ChooseOwnName::pause);
    choose.field()->setText(QStringLiteral("second"));
    advance(ChooseOwnName::pause);
    ASSERT_EQ(checks.asked.size(), 2u);
    // The older check ends first: its answer is dropped and the newer one still runs.
    advance(1.6);
    EXPECT_TRUE(choose.checking());
    // No answer has been accepted yet, so there is no verdict at all, not even the older one.
    EXPECT_EQ(choose.verdict(), std::nullopt);
    EXPECT_FALSE(choose.takeButton()->isEnabled());
    // Counted from the start of the second check, 1.6 s was short of its 3 s and 1.6 + 1.5 = 3.1 s
    // is past it.
    advance(1.5);
    EXPECT_FALSE(choose.checking());
    EXPECT_EQ(choose.verdict(), (Check{true, "", "second"}));
    EXPECT_TRUE(choose.takeButton()->isEnabled());
}

TEST_F(AddressViews, ADrawnChoiceShowsItsVerdictAndNeverAsks) {
    AppContext& c = make();
    AppModelAccess access(c.model);
    // Made with its text and verdict already given. The checker is set all the same, so that a
    // check started by mistake would be recorded in asked.
    ChooseOwnName drawn(c, QStringLiteral("wren"), Check{true, "", "wren"});
    drawn.setChecker(checks.checker());
    drawn.field()->setText(QStringLiteral("wrens"));
    // Back to the name the verdict is for: the take button goes by the match between field and
    // verdict, so it is on again without a new check.
    drawn.field()->setText(QStringLiteral("wren"));
    advance(2);
    EXPECT_TRUE(checks.asked.empty());
    EXPECT_TRUE(drawn.drawn());
    EXPECT_EQ(drawn.verdictText(), QString::fromStdString(own + " is free."));
    EXPECT_TRUE(drawn.takeButton()->isEnabled());

    // Busy with a setup call, or a name already being made ready: not now.
    access.setupWorking("name");
    EXPECT_FALSE(drawn.takeButton()->isEnabled());
    // Cleared before the wait is set, so that the next expectation rests on the wait alone.
    access.setupWorking(std::nullopt);
    access.nameWait(NameWait{own, now()});
    EXPECT_FALSE(drawn.takeButton()->isEnabled());

    // The way back to the born address shows only while an own name is chosen.
    EXPECT_TRUE(drawn.bornOnlyButton()->isHidden());
    SetupState chosen = addressState(own);
    chosen.chosen = "wren";
    access.setup(chosen);
    EXPECT_FALSE(drawn.bornOnlyButton()->isHidden());
}

TEST_F(AddressViews, AWaitPastItsPatienceTurnsToTheWarningWithinATick) {
    AppContext& c = make();
    AppModelAccess access(c.model);
    access.setup(addressState(born));
    // Leaves half a second of patience: the view starts out working and is due to fail before the
    // next tick is over.
    access.nameWait(NameWait{own, now() - NameWait::patience + 0.5});
    NameWaitView view(c);
    EXPECT_EQ(view.host()->fullText(), QString::fromStdString(own));
    EXPECT_TRUE(view.spinning());
    EXPECT_FALSE(view.tryAgain()->isVisibleTo(&view));
    EXPECT_EQ(view.line()->text(), QString::fromUtf8(NameWait::working));
    EXPECT_FALSE(view.details()->isChecked());

    // Nothing in the model changes here, so the view has to notice by its own tick that the time
    // is up.
    advance(NameWaitView::tick);
    EXPECT_EQ(view.phase().which, NameWait::Phase::Case::failed);
    EXPECT_FALSE(view.spinning());
    EXPECT_TRUE(view.tryAgain()->isVisibleTo(&view));
    EXPECT_EQ(view.line()->text(), QString::fromUtf8(NameWait::failed));
    EXPECT_TRUE(view.tryAgain()->isEnabled());
    access.setupWorking("name");
    EXPECT_FALSE(view.tryAgain()->isEnabled());
}

TEST_F(AddressViews, CardFollowsTheStateAndContinueWaitsOnlyForAWorkingName) {
    AppContext& c = make();
    AppModelAccess access(c.model);
    AddressPage page(c);
    AddressCard& card = *page.card();

    // No state: the built-in waiting sentence, no own-name choice, and Continue is on.
    EXPECT_EQ(card.shows(), AddressCard::Shows::waiting);
    EXPECT_EQ(card.waitingLine()->text(),
              QStringLiteral("Your Vesk's address is on its way: Quayside is giving it one. This "
                             "page fills in by itself."));
    // The choice is not built before there is an address; later states hide or show it.
    EXPECT_EQ(card.chooseOwnName(), nullptr);
    EXPECT_TRUE(page.continueButton()->isEnabled());
    EXPECT_TRUE(page.continueButton()->isDefault());

    // An own address beside the born one.
    SetupState state = addressState(own);
    access.setup(state);
    EXPECT_EQ(card.shows(), AddressCard::Shows::address);
    EXPECT_EQ(card.address()->fullText(), QString::fromStdString(own));
    EXPECT_EQ(card.keepsWorking()->text(), QString::fromStdString(born + " keeps working too."));
    EXPECT_FALSE(card.keepsWorking()->isHidden());
    ASSERT_NE(card.chooseOwnName(), nullptr);
    EXPECT_FALSE(card.chooseOwnName()->isHidden());
    EXPECT_EQ(card.code()->accessibleName(), QString::fromStdString("QR code of https://" + own));

    // Copies the whole https address, although the label shows just the host.
    card.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString("https://" + own));
    EXPECT_EQ(card.copyButton()->text(), QStringLiteral("Copied"));

    // A wait shows over the address; Continue waits while it works and not once it failed.
    ChooseOwnName* choice = card.chooseOwnName();
    choice->field()->setText(QStringLiteral("kept"));
    // Two seconds of patience are left, so the wait is working now and has failed after the three
    // seconds below.
    access.nameWait(NameWait{ChosenName::address("robin"), now() - NameWait::patience + 2});
    EXPECT_EQ(card.shows(), AddressCard::Shows::nameWait);
    ASSERT_NE(card.nameWait(), nullptr);
    EXPECT_FALSE(page.continueButton()->isEnabled());
    advance(3);
    EXPECT_TRUE(page.continueButton()->isEnabled());
    // The choice stayed as it was through the switch.
    EXPECT_EQ(card.chooseOwnName(), choice);
    EXPECT_EQ(choice->field()->text(), QStringLiteral("kept"));

    // A ready wait does not hold the person back either; the wait ends into the new address.
    access.nameWait(NameWait{own, now()});
    // The wait began just now, but its host is already the host in the state's address, so it
    // counts as ready and not as working.
    EXPECT_TRUE(page.continueButton()->isEnabled());
    access.nameWait(std::nullopt);
    EXPECT_EQ(card.shows(), AddressCard::Shows::address);
    // The wait view goes with the wait, so a pointer taken from nameWait() must not be kept beyond
    // it.
    EXPECT_EQ(card.nameWait(), nullptr);

    // The born address alone, and no host name at all.
    access.setup(addressState(born));
    // The address is the born one itself, so there is no second address to mention.
    EXPECT_TRUE(card.keepsWorking()->isHidden());
    access.setup(addressState(born, ""));
    EXPECT_TRUE(card.keepsWorking()->isHidden());
    // Without a host name the choice is hidden but not deleted, unlike before the first address,
    // when it did not exist.
    EXPECT_TRUE(card.chooseOwnName()->isHidden());
}

// fit() gives the pixel size and the text to draw for a width. It lowers the size first, down to
// half, and cuts the text only when half the size is still too wide.
TEST(ShrinkingLabel, ShrinksToHalfBeforeCutting) {
    QFont font = systemFont(26, QFont::Bold);
    const QString text = QString::fromStdString(own);
    // Measured with the font in use, so the widths below hold on machines with different fonts.
    const int full = QFontMetrics(font).horizontalAdvance(text);

    EXPECT_EQ(ShrinkingLabel::fit(text, font, full + 10), std::make_pair(26, text));
    // Three quarters of the width needs roughly 26 * 3 / 4 = 19.5 pixels, which lies between the
    // full size and the floor of 13, so nothing is cut.
    const auto [smaller, same] = ShrinkingLabel::fit(text, font, full * 3 / 4);
    EXPECT_LT(smaller, 26);
    EXPECT_GT(smaller, 13);
    EXPECT_EQ(same, text);
    // A quarter of the width would need about 6.5 pixels, below the floor of 26 / 2 = 13: the size
    // stops there and the text ends in an ellipsis.
    const auto [half, cut] = ShrinkingLabel::fit(text, font, full / 4);
    EXPECT_EQ(half, 13);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();

    ShrinkingLabel label(text, Night::accent, 26, QFont::Bold);
    label.setAttribute(Qt::WA_DontShowOnScreen);
    // Qt holds back resize events from a hidden widget, so the label has to be shown, off screen,
    // for resize() to refit it at once.
    label.show();
    label.resize(full / 4, label.sizeHint().height());
    EXPECT_EQ(label.shownPixelSize(), 13);
    EXPECT_EQ(label.fullText(), text);
    // Growing again brings back the full size and the whole text, because the label fits from the
    // full text and not from the cut one.
    label.resize(full + 20, label.sizeHint().height());
    EXPECT_EQ(label.shownPixelSize(), 26);
    EXPECT_EQ(label.text(), text);
}

// ---- against a loopback setup interface ----

class AddressStack : public AddressViews {
protected:
    // Hides the plain make() and does not override it, so it has to be called on an AddressStack.
    // The server's port is written to the stack's env file before the context is built, which is
    // how the model's calls find the loopback server.
    AppContext& make() {
        world.models.home.write(
            std::filesystem::relative(world.models.paths().stackEnv(), world.models.home.path()),
            "VESK_DB_PASSWORD=x\nVESK_PORT=" + std::to_string(stack.port()) + "\n", 0600);
        AppContext& context = AddressViews::make();
        AppModelAccess access(context.model);
        access.setupCode(test::codeA);
        // Changed from the model's present value and handed back whole, so the other fields keep
        // what they had.
        DesiredState desired = context.model.desired();
        desired.setupDone = true;
        access.desired(desired);
        access.snapshot(
            Snapshot{true, true, {ServiceState("core", "", "running", "healthy", "Up", 0)}});
        return context;
    }
    // A click starts a call that ends later; this lets the model's running work end before a test
    // looks at the result.
    void settle() { test::settle(world.context().model); }

    test::SetupInterfaceServer stack;
};

TEST_F(AddressStack, EmailItToMeSaysWhereItWentAndForgetsItWhenRefused) {
    AppContext& c = make();
    AppModelAccess(c.model).setup(addressState(born));
    AddressCard card(c);
    stack.answer("address/email", 200, R"({"sent_to":"pat@example.com"})");
    card.emailButton()->click();
    settle();
    ASSERT_EQ(stack.received("address/email").size(), 1u);
    EXPECT_EQ(stack.received("address/email")[0].method, "POST");
    EXPECT_FALSE(card.sentTo()->isHidden());
    EXPECT_EQ(card.sentTo()->text(), QStringLiteral("Sent to pat@example.com."));

    // The second answer is a refusal, so the address shown after the first sending must go and the
    // server's own sentence takes its place.
    stack.answer("address/email", 502, R"({"problem":"Quayside is not answering."})");
    card.emailButton()->click();
    settle();
    EXPECT_TRUE(card.sentTo()->isHidden());
    EXPECT_EQ(card.message()->text(), QStringLiteral("Quayside is not answering."));
}

TEST_F(AddressStack, ContinueRecordsTheAddressAsSeenAndFinishesSetup) {
    AppContext& c = make();
    AppModelAccess(c.model).setup(addressState(born));
    AddressPage page(c);
    page.continueButton()->click();
    settle();
    // Continue leaves two marks: the address is noted as seen in the desired state, and the stack
    // hears that setup is done.
    EXPECT_EQ(c.model.desired().addressSeen, true);
    EXPECT_EQ(stack.received("done").size(), 1u);
}

TEST_F(AddressStack, TakingAFreeNameEmptiesTheFieldAndShowsTheWait) {
    AppContext& c = make();
    AppModelAccess(c.model).setup(addressState(born));
    AddressCard card(c);
    ChooseOwnName* choose = card.chooseOwnName();
    ASSERT_NE(choose, nullptr);
    stack.answer("name", 200, R"({"available":true,"why":""})");

    // Typed with a capital; the name sent on further down is the plain "wren". No checker is set
    // here, so the check goes to the stack.
    choose->field()->setText(QStringLiteral("Wren"));
    // Two waits are needed: the clock has to pass the pause before the check starts, and settle()
    // then lets the call end.
    advance(ChooseOwnName::pause);
    settle();
    ASSERT_EQ(stack.received("name").size(), 1u);
    EXPECT_EQ(stack.received("name")[0].method, "GET");
    ASSERT_TRUE(choose->takeButton()->isEnabled());

    // Checking and taking use the same path and differ in the method, so the script is replaced
    // between the two.
    stack.answer("name", 200, "{}");
    choose->takeButton()->click();
    settle();
    ASSERT_EQ(stack.received("name").size(), 2u);
    EXPECT_EQ(stack.received("name")[1].json(), (nlohmann::json{{"name", "wren"}}));
    EXPECT_EQ(choose->field()->text(), QString());
    EXPECT_EQ(choose->verdict(), std::nullopt);
    EXPECT_EQ(card.shows(), AddressCard::Shows::nameWait);
    EXPECT_FALSE(choose->takeButton()->isEnabled());

    // Back to the born address alone: the wait ends and the stack is told.
    SetupState chosen = addressState(born);
    // The server does not send a new state here, so the test sets the chosen name that makes the
    // way back appear.
    chosen.chosen = "wren";
    AppModelAccess(c.model).setup(chosen);
    ASSERT_FALSE(choose->bornOnlyButton()->isHidden());
    choose->bornOnlyButton()->click();
    settle();
    ASSERT_EQ(stack.received("name").size(), 3u);
    // An empty name is how the stack is told to drop the own name.
    EXPECT_EQ(stack.received("name")[2].json(), (nlohmann::json{{"name", ""}}));
    EXPECT_EQ(card.shows(), AddressCard::Shows::address);
}

TEST_F(AddressStack, ReadyPageFinishesOnEachAppearanceAndClosesEvenWhenNoBrowserOpens) {
    AppContext& c = make();
    AppModelAccess(c.model).setup(addressState(born));
    // The opener reports failure from here on, and the window has to close all the same.
    world.models.urlOpener->answer = false;
    ReadyPage page(c);
    EXPECT_EQ(page.address()->text(), QString::fromStdString(born));
    EXPECT_TRUE(page.openButton()->isDefault());
    page.setAttribute(Qt::WA_DontShowOnScreen);
    // Appearing is what tells the stack that setup is done, so hiding and showing the page again
    // makes a second call.
    page.show();
    settle();
    EXPECT_EQ(stack.received("done").size(), 1u);
    page.hide();
    page.show();
    settle();
    EXPECT_EQ(stack.received("done").size(), 2u);

    page.openButton()->click();
    // Read before settle(): the window closes without waiting for the call to the stack.
    EXPECT_EQ(world.windows.calls, QStringList{QStringLiteral("close setup")});
    settle();
    EXPECT_EQ(stack.received("open").size(), 1u);

    // Without an address the line is left out.
    AppModelAccess(c.model).setup(std::nullopt);
    // The page follows the model while it is open, so losing the state hides the line without a
    // new page.
    EXPECT_TRUE(page.address()->isHidden());
}

TEST_F(AddressStack, OlderPageOpensTheStacksPagesAndKeepsTheWindow) {
    AppContext& c = make();
    OlderPage page(c);
    EXPECT_TRUE(page.openButton()->isDefault());
    page.openButton()->click();
    settle();
    // Unlike the ready page, a click on this page's button asks for no window to be closed.
    EXPECT_TRUE(world.windows.calls.isEmpty());
}

} // namespace
} // namespace address_views_test
} // namespace vesk
