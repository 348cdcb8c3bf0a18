/*
 * Drives the setup pages as a person would, by clicking and typing, and checks what they show,
 * what the model stores and which bodies reach a loopback server. The fixture writes that server's
 * port into the stack's env file before the model is made, so the pages' calls land there. Most
 * tests give the model a setup state, build a page on the same context, act on it and call settle
 * before reading the posted bodies. The pages follow the model, so some tests change it under an
 * open page and expect the page to keep up.
 */
#include "app/model/AppModel.h"
#include "app/platform/AccountName.h"
#include "app/viewlogic/IdentityLook.h"
#include "app/views/AmberButton.h"
#include "app/views/BornPage.h"
#include "app/views/EmailPage.h"
#include "app/views/Field.h"
#include "app/views/KindPage.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/YouPage.h"
#include "core/setup/NativeWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/SetupInterfaceServer.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace identity_pages_test {
namespace {

using test::settle;

// The length is passed on its own, so the view need not end in a zero byte.
QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The pages against a loopback server shaped like the stack's setup interface.
class IdentityPages : public ::testing::Test {
protected:
    // Motion is made instant first, so that no check has to wait for an animation. The members are
    // already built when this body runs, which is why the server's port can be written here.
    IdentityPages() {
        Motion::setInstant(true);
        // The path is made relative because home.write is handed one inside the home folder, while
        // stackEnv() is compared against that folder's full path. Mode 0600 leaves the file to its
        // owner.
        world.models.home.write(std::filesystem::relative(world.models.paths().stackEnv(), world.models.home.path()),
                                "VESK_DB_PASSWORD=x\nVESK_PORT=" + std::to_string(stack.port()) + "\n", 0600);
        AppContext& made = world.make();
        context = &made;
        AppModelAccess(made.model).setupCode(test::codeA);
    }

    AppModel& model() { return context->model; }
    AppModelAccess access() { return AppModelAccess(context->model); }
    // Replaces the model's setup state as if the stack had just reported these members. The
    // assertion leaves only this helper when it fails, so the calling test still runs on.
    void state(const nlohmann::json& members) {
        access().setup(SetupState::decode(test::stateBody(members)));
        ASSERT_TRUE(model().setup().has_value());
    }
    // Gives the bodies posted to one path, parsed and in the order the server holds them. Call
    // settle first, or a request still on its way is left out.
    std::vector<nlohmann::json> posted(const std::string& path) const {
        std::vector<nlohmann::json> bodies;
        for (const auto& got : stack.received(path)) {
            bodies.push_back(got.json());
        }
        return bodies;
    }
    // The attribute keeps the window off the screen while Qt still treats it as shown. Tests need
    // this because pages fill their fields when they are shown, not when they are built.
    static void show(QWidget& page) {
        page.setAttribute(Qt::WA_DontShowOnScreen);
        page.show();
    }

