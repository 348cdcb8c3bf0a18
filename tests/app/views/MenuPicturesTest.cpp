/*
 * Draws one menu window in four states and hands each drawing to the screenshot helper under its
 * own name. The states are steps of a single test and build on one another, because the same model
 * is carried from one drawing to the next. The checks on the pictures are light: the width must
 * match the menu's and the dark picture must differ from the light one.
 */
#include "app/model/AppModel.h"
#include "app/views/MenuView.h"
#include "app/views/Motion.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <gtest/gtest.h>

// The menu window drawn light and dark into the build folder's screens/, for people to look at.
namespace vesk {
namespace {

std::string service(const char* name) {
    return std::string(R"({"Service":")") + name + R"(","State":"running","Health":"healthy"})";
}

class MenuPictures : public ::testing::Test {
protected:
    MenuPictures() : context(world.make()), access(context.model) { Motion::setInstant(true); }

    void setUp() {
        DesiredState desired = context.model.desired();
        desired.setupDone = true;
        desired.want = DesiredState::Want::running;
        access.desired(desired);
        access.snapshot(
            {true, true,
             ServiceState::parseList("[" + service("core") + "," + service("keyproxy") + "," +
                                     service("postgres") + "," + service("worker") + "]")});
        access.relayAddress("https://maple-fox.vesk.example/");
    }

    void draw(const QString& name) {
        MenuView menu(context, actions, quit);
        const Screens::Pair pair = Screens::grab(menu, name);
        EXPECT_EQ(pair.light.width(), MenuView::menuWidth);
        EXPECT_NE(pair.light, pair.dark);
    }

    // The world must stay above the two members below it, since members are initialised in
    // declaration order and the context comes from world.make().
    test::ViewWorld world;
    AppContext& context;
    AppModelAccess access;
    InertMenuActions actions;
    InertQuitDecision quit;
};

TEST_F(MenuPictures, TheMenuInItsStates) {
    draw(QStringLiteral("menu-not-set-up"));
    setUp();
    draw(QStringLiteral("menu-running"));
    access.busy("Restarting Vesk");
    draw(QStringLiteral("menu-busy"));
    // Busy is cleared first, so the last picture shows the boot item and debug changes without it.
    access.busy(std::nullopt);
    access.bootItem(BootItem::State::switchedOff);
    world.defaults.setBool(QStringLiteral("debugDetails"), true);
    draw(QStringLiteral("menu-banner-debug"));
}

} // namespace
} // namespace vesk
