#include "app/viewlogic/BrainLook.h"
#include "app/viewlogic/PlanLook.h"

#include <gtest/gtest.h>

namespace vesk::PlanLook {
// What a failed case prints: the flags as digits in the order of the fields.
inline void PrintTo(const Page& page, std::ostream* out) {
    *out << page.signedIn << page.steps << page.codeRow << page.finishEnabled << page.startRow
         << page.startingLine << page.signInEnabled << page.note << page.longNote << page.skipRow
         << page.skipCard;
}
inline void PrintTo(const Card& card, std::ostream* out) {
    *out << '"' << card.line.toStdString() << "\" " << card.signInButton << card.signInEnabled
         << card.codeRow << card.finishEnabled;
}
} // namespace vesk::PlanLook

namespace vesk {
namespace {

using Keys = std::map<std::string, std::string>;
using Working = std::optional<std::string>;

SetupState at(std::string step) {
    SetupState state;
    state.owner = true;
    state.step = std::move(step);
    return state;
}

SetupState withKeys(Keys keys) {
    SetupState state = at("brain");
    state.keys = std::move(keys);
    return state;
}

SetupState withPlan(std::string signIn, bool onPlan, std::optional<std::string> how = std::nullopt,
                    Keys keys = {{"anthropic", "ok"}}) {
    SetupState state = at("plan");
    state.plan = SetupState::Plan{std::move(signIn), onPlan, std::nullopt, std::nullopt,
                                  std::nullopt, std::move(how)};
    state.keys = std::move(keys);
    return state;
}

TEST(BrainLook, WhatShowsFollowsTheKeyStateTheChoiceAndTheCall) {
    const QString tenKey = QStringLiteral(" sk-ant-12");
    struct Case {
        const char* name;
        std::optional<SetupState> setup;
        Working working;
        std::string company;
        QString key;
        bool pastingOther;
        bool notice;
        bool field;
        bool checking;
        QString button;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"no setup state", std::nullopt, {}, "anthropic", tenKey, false, false, true, false,
         "Check Key", true},
        {"nine characters", std::nullopt, {}, "anthropic", QStringLiteral("sk-ant-12"), false,
         false, true, false, "Check Key", false},
        // A CR LF pair counts once, as the person sees it.
        {"nine and a line break", std::nullopt, {}, "anthropic", QStringLiteral("sk-ant-12\r\n"),
         false, false, true, false, "Check Key", true},
        {"no credit", withKeys({{"anthropic", "no_credit"}}), {}, "anthropic", QString(), false,
         true, false, false, "Check Again", true},
        {"no credit, pasting another", withKeys({{"anthropic", "no_credit"}}), {}, "anthropic",
         tenKey, true, true, true, false, "Check Key", true},
        {"no credit for the other company", withKeys({{"anthropic", "no_credit"}}), {}, "openai",
         tenKey, false, false, true, false, "Check Key", true},
        {"ok while still at the brain step", withKeys({{"anthropic", "ok"}}), {}, "anthropic",
         tenKey, false, false, true, false, "Check Key", true},
        {"checking the key", std::nullopt, "key", "anthropic", tenKey, false, false, true, true,
         "Check Key", false},
        {"checking again", withKeys({{"openai", "no_credit"}}), "key", "openai", QString(), false,
         true, false, true, "Check Again", false},
        {"another call runs", withKeys({{"anthropic", "no_credit"}}), "plan", "anthropic",
         QString(), false, true, false, false, "Check Again", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrainLook::Look look =
            BrainLook::look(c.setup, c.working, c.company, c.key, c.pastingOther);
        EXPECT_EQ(look.notice, c.notice);
        EXPECT_EQ(look.field, c.field);
        EXPECT_EQ(look.checking, c.checking);
        EXPECT_EQ(look.buttonTitle, c.button);
        EXPECT_EQ(look.checkKey, c.button == "Check Key");
        EXPECT_EQ(look.buttonEnabled, c.enabled);
    }
}

TEST(BrainLook, WordsFollowTheCompanyAndTheBornName) {
    const BrainLook::Look plain =
        BrainLook::look(std::nullopt, std::nullopt, "anthropic", QString(), false);
    EXPECT_EQ(plain.title, QStringLiteral("Give Vesk a brain"));
    EXPECT_EQ(plain.checkingText, QStringLiteral("Checking the key with Anthropic…"));

    SetupState born = withKeys({{"openai", "no_credit"}});
    born.born = SetupState::Born{true, "Juniper", "d", "t", "p", "", std::nullopt};
    const BrainLook::Look look = BrainLook::look(born, std::nullopt, "openai", QString(), false);
    EXPECT_EQ(look.title, QStringLiteral("Give Juniper a brain"));
    EXPECT_EQ(look.noticeText,
              QStringLiteral("Your key is right, and kept. Its account has no credit yet: add "
                             "credit in the OpenAI Platform, then press Check Again."));

    const BrainLook::Company anthropic = BrainLook::company("anthropic");
    EXPECT_EQ(anthropic.fieldLabel, QStringLiteral("Anthropic API key"));
    EXPECT_EQ(anthropic.guide.size(), 4);
    ASSERT_TRUE(anthropic.console.has_value());
    EXPECT_EQ(anthropic.console->scheme(), QStringLiteral("https"));
    // Any other value takes OpenAI's words, but has no guide or console of its own.
    const BrainLook::Company other = BrainLook::company("mistery");
    EXPECT_EQ(other.name, QStringLiteral("OpenAI"));
    EXPECT_TRUE(other.guide.isEmpty());
    EXPECT_FALSE(other.console.has_value());
}

TEST(PlanLook, ThePageFollowsThePlanRecord) {
    using Page = PlanLook::Page;
    const QString six = QStringLiteral("abcdef");
    struct Case {
        const char* name;
        std::optional<SetupState> setup;
        Working working;
        QString code;
        bool confirmingSkip;
        Page page;
    };
    // signedIn, steps, codeRow, finishEnabled, startRow, startingLine, signInEnabled, note,
    // longNote, skipRow, skipCard
    const std::vector<Case> cases{
        {"no setup state", std::nullopt, {}, {}, false,
         {false, true, false, false, true, false, true, true, false, true, false}},
        {"signed out", withPlan("signed_out", false), {}, {}, false,
         {false, true, false, false, true, false, true, true, false, true, false}},
        {"signed out while a call runs", withPlan("signed_out", false), "skip", {}, false,
         {false, true, false, false, true, false, false, true, false, true, false}},
        {"starting", withPlan("starting", false), {}, {}, false,
         {false, true, false, false, true, true, false, true, false, true, false}},
        {"waiting, five characters", withPlan("waiting_for_code", false), {},
         QStringLiteral("abcde"), false,
         {false, true, true, false, false, false, false, true, false, true, false}},
        {"waiting, six", withPlan("waiting_for_code", false), {}, six, false,
         {false, true, true, true, false, false, false, true, false, true, false}},
        {"waiting, five and a line break", withPlan("waiting_for_code", false), {},
         QStringLiteral("abcde\n"), false,
         {false, true, true, true, false, false, false, true, false, true, false}},
        {"waiting while the code is sent", withPlan("waiting_for_code", false), "code", six,
         false, {false, true, true, false, false, false, false, true, false, true, false}},
        {"on the plan and waiting", withPlan("waiting_for_code", true), {}, six, true,
         {true, false, false, false, false, false, false, false, false, false, false}},
        {"skip asked", withPlan("signed_out", false), {}, {}, true,
         {false, true, false, false, true, false, true, true, false, true, true}},
        {"only the OpenAI key", withPlan("signed_out", false, {}, {{"anthropic", "no_credit"}, {"openai", "ok"}}),
         {}, {}, false, {false, true, false, false, true, false, true, true, true, true, false}},
        {"both keys", withPlan("signed_out", false, {}, {{"anthropic", "ok"}, {"openai", "ok"}}),
         {}, {}, false, {false, true, false, false, true, false, true, true, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanLook::page(c.setup, c.working, c.code, c.confirmingSkip), c.page);
    }
}

TEST(PlanLook, TheCardFollowsThePlanRecord) {
    using Card = PlanLook::Card;
    const QString key = QString(PlanLook::onKeyLine);
    const QString six = QStringLiteral("abcdef");
    struct Case {
        const char* name;
        std::optional<SetupState> setup;
        Working working;
        QString code;
        Card card;
    };
    // line, signInButton, signInEnabled, codeRow, finishEnabled
    const std::vector<Case> cases{
        {"no setup state", std::nullopt, {}, {}, {key, true, true, false, false}},
        {"no setup state, a call runs", std::nullopt, "plan", {}, {key, true, false, false, false}},
        {"starting", withPlan("starting", false), {}, {}, {key, true, false, false, false}},
        {"waiting", withPlan("waiting_for_code", false), {}, six, {key, false, false, true, true}},
        {"waiting, five", withPlan("waiting_for_code", false), {}, QStringLiteral("abcde"),
         {key, false, false, true, false}},
        {"on the plan and waiting", withPlan("waiting_for_code", true), {}, six,
         {QString(PlanLook::onPlanLine), false, false, true, true}},
        {"on the plan, how given", withPlan("signed_in", true, "Claude Max, by pat@example.org"),
         {}, {}, {QStringLiteral("Claude Max, by pat@example.org"), false, false, false, false}},
        {"on the plan, how empty", withPlan("signed_in", true, ""), {}, {},
         {QString(), false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanLook::card(c.setup, c.working, c.code), c.card);
    }
    EXPECT_EQ(PlanLook::codeToSend(QStringLiteral(" \tabc123\r\n")), "abc123");
}

} // namespace
} // namespace vesk