    // The world comes first and so is destroyed last: the context pointer below points to what it
    // made, and the server goes away before it.
    test::ViewWorld world;
    test::SetupInterfaceServer stack;
    AppContext* context = nullptr;
};

TEST_F(IdentityPages, KindCardsBordersPointsAndButtons) {
    KindPage page(*context, [] {});
    KindCard* connected = page.connectedCard();
    KindCard* independent = page.independentCard();
    EXPECT_EQ(connected->points().size(), 6);
    EXPECT_EQ(independent->points().size(), 3);
    EXPECT_EQ(connected->points().front(), words(NativeWords::connectedPoints.front()));
    EXPECT_EQ(independent->points().back(), words(NativeWords::independentPoints.back()));
    EXPECT_NE(qobject_cast<AmberButton*>(connected->button()), nullptr);
    EXPECT_EQ(qobject_cast<AmberButton*>(independent->button()), nullptr);
    EXPECT_EQ(connected->button()->text(), QStringLiteral("Choose Connected Vesk"));
    EXPECT_EQ(independent->button()->text(), QStringLiteral("Choose Independent Vesk"));

    // Reads both cards afresh on each call, connected first. A pair is the border's width and
    // whether it has the accent colour.
    auto borders = [&] {
        return std::vector<std::pair<int, bool>>{
            {connected->property("borderWidth").toInt(), connected->property("accentBorder").toBool()},
            {independent->property("borderWidth").toInt(), independent->property("accentBorder").toBool()}};
    };
    using Borders = std::vector<std::pair<int, bool>>;
    // With no choice stored, the connected card has the accent at width 1. Choosing independent
    // gives it {2, true} and leaves connected at {1, true}; choosing connected gives {2, true} and
    // puts independent back to {1, false}. So width 2, not the accent, marks the choice.
    EXPECT_EQ(borders(), (Borders{{1, true}, {1, false}}));
    DesiredState desired = model().desired();
    desired.setupKind = SetupKind::independent;
    access().desired(desired);
    EXPECT_EQ(borders(), (Borders{{1, true}, {2, true}}));
    desired.setupKind = SetupKind::connected;
    access().desired(desired);
    EXPECT_EQ(borders(), (Borders{{2, true}, {1, false}}));

    // Both cards share the row's height, whatever their number of points.
    show(page);
    // heightForWidth gives -1 for a widget whose height does not depend on its width; the size
    // hint's height is used then.
    page.resize(664, page.heightForWidth(664) > 0 ? page.heightForWidth(664) : page.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_EQ(connected->height(), independent->height());
    // Each button's geometry is measured inside its parent, so equal bottoms say the buttons line
    // up only together with the equal card heights checked above.
    EXPECT_EQ(connected->button()->geometry().bottom(), independent->button()->geometry().bottom());
}

TEST_F(IdentityPages, ChoosingTwiceQuicklyChoosesAndMovesOnTwice) {
    // The stack has its owner but no kind yet, so each choice goes to it too.
    state({{"owner", true}, {"step", "kind"}});
    // Holds what the independent card said at the moment the page moved on. Two true values show
    // that the choice was stored before each move, not after it.
    std::vector<bool> selectedAtNext;
    // The callback needs the page that is still being built, so it goes through this pointer. It
    // is null until the next statement is done, and the callback must not run before then.
    KindPage* page = nullptr;
    KindPage made(*context, [&] { selectedAtNext.push_back(page->independentCard()->selected()); });
    page = &made;
    made.independentCard()->button()->click();
    // The second click comes before anything waits for the first one's answer. It is neither
    // dropped nor merged: two moves and two posts are expected.
    made.independentCard()->button()->click();
    // Stored at once: the border moves before the stack answers.
    EXPECT_EQ(model().desired().setupKind, SetupKind::independent);
    EXPECT_TRUE(made.independentCard()->selected());
    settle(model());
    EXPECT_EQ(selectedAtNext, (std::vector<bool>{true, true}));
    const auto kinds = posted("kind");
    ASSERT_EQ(kinds.size(), 2U);
    EXPECT_EQ(kinds[0], (nlohmann::json{{"kind", "independent"}}));
}

TEST_F(IdentityPages, YouPageLedePrefillAndTrimmedAnswers) {
    {
        YouPage page(*context, [] {});
        // No kind has been stored by this test yet, and the page then uses the connected wording.
        // Storing independent changes the text on the page that is already open.
        EXPECT_EQ(page.lede()->text(), words(NativeWords::youLede(SetupKind::connected)));
        DesiredState desired = model().desired();
        desired.setupKind = SetupKind::independent;
        access().desired(desired);
        EXPECT_EQ(page.lede()->text(), words(NativeWords::youLede(SetupKind::independent)));

        // Nothing waits: the name comes from the account running the app.
        show(page);
        // The expected name goes through the same split as the page's own, so the test holds
        // whatever the account on the machine is called.
        const IdentityLook::FullName name = IdentityLook::splitFullName(AccountName::fullName());
        EXPECT_EQ(page.firstField()->text().toStdString(), name.first);
        EXPECT_EQ(page.lastField()->text().toStdString(), name.last);
        EXPECT_EQ(page.emailField()->text(), QString());

        page.firstField()->setText(QStringLiteral("  Ada\t"));
        // An empty last name refuses the whole form: the problem is set and nothing is kept
        // waiting, though the first name and the address are filled in.
        page.lastField()->setText(QString());
        page.emailField()->setText(QStringLiteral(" ada@example.org "));
        page.continueButton()->click();
        settle(model());
        EXPECT_EQ(model().setupProblem(), "Type your last name. Only one name? Put one letter here.");
        EXPECT_FALSE(model().waitingYou().has_value());

        // Only the ends are trimmed. " King Lovelace " is kept as "King Lovelace" with its inner
        // blank, and the tab after "  Ada" goes too.
        page.lastField()->setText(QStringLiteral(" King Lovelace "));
        page.continueButton()->click();
        settle(model());
        // No setup state was given in this test, so the accepted answers are held in the model
        // instead of being read from a post. An accepted form also clears the earlier problem.
        ASSERT_TRUE(model().waitingYou().has_value());
        EXPECT_EQ(model().waitingYou()->at("first_name"), "Ada");
        EXPECT_EQ(model().waitingYou()->at("last_name"), "King Lovelace");
        EXPECT_EQ(model().waitingYou()->at("email"), "ada@example.org");
        EXPECT_EQ(model().setupProblem(), std::nullopt);

        // A running call locks the button, and its end frees it again without the page being made
        // anew.
        access().setupWorking("you");
        EXPECT_FALSE(page.continueButton()->isEnabled());
        access().setupWorking(std::nullopt);
        EXPECT_TRUE(page.continueButton()->isEnabled());
    }
    // A fresh page while the answers wait shows them.
    YouPage again(*context, [] {});
    // Still empty here: the waiting answers are brought in by showing the page, and they win over
    // the account's name.
    EXPECT_EQ(again.firstField()->text(), QString());
    show(again);
    EXPECT_EQ(again.firstField()->text(), QStringLiteral("Ada"));
    EXPECT_EQ(again.lastField()->text(), QStringLiteral("King Lovelace"));
    EXPECT_EQ(again.emailField()->text(), QStringLiteral("ada@example.org"));
}

TEST_F(IdentityPages, StartingPageSaysWhetherAnswersWait) {
    StartingPage page(*context);
    EXPECT_EQ(page.title(), QStringLiteral("Starting Vesk"));
    // The page was built before any answers waited, so this checks that an open page changes its
    // title and text.
    access().waitingYou(std::map<std::string, std::string>{{"first_name", "Ada"}});
    EXPECT_EQ(page.title(), QStringLiteral("Almost there"));
    EXPECT_EQ(page.lede(), words(IdentityLook::waitingLede));
}

TEST_F(IdentityPages, APastedCodeIsPostedOnceAndNeverLogged) {
    state({{"owner", true}, {"step", "email"}, {"email", "ada@example.org"}});
    EmailPage page(*context);
    // insert puts text in at the cursor as a paste does. The blank is dropped, "123 456" becomes
    // "123456", and reaching six numbers sends the code without a click.
    page.codeField()->edit()->insert(QStringLiteral("123 456"));
    EXPECT_EQ(page.codeField()->text(), QStringLiteral("123456"));
    settle(model());
    const auto codes = posted("email");
    ASSERT_EQ(codes.size(), 1U);
    EXPECT_EQ(codes[0], (nlohmann::json{{"do", "check"}, {"code", "123456"}}));
    // The code was really posted by now, so the log is read after the point where it could have
    // been written there. The line is printed when the check fails.
    for (const std::string& line : world.models.appLog()) {
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    }
}

TEST_F(IdentityPages, NothingIsPostedWhileACallRuns) {
    state({{"owner", true}, {"step", "email"}});
    EmailPage page(*context);
    // The call is marked as running before the code goes in, so that reaching six numbers would
    // send at once if the page did not hold back. The click on the disabled button does nothing
    // either.
    access().setupWorking("resend");
    page.codeField()->edit()->insert(QStringLiteral("654321"));
    EXPECT_FALSE(page.confirmButton()->isEnabled());
    page.confirmButton()->click();
    settle(model());
    EXPECT_TRUE(posted("email").empty());

    access().setupWorking(std::nullopt);
    EXPECT_TRUE(page.confirmButton()->isEnabled());
    page.confirmButton()->click();
    settle(model());
    // Exactly one post: the code held back earlier is not sent a second time beside the click.
    ASSERT_EQ(posted("email").size(), 1U);
    EXPECT_EQ(posted("email")[0]["code"], "654321");
}

TEST_F(IdentityPages, ARefusedCodeGoesAgainOnlyAfterAnEdit) {
    state({{"owner", true}, {"step", "email"}, {"email_problem", "The last email bounced."}});
    // Status 400 with a "problem" member is how the server refuses; its text becomes the model's
    // setup problem.
    stack.answer("email", 400, R"({"problem": "That code is not right."})");
    EmailPage page(*context);
    show(page);
    // isVisibleTo asks whether the label would be seen if the page were, so the answer does not
    // depend on a real window on screen.
    EXPECT_TRUE(page.emailProblem()->isVisibleTo(&page));
    EXPECT_EQ(page.emailProblem()->text(), QStringLiteral("The last email bounced."));

    QLineEdit* edit = page.codeField()->edit();
    edit->insert(QStringLiteral("123456"));
    settle(model());
    EXPECT_EQ(posted("email").size(), 1U);
    EXPECT_EQ(model().setupProblem(), "That code is not right.");
    // The stack's e-mail problem gives way to the call's problem.
    EXPECT_FALSE(page.emailProblem()->isVisibleTo(&page));

    // A letter is turned away and the six numbers stay as they were, so the refused code is not
    // sent again.
    edit->insert(QStringLiteral("x"));
    EXPECT_EQ(page.codeField()->text(), QStringLiteral("123456"));
    settle(model());
    EXPECT_EQ(posted("email").size(), 1U);

    // The text goes from 123456 to 12345 and back. The code is the same as before, but passing
    // through five numbers makes the sixth count as newly reached.
    edit->backspace();
    edit->insert(QStringLiteral("6"));
    settle(model());
    EXPECT_EQ(posted("email").size(), 2U);
}

// What sends is the change to six numbers, not a code different from the last one. The count of
// posts goes 1, 2, 2, 3 through the steps below.
TEST_F(IdentityPages, ACodeClearedThenPastedOrTypedAgainGoesAgain) {
    state({{"owner", true}, {"step", "email"}});
    stack.answer("email", 400, R"({"problem": "That code is not right."})");
    EmailPage page(*context);
    show(page);
    QLineEdit* edit = page.codeField()->edit();
    edit->insert(QStringLiteral("123456"));
    settle(model());
    ASSERT_EQ(posted("email").size(), 1U);

    // Cleared, then the same code pasted with a blank: six numbers reached again.
    edit->clear();
    edit->insert(QStringLiteral("123 456"));
    EXPECT_EQ(page.codeField()->text(), QStringLiteral("123456"));
    settle(model());
    EXPECT_EQ(posted("email").size(), 2U);

    // Pasted over itself: the numbers did not change, so nothing goes.
    edit->selectAll();
    edit->insert(QStringLiteral("123 456"));
    settle(model());
    EXPECT_EQ(posted("email").size(), 2U);

    // Cleared and typed number by number: the sixth sends.
    edit->clear();
    // The first five inserts leave the code short and send nothing, so the three posts in all
    // include only one from this loop.
    for (const QChar digit : QStringLiteral("123456")) {
        edit->insert(QString(digit));
    }
    settle(model());
    EXPECT_EQ(posted("email").size(), 3U);
}

TEST_F(IdentityPages, ChangeEmailRowStaysOpenWhileRefused) {
    state({{"owner", true}, {"step", "email"}, {"email", "ada@example.org"}});
    EmailPage page(*context);
    show(page);
    EXPECT_FALSE(page.changeRow()->isVisibleTo(&page));
    page.changeButton()->click();
    EXPECT_TRUE(page.changeRow()->isVisibleTo(&page));
    // Opening the row fills it with the address the stack reported, and the same button now closes
    // it again.
    EXPECT_EQ(page.newEmailField()->text(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(page.changeButton()->text(), QStringLiteral("Keep this email"));

    // The answers are used in order: the first change is refused, the second accepted.
    stack.answers("email", {{400, R"({"problem": "That address cannot get mail."})"}, {200, "{}"}});
    page.newEmailField()->setText(QStringLiteral("ada@nowhere "));
    page.sendThereButton()->click();
    settle(model());
    // The address goes out as typed, with its trailing blank, unlike the trimmed one on the page
    // that asks for the name.
    EXPECT_EQ(posted("email").back(), (nlohmann::json{{"do", "change"}, {"email", "ada@nowhere "}}));
    // A refusal keeps both the row and the typed text, so that the person can correct it; only the
    // accepted change below closes the row.
    EXPECT_TRUE(page.changing());
    EXPECT_TRUE(page.changeRow()->isVisibleTo(&page));
    EXPECT_EQ(page.newEmailField()->text(), QStringLiteral("ada@nowhere "));

    page.newEmailField()->setText(QStringLiteral("ada@example.net"));
    page.sendThereButton()->click();
    settle(model());
    EXPECT_FALSE(page.changing());
    EXPECT_FALSE(page.changeRow()->isVisibleTo(&page));
    EXPECT_EQ(page.changeButton()->text(), QStringLiteral("Change email"));
}

TEST_F(IdentityPages, GoingOnAsIndependentStoresTheKindFirst) {
    state({{"owner", true}, {"step", "email"}, {"kind", "connected"}});
    EmailPage page(*context);
    page.independentButton()->click();
    EXPECT_EQ(model().desired().setupKind, SetupKind::independent);
    // Read straight after the click, before any waiting: the kind is already in the model while
    // the server has received nothing yet.
    EXPECT_TRUE(posted("email").empty());
    settle(model());
    ASSERT_EQ(posted("email").size(), 1U);
    EXPECT_EQ(posted("email")[0], (nlohmann::json{{"do", "independent"}}));
}

// Only the flag varies. The other members are there even when isBorn is false, which shows that
// the flag alone keeps the page from listing them.
nlohmann::json born(bool isBorn) {
    return {{"born", isBorn},  {"name", "Juniper"}, {"day", "Tuesday 16 December 2026"},
            {"time", "20:14"}, {"place", "Lisbon"}, {"nickname", "Juno"}};
}

TEST_F(IdentityPages, BornPageLinesAndNickname) {
    state({{"owner", true}, {"step", "born"}, {"kind", "connected"}, {"born", born(true)}});
    BornPage page(*context);
    EXPECT_EQ(page.title(), words(NativeWords::bornTitle));
    ASSERT_EQ(page.lines().size(), 3);
    // A connected setup without a hostname still has its third line, with a text that says it is
    // coming. The next state brings the hostname and the same line shows it.
    EXPECT_EQ(page.lines()[2]->value(), QStringLiteral("on its way…"));
    state({{"owner", true}, {"step", "born"}, {"kind", "connected"}, {"born", born(true)},
           {"hostname", "juniper.example.net"}});
    ASSERT_EQ(page.lines().size(), 3);
    EXPECT_EQ(page.lines()[2]->value(), QStringLiteral("juniper.example.net"));
    EXPECT_FALSE(page.aloneLede()->isVisibleTo(&page));

    // Opening the page brings the stored nickname; cleared, an empty one is sent.
    show(page);
    EXPECT_EQ(page.nicknameField()->text(), QStringLiteral("Juno"));
    page.nicknameField()->setText(QString());
    page.nextButton()->click();
    settle(model());
    page.nicknameField()->setText(QStringLiteral("  Max \t"));
    page.nextButton()->click();
    settle(model());
    // Both bodies are compared in order. The cleared field is sent as an empty string, not left
    // out, and "  Max \t" is trimmed to "Max".
    EXPECT_EQ(posted("born"), (std::vector<nlohmann::json>{{{"nickname", ""}}, {{"nickname", "Max"}}}));

    access().setupWorking("born");
    EXPECT_FALSE(page.nextButton()->isEnabled());
    access().setupWorking(std::nullopt);

    state({{"owner", true}, {"step", "born"}, {"kind", "independent"}, {"born", born(true)}});
    // An independent setup drops the address line, so two are left. The page is the same one
    // throughout, so each new state must rebuild its lines.
    EXPECT_EQ(page.lines().size(), 2);
    state({{"owner", true}, {"step", "born"}, {"born", born(false)}});
    EXPECT_TRUE(page.lines().isEmpty());
    EXPECT_EQ(page.title(), words(NativeWords::readyIndependentTitle));
    EXPECT_TRUE(page.aloneLede()->isVisibleTo(&page));
}

} // namespace
} // namespace identity_pages_test
} // namespace vesk
