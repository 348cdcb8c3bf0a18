#include "app/model/AppModel.h"
#include "app/viewlogic/PlanLook.h"
#include "app/views/AgentsPlanCard.h"
#include "app/views/BrainPage.h"
#include "app/views/Card.h"
#include "app/views/ChoiceCard.h"
#include "app/views/Field.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/PlanPage.h"
#include "app/views/PlanPieces.h"
#include "app/views/WalkthroughPanel.h"
#include "core/setup/NativeWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/SetupInterfaceServer.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// The key page, the plan page and the settings' agents card against a stand-in of the stack's
// setup interface: what each press sends, what opens in the browser, and where the key and the
// code must never end up.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace sign_in_views_test {
namespace {

namespace fs = std::filesystem;
using test::stateBody;

// A view world whose stack answers on a loopback setup interface, with the first-run code known.
struct SignInWorld {
    test::ViewWorld views;
    test::SetupInterfaceServer stack;
    AppContext& context;

    SignInWorld() : context(make()) {}

    AppModel& model() { return context.model; }
    void settle() { test::settle(context.model); }
    std::vector<std::string> log() const { return views.models.appLog(); }
    std::vector<std::string> opened() const { return views.models.urlOpener->opened(); }
    void state(const nlohmann::json& members) {
        AppModelAccess(context.model).setup(SetupState::decode(stateBody(members)));
    }
    std::vector<nlohmann::json> bodies(const std::string& path) const {
        std::vector<nlohmann::json> sent;
        for (const auto& got : stack.received(path)) {
            sent.push_back(got.json());
        }
        return sent;
    }

private:
    AppContext& make() {
        const test::TempHome& home = views.models.home;
        home.write(fs::relative(views.models.paths().stackEnv(), home.path()),
                   "VESK_DB_PASSWORD=x\nVESK_PORT=" + std::to_string(stack.port()) + "\n", 0600);
        AppContext& made = views.make();
        AppModelAccess(made.model).setupCode(test::codeA);
        return made;
    }
};

nlohmann::json planRecord(const std::string& state, bool onPlan, const std::string& address = {}) {
    nlohmann::json plan = {{"state", state}, {"on_plan", onPlan}};
    if (!address.empty()) {
        plan["address"] = address;
    }
    return plan;
}

TEST(SignInViews, TheKeyGoesAsTypedOncePerPressAndCheckAgainAsksForTheKeptKey) {
    SignInWorld w;
    w.state({{"owner", true}, {"step", "brain"}});
    w.stack.answer("key", 200,
                   stateBody({{"owner", true}, {"step", "brain"}, {"keys", {{"anthropic", "no_credit"}}}}));
    BrainPage page(w.context);
    EXPECT_TRUE(page.keyField()->secure());
    EXPECT_EQ(page.keyField()->edit()->echoMode(), QLineEdit::Password);

    // Nine characters are too few; Return does nothing then.
    page.keyField()->setText(QStringLiteral(" sk-ant-1"));
    EXPECT_FALSE(page.checkButton()->isEnabled());
    QTest::keyClick(page.keyField()->edit(), Qt::Key_Return);
    w.settle();
    EXPECT_TRUE(w.stack.received("key").empty());

    // The tenth makes it go, blanks and all, and only once while the stack checks it.
    page.keyField()->setText(QStringLiteral(" sk-ant-12"));
    QTest::keyClick(page.keyField()->edit(), Qt::Key_Return);
    EXPECT_EQ(w.model().setupWorking(), "key");
    EXPECT_FALSE(page.checkButton()->isEnabled());
    EXPECT_FALSE(page.checking()->isHidden());
    EXPECT_EQ(page.checkingWords()->text(), QStringLiteral("Checking the key with Anthropic…"));
    page.checkButton()->click();
    w.settle();
    EXPECT_EQ(w.bodies("key"),
              (std::vector<nlohmann::json>{{{"company", "anthropic"}, {"key", " sk-ant-12"}}}));

    // No credit: the notice and "Check Again", which Return does not press.
    EXPECT_FALSE(page.notice()->isHidden());
    EXPECT_TRUE(page.keyField()->isHidden());
    EXPECT_EQ(page.checkButton()->text(), QStringLiteral("Check Again"));
    EXPECT_TRUE(page.noticeLine()->text().contains(QStringLiteral("the Claude Console")));
    QTest::keyClick(&page, Qt::Key_Return);
    w.settle();
    EXPECT_EQ(w.stack.received("key").size(), 1u);
    page.checkButton()->click();
    w.settle();
    ASSERT_EQ(w.stack.received("key").size(), 2u);
    EXPECT_EQ(w.bodies("key")[1], (nlohmann::json{{"company", "anthropic"}, {"do", "again"}}));

    // Another key: the notice stays over an empty field and "Check Key" sends the new one.
    page.differentKeyLink()->click();
    EXPECT_TRUE(page.pastingOther());
    EXPECT_FALSE(page.notice()->isHidden());
    EXPECT_FALSE(page.keyField()->isHidden());
    EXPECT_TRUE(page.keyField()->text().isEmpty());
    EXPECT_EQ(page.checkButton()->text(), QStringLiteral("Check Key"));
}

TEST(SignInViews, ChoosingTheOtherCompanyKeepsTheKeyClearsTheProblemAndShowsItsGuide) {
    SignInWorld w;
    w.state({{"owner", true}, {"step", "brain"}, {"keys", {{"anthropic", "no_credit"}}}});
    w.stack.answer("key", 400, R"({"problem":"That key was refused."})");
    BrainPage page(w.context);
    EXPECT_EQ(page.title()->text(), QStringLiteral("Give Vesk a brain"));
    EXPECT_TRUE(page.keyField()->isHidden());

    page.companyCard("openai")->click();
    EXPECT_EQ(page.company(), "openai");
    EXPECT_TRUE(page.companyCard("openai")->selected());
    EXPECT_FALSE(page.companyCard("anthropic")->selected());
    // Anthropic's missing credit no longer hides the field.
    EXPECT_FALSE(page.keyField()->isHidden());
    EXPECT_EQ(page.keyField()->edit()->accessibleName(), QStringLiteral("OpenAI API key"));
    EXPECT_EQ(page.keyField()->edit()->placeholderText(), QStringLiteral("sk-…"));
    EXPECT_EQ(page.consoleButton()->text(), QStringLiteral("Open the OpenAI Platform"));
    ASSERT_EQ(page.guide()->steps().size(), 4);
    EXPECT_EQ(page.guide()->steps()[2]->text()->text().toStdString(),
              NativeWords::keyGuide.at("openai")[2]);

    page.keyField()->setText(QStringLiteral("sk-proj-0123456789"));
    page.checkButton()->click();
    w.settle();
    EXPECT_EQ(w.model().setupProblem(), "That key was refused.");
    EXPECT_FALSE(page.message()->isHidden());
    page.companyCard("anthropic")->click();
    EXPECT_EQ(w.model().setupProblem(), std::nullopt);
    EXPECT_EQ(page.keyField()->text(), QStringLiteral("sk-proj-0123456789"));

    page.consoleButton()->click();
    EXPECT_EQ(w.opened(), std::vector<std::string>{NativeWords::consoleURL.at("anthropic")});
}

TEST(SignInViews, ThePlanPageOpensOnlyWebPagesAndSendsTheStrippedCode) {
    struct StartCase {
        const char* name;
        std::string address;
        bool opened;
    };
    const std::vector<StartCase> cases{
        {"https", "https://claude.example/oauth?state=s1", true},
        {"a file", "file:///etc/passwd", false},
        {"plain http", "http://claude.example/oauth?state=s1", false},
        {"the app's own scheme", "vesk-for-mac://install-code?code=abc", false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        SignInWorld w;
        w.state({{"owner", true}, {"step", "plan"}, {"plan", planRecord("signed_out", false)}});
        w.stack.answer("plan", 200,
                       stateBody({{"owner", true},
                                  {"step", "plan"},
                                  {"plan", planRecord("waiting_for_code", false, c.address)}}));
        PlanPage page(w.context);
        EXPECT_FALSE(page.startRow()->isHidden());
        EXPECT_TRUE(page.codeRow()->parentWidget()->isHidden());
        page.signInButton()->click();
        EXPECT_FALSE(page.signInButton()->isEnabled());
        w.settle();
        EXPECT_EQ(w.bodies("plan"), (std::vector<nlohmann::json>{{{"do", "start"}}}));
        const std::vector<std::string> once =
            c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{};
        EXPECT_EQ(w.opened(), once);

        // Waiting for the code: the page again opens only what the start would have opened.
        EXPECT_TRUE(page.startRow()->isHidden());
        EXPECT_FALSE(page.codeRow()->parentWidget()->isHidden());
        page.openAgainLink()->click();
        std::vector<std::string> twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(w.opened(), twice);
        for (const std::string& line : w.log()) {
            EXPECT_EQ(line.find("state=s1"), std::string::npos) << line;
            EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
        }
        if (!c.opened) {
            EXPECT_EQ(w.log().back(), AppModel::ignoredAddressLine);
        }
        EXPECT_EQ(w.stack.received("plan").size(), 1u);
    }

    SignInWorld w;
    w.state({{"owner", true}, {"step", "plan"}, {"plan", planRecord("waiting_for_code", false)}});
    w.stack.answer("plan", 400, R"({"problem":"That code did not work."})");
    PlanPage page(w.context, QStringLiteral("abcde"));
    EXPECT_FALSE(page.codeRow()->finishButton()->isEnabled());
    // A pasted line break counts, but does not go with the code.
    page.codeRow()->field()->setText(QStringLiteral("abcde\n"));
    EXPECT_TRUE(page.codeRow()->finishButton()->isEnabled());
    QTest::keyClick(page.codeRow()->field()->edit(), Qt::Key_Return);
    w.settle();
    EXPECT_EQ(w.bodies("plan"), (std::vector<nlohmann::json>{{{"do", "code"}, {"code", "abcde"}}}));
    EXPECT_EQ(page.codeRow()->code(), QStringLiteral("abcde\n"));
    EXPECT_FALSE(page.message()->isHidden());
    // Without an address there is nothing to open again.
    page.openAgainLink()->click();
    EXPECT_TRUE(w.opened().empty());
}

TEST(SignInViews, TheSkipIsAskedFirstAndItsCardClosesOnceTheCallReturned) {
    SignInWorld w;
    w.state({{"owner", true}, {"step", "plan"}});
    PlanPage page(w.context);
    EXPECT_TRUE(page.skipCard()->isHidden());
    page.skipLink()->click();
    page.skipLink()->click();
    EXPECT_FALSE(page.skipCard()->isHidden());
    page.cancelButton()->click();
    EXPECT_TRUE(page.skipCard()->isHidden());
    EXPECT_TRUE(w.stack.received().empty());

    page.skipLink()->click();
    page.skipButton()->click();
    EXPECT_EQ(w.model().setupWorking(), "skip");
    EXPECT_FALSE(page.skipCard()->isHidden());
    w.settle();
    EXPECT_TRUE(page.skipCard()->isHidden());
    EXPECT_FALSE(page.confirmingSkip());
    EXPECT_EQ(w.bodies("plan"), (std::vector<nlohmann::json>{{{"do", "skip"}}}));

    // The page can go while the skip runs; the call still ends on its own.
    auto gone = std::make_unique<PlanPage>(w.context, QString(), true);
    gone->skipButton()->click();
    gone.reset();
    w.settle();
    EXPECT_EQ(w.stack.received("plan").size(), 2u);
}

TEST(SignInViews, TheAgentsCardStartsTheSignInAndSendsTheStrippedCodeOnlyByItsButton) {
    SignInWorld w;
    AgentsPlanCard card(w.context);
    EXPECT_FALSE(card.signInButton()->isHidden());
    EXPECT_TRUE(card.codeRow()->isHidden());
    EXPECT_EQ(card.line()->text().toStdString(), PlanLook::onKeyLine);
    w.stack.answer("plan", 200,
                   stateBody({{"owner", true},
                              {"step", "address"},
                              {"plan", planRecord("waiting_for_code", false, "https://claude.example/a")}}));
    card.signInButton()->click();
    w.settle();
    EXPECT_EQ(w.opened(), std::vector<std::string>{"https://claude.example/a"});
    EXPECT_TRUE(card.signInButton()->isHidden());
    EXPECT_FALSE(card.codeRow()->isHidden());

    card.codeRow()->field()->setText(QStringLiteral("  code-42 "));
    QTest::keyClick(card.codeRow()->field()->edit(), Qt::Key_Return);
    w.settle();
    ASSERT_EQ(w.stack.received("plan").size(), 1u);
    card.codeRow()->finishButton()->click();
    w.settle();
    ASSERT_EQ(w.stack.received("plan").size(), 2u);
    EXPECT_EQ(w.bodies("plan")[1], (nlohmann::json{{"do", "code"}, {"code", "code-42"}}));
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SignInViews, TheKeyAndTheCodeStayOutOfTheLogAndTheSupportReport) {
    const std::string key = "sk-ant-api03-PLANTEDKEY0123456789";
    const std::string code = "PLANTEDCODE-4242";
    SignInWorld w;
    w.state({{"owner", true}, {"step", "brain"}});
    // The stack refuses both, as a stack whose checks fail would, and says so.
    w.stack.answer("key", 400, R"({"problem":"The key was refused."})");
    w.stack.answer("plan", 500, "{}");
    {
        BrainPage page(w.context);
        page.keyField()->setText(QString::fromStdString(key));
        // Nothing copies it out of the field.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        page.keyField()->edit()->selectAll();
        page.keyField()->edit()->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        EXPECT_EQ(page.keyField()->text().toStdString(), key);
        page.checkButton()->click();
        w.settle();
        PlanPage plan(w.context);
        w.state({{"owner", true}, {"step", "plan"}, {"plan", planRecord("waiting_for_code", false)}});
        plan.codeRow()->field()->setText(QString::fromStdString(code));
        plan.codeRow()->finishButton()->click();
        w.settle();
        plan.skipLink()->click();
        plan.skipButton()->click();
        w.settle();
    }
    ASSERT_EQ(w.stack.received("key").size(), 1u);
    ASSERT_EQ(w.stack.received("plan").size(), 2u);
    test::finish(w.model(), w.model().sendToSupport());

    std::size_t files = 0;
    for (const fs::path& root : {w.views.models.home.path(), fs::path(w.views.folder.path().toStdString())}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            ++files;
            const std::string text = readAll(entry.path());
            EXPECT_EQ(text.find(key), std::string::npos) << entry.path();
            EXPECT_EQ(text.find(code), std::string::npos) << entry.path();
        }
    }
    // The log and a support report were among them.
    EXPECT_FALSE(w.log().empty());
    bool report = false;
    for (const auto& entry : fs::directory_iterator(w.model().paths().logs())) {
        report = report || entry.path().filename().string().starts_with("Vesk support report ");
    }
    EXPECT_TRUE(report);
    EXPECT_GT(files, 2u);
}

} // namespace
} // namespace sign_in_views_test
} // namespace vesk
