/*
 * Renders pages of the sign-in part of setup and the agents card in several states, each to a
 * light and a dark picture. A test puts a setup state into the model, builds a view on it and
 * hands the view to draw, which frames it, grabs both pictures and checks their width and that
 * they differ. The state has to be set before the view is built; only the picture of a key being
 * checked changes the model afterwards.
 */
#include "app/model/AppModel.h"
#include "app/views/AgentsPlanCard.h"
#include "app/views/BrainPage.h"
#include "app/views/Field.h"
#include "app/views/Motion.h"
#include "app/views/PlanPage.h"
#include "app/views/PlanPieces.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/SetupInterfaceServer.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

// The key page, the plan page and the agents card, each in a column the width of the setup
// window, drawn light and dark into the build folder's screens/, for people to look at.
namespace vesk {
namespace {

// The window is declared first because the layout is built on it, and it then owns the layout. At
// 720 wide, the margins of 28 on both sides leave 664 for the view.
struct Column {
    QWidget window;
    QVBoxLayout* column;
    Column() : column(new QVBoxLayout(&window)) {
        column->setContentsMargins(28, 28, 28, 28);
        column->setSpacing(18);
    }
};

// Takes over the view: addWidget gives it to the frame's window, which destroys it when this
// function ends. Callers therefore pass a new widget and must not use it afterwards. The last
// check catches a view that looks the same in light and dark.
void draw(QWidget* view, const QString& name) {
    Column frame;
    frame.column->addWidget(view);
    const Screens::Pair pair = Screens::grab(frame.window, name, 720);
    EXPECT_EQ(pair.light.width(), 720);
    EXPECT_NE(pair.light, pair.dark);
}

class SignInPictures : public ::testing::Test {
protected:
    SignInPictures() { Motion::setInstant(true); }

    // The members go through the same body and decoder as a setup answer, so the pictures show
    // decoded states and not hand-built ones.
    void state(const nlohmann::json& members) {
        AppModelAccess(context.model).setup(SetupState::decode(test::stateBody(members)));
    }

    test::ViewWorld world;
    // Initialised from world, so it has to stay below it.
    AppContext& context = world.make();
};

TEST_F(SignInPictures, KeyPage) {
    const nlohmann::json born = {{"born", true},     {"name", "Juniper"}, {"day", "Tuesday"},
                                 {"time", "21:14"},  {"place", "Lisbon"}, {"nickname", ""}};
    state({{"owner", true}, {"step", "brain"}, {"born", born}});
    draw(new BrainPage(context), QStringLiteral("brain"));

    state({{"owner", true}, {"step", "brain"}, {"born", born}, {"keys", {{"anthropic", "no_credit"}}}});
    draw(new BrainPage(context), QStringLiteral("brain-no-credit"));

    // No key in the field: a picture never holds one, not even hidden.
    auto* checking = new BrainPage(context);
    // Set after the page was built, so the page has to pick up the change from the model.
    AppModelAccess(context.model).setupWorking("key");
    draw(checking, QStringLiteral("brain-checking"));
    // The page is already gone, destroyed inside draw; this only sets the model back to idle.
    AppModelAccess(context.model).setupWorking(std::nullopt);
}

TEST_F(SignInPictures, PlanPage) {
    const nlohmann::json keys = {{"anthropic", "ok"}};
    state({{"owner", true}, {"step", "plan"}, {"keys", keys}, {"plan", {{"state", "signed_out"}, {"on_plan", false}}}});
    draw(new PlanPage(context), QStringLiteral("plan"));
    draw(new PlanPage(context, {}, true), QStringLiteral("plan-skip"));

    // Here the Anthropic key has no credit and the OpenAI key is fine, which makes the variant
    // named in the picture's file.
    state({{"owner", true},
           {"step", "plan"},
           {"keys", {{"anthropic", "no_credit"}, {"openai", "ok"}}},
           {"plan", {{"state", "waiting_for_code"}, {"on_plan", false}}}});
    draw(new PlanPage(context, QStringLiteral("abc123")), QStringLiteral("plan-code-openai"));

    state({{"owner", true}, {"step", "plan"}, {"keys", keys}, {"plan", {{"state", "starting"}, {"on_plan", false}}}});
    draw(new PlanPage(context), QStringLiteral("plan-starting"));

    state({{"owner", true}, {"step", "plan"}, {"keys", keys}, {"plan", {{"state", "signed_in"}, {"on_plan", true}}}});
    draw(new PlanPage(context), QStringLiteral("plan-signed-in"));
}

TEST_F(SignInPictures, AgentsCard) {
    state({{"owner", true}, {"step", "ready"}, {"done", true}});
    draw(new AgentsPlanCard(context), QStringLiteral("agents-card"));

    // The code passed in below stands in for one a person has typed while the sign-in waits for
    // it.
    state({{"owner", true}, {"step", "ready"}, {"plan", {{"state", "waiting_for_code"}, {"on_plan", false}}}});
    draw(new AgentsPlanCard(context, QStringLiteral("abc123")), QStringLiteral("agents-card-code"));

    state({{"owner", true},
           {"step", "ready"},
           {"plan", {{"state", "signed_in"}, {"on_plan", true}, {"how", "Claude Max, signed in as pat@example.org."}}}});
    draw(new AgentsPlanCard(context), QStringLiteral("agents-card-on-plan"));
}

} // namespace
} // namespace vesk
