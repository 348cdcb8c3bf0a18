/*
 * Checks two small pieces that sit on the model and the desktop. The install strip is built once
 * and must then follow each change of the setup steps by itself. The desktop calls are compared
 * with what the clipboard and the recording opener and revealer received, so no browser or file
 * window opens.
 */
#include "app/model/AppModel.h"
#include "app/views/InstallStrip.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(InstallStrip, FollowsTheModelsStepsAndHidesOnceSetUp) {
    test::ViewWorld world;
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    InstallStrip strip(context.model);
    EXPECT_EQ(strip.line(),
              QStringLiteral("Building Vesk's home on this Mac: about 14 minutes left. Carry on meanwhile."));

    access.step(SetupStep::tools, StepState::done("Done"));
    access.step(SetupStep::machine, StepState::done("Done"));
    EXPECT_DOUBLE_EQ(strip.fraction(), 0.5);
    access.step(SetupStep::boot, StepState::yourTurn("Type your password"));
    // A step that waits for the person takes over the line from the time left.
    EXPECT_EQ(strip.line(),
              QStringLiteral("Your Mac asks for its password once, so Vesk can start when the Mac starts."));

    DesiredState done = context.model.desired();
    done.setupDone = true;
    access.desired(done);
    // The strip goes by setupDone in the desired state; the boot step is still waiting for the
    // person here.
    EXPECT_TRUE(strip.isHidden());
}

TEST(Desktop, CopiesAndHandsAddressesAndFilesToTheDesktopLayers) {
    test::ViewWorld world;
    AppContext& context = world.make();
    context.desktop.copy(QStringLiteral("https://pat.relay.vesk.invalid"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://pat.relay.vesk.invalid"));

    EXPECT_TRUE(context.desktop.open(QStringLiteral("https://pat.relay.vesk.invalid")));
    EXPECT_EQ(world.models.urlOpener->opened(), std::vector<std::string>{"https://pat.relay.vesk.invalid"});
    // With the opener refusing, open() has to pass the failure on to its caller.
    world.models.urlOpener->answer = false;
    EXPECT_FALSE(context.desktop.open(QStringLiteral("https://example.invalid")));

    EXPECT_TRUE(context.desktop.reveal("/tmp/report.txt"));
    EXPECT_EQ(world.models.fileRevealer->revealed(), std::vector<std::filesystem::path>{"/tmp/report.txt"});
}

} // namespace
} // namespace vesk
